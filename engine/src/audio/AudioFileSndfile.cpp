// The audio-file interface on libsndfile: reads every type that libsndfile
// knows and writes the type that the output's extension (or --format) names.
#include "audio/AudioFile.h"
#include "files/FileNames.h"
#include "files/OutputFiles.h"
#include "audio/Resampler.h"
#include "audio/WavFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace plughost {

namespace {

// Types by the names users give them; the lossy ones fix their codec.
struct NamedType {
  const char *name;
  int major;
  int codec; // 0: the sample format decides
  const char *shown;
};
constexpr NamedType kNamedTypes[] = {
    {"wav", SF_FORMAT_WAV, 0, "WAV"},
    {"wave", SF_FORMAT_WAV, 0, "WAV"},
    {"flac", SF_FORMAT_FLAC, 0, "FLAC"},
    {"aiff", SF_FORMAT_AIFF, 0, "AIFF"},
    {"aif", SF_FORMAT_AIFF, 0, "AIFF"},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, "Ogg Vorbis"},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, "Ogg Vorbis"},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, "Opus"},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, "MP3"},
    {"caf", SF_FORMAT_CAF, 0, "CAF"},
    {"w64", SF_FORMAT_W64, 0, "Wave64"},
    {"rf64", SF_FORMAT_RF64, 0, "RF64"},
    {"au", SF_FORMAT_AU, 0, "AU"},
};

int subtypeOf(SampleFormat format) {
  switch (format) {
  case SampleFormat::Pcm16:
    return SF_FORMAT_PCM_16;
  case SampleFormat::Pcm24:
    return SF_FORMAT_PCM_24;
  case SampleFormat::Pcm32:
    return SF_FORMAT_PCM_32;
  default:
    return SF_FORMAT_FLOAT;
  }
}

SampleFormat formatOfSubtype(int subtype) {
  switch (subtype) {
  case SF_FORMAT_PCM_16:
    return SampleFormat::Pcm16;
  case SF_FORMAT_PCM_24:
    return SampleFormat::Pcm24;
  case SF_FORMAT_PCM_32:
    return SampleFormat::Pcm32;
  case SF_FORMAT_FLOAT:
  case SF_FORMAT_DOUBLE:
    return SampleFormat::Float32;
  default:
    return SampleFormat::Other;
  }
}

bool holds(int format) {
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = 48000;
  info.format = format;
  return sf_format_check(&info) != 0;
}

} // namespace

const char *audioBackendName() { return sf_version_string(); }

std::string writableTypeNames() {
  std::string names;
  for (const auto &type : kNamedTypes) {
    const int probe = type.major | (type.codec != 0 ? type.codec : SF_FORMAT_PCM_16);
    if (holds(probe) && std::strcmp(type.name, "wave") != 0 && std::strcmp(type.name, "aif") != 0 &&
        std::strcmp(type.name, "oga") != 0) {
      names += (names.empty() ? "" : ", ") + std::string(type.name);
    }
  }
  return names;
}

bool chooseOutputFormat(const std::string &path, const std::string &typeOverride,
                        SampleFormat wanted, SampleFormat inputFormat, OutputFormat &format,
                        std::string &error) {
  const std::string name = toLower(typeOverride.empty() ? extensionOf(path) : typeOverride);
  const NamedType *type = nullptr;
  for (const auto &t : kNamedTypes) {
    if (name == t.name) {
      type = &t;
    }
  }
  if (type == nullptr ||
      !holds(type->major | (type->codec != 0 ? type->codec : SF_FORMAT_PCM_16))) {
    error = typeOverride.empty()
                ? "cannot tell the audio type of '" + path +
                      "' from its extension (this build writes " + writableTypeNames() + ")"
                : "--format " + typeOverride + ": not a type this build writes (" +
                      writableTypeNames() + ")";
    return false;
  }
  if (!typeOverride.empty()) {
    // --format names the type; an extension that names another type would
    // put, say, MP3 bytes under a .wav name.
    const std::string extension = toLower(extensionOf(path));
    for (const auto &t : kNamedTypes) {
      if (extension == t.name && std::strcmp(t.shown, type->shown) != 0) {
        error = "--format " + typeOverride + " writes " + type->shown + ", but '" + path +
                "' is named as " + t.shown + ": give a matching extension or --format " + t.name;
        return false;
      }
    }
  }
  format.typeName = type->shown;
  if (type->codec != 0) {
    if (wanted != SampleFormat::Default) {
      error = "'" + path + "': " + type->shown + " files have no choice of sample format";
      return false;
    }
    format.code = type->major | type->codec;
    format.sampleFormat = SampleFormat::Other;
    return true;
  }
  if (wanted != SampleFormat::Default) {
    format.code = type->major | subtypeOf(wanted);
    format.sampleFormat = wanted;
    if (!holds(format.code)) {
      error = "'" + path + "': " + type->shown + " files cannot hold " + sampleFormatName(wanted) +
              " samples";
      return false;
    }
    return true;
  }
  // The input's format where the type holds it, else the best the type holds.
  SampleFormat candidates[] = {inputFormat, SampleFormat::Float32, SampleFormat::Pcm24,
                               SampleFormat::Pcm16};
  for (SampleFormat candidate : candidates) {
    if (candidate == SampleFormat::Other || candidate == SampleFormat::Default) {
      continue;
    }
    if (holds(type->major | subtypeOf(candidate))) {
      format.code = type->major | subtypeOf(candidate);
      format.sampleFormat = candidate;
      return true;
    }
  }
  error = "'" + path + "': " + type->shown + " files cannot hold this audio";
  return false;
}

struct AudioReader::Impl {
  SNDFILE *file = nullptr;
  ~Impl() {
    if (file != nullptr) {
      sf_close(file);
    }
  }
};

AudioReader::AudioReader() = default;
AudioReader::~AudioReader() = default;

bool AudioReader::open(const std::string &path, std::string &error) {
  // "-" is standard input, read as a stream (types that need no seeking:
  // WAV, AIFF, AU, FLAC, ... as libsndfile reads them from a pipe).
  const bool standardInput = path == "-";
  if (!standardInput && !checkReadable(path, error)) {
    return false;
  }
  path_ = standardInput ? "standard input" : path;
  impl_ = std::make_unique<Impl>();
  SF_INFO info{};
  impl_->file = standardInput ? sf_open_fd(0, SFM_READ, &info, SF_FALSE)
                              : sf_open(path.c_str(), SFM_READ, &info);
  if (impl_->file == nullptr) {
    error = "'" + path_ + "' is not an audio file that libsndfile can read (" +
            trimmed(sf_strerror(nullptr)) + ")";
    return false;
  }
  if (standardInput && (info.frames <= 0 || info.frames == SF_COUNT_MAX)) {
    info.frames = 0; // a stream of unknown length: read to its end
  }
  if (info.channels < 1 || info.samplerate < 1) {
    error = "'" + path + "' has no usable audio (" + std::to_string(info.channels) +
            " channels at " + std::to_string(info.samplerate) + " Hz)";
    return false;
  }
  if (info.samplerate > kMaxSampleRate) {
    error = "'" + path + "' claims a sample rate of " + std::to_string(info.samplerate) +
            " Hz, above the " + std::to_string(kMaxSampleRate) + " Hz the tool takes";
    return false;
  }
  info_.sampleRate = info.samplerate;
  info_.channels = info.channels;
  info_.frames = info.frames;
  info_.sampleFormat = formatOfSubtype(info.format & SF_FORMAT_SUBMASK);
  return true;
}

int64_t AudioReader::readFile(float *samples, int64_t frames, std::string &error) {
  const sf_count_t got = sf_readf_float(impl_->file, samples, frames);
  if (got > 0) {
    return got;
  }
  const int status = sf_error(impl_->file);
  if (status != SF_ERR_NO_ERROR) {
    error = "read error in '" + path_ + "' (" + trimmed(sf_error_number(status)) + ")";
    return -1;
  }
  return 0;
}

// libsndfile writes through these, on the descriptor it was given: every
// write error is kept, whatever the codec (a lossy encoder included) makes
// of it, so that a full disk is never a finished file.
struct AudioWriter::Impl {
  std::unique_ptr<WavWriter> wav; // WAV files: our own codec
  SNDFILE *file = nullptr;
  int fd = -1;
  sf_count_t base = 0; // where the file starts in the descriptor (a shell's file may hold more)
  int writeError = 0;  // errno of the first failed write
  // A stream (a pipe) cannot go back. Its position is counted here, so that
  // an encoder may ask where it is and "seek" to where it already is; what it
  // writes after seeking back was meant for the header it already sent
  // (FLAC's totals), and is left out rather than appended to the audio.
  bool stream = false;
  sf_count_t position = 0;
  // A stream's first bytes wait until there are some audio frames to go with
  // the header (64 KB, or the end): a reader that tells the type from its
  // first read (sox -) sees more than a header alone.
  std::vector<char> pending;
  bool started = false;
  // Types whose header counts the audio in 32 bits (AIFF): the bytes they
  // may hold, and the bytes of audio written so far.
  uint64_t sizeLimit = 0;
  uint64_t audioBytes = 0;
  int bytesPerFrame = 0;
  bool wentBack = false;
  ~Impl() {
    if (file != nullptr) {
      sf_close(file);
    }
    if (fd >= 0) {
      closeDescriptor(fd);
    }
  }

  static Impl &of(void *self) { return *static_cast<Impl *>(self); }
  // Writes what waited; false (with writeError) when it cannot.
  bool flushPending() {
    started = true;
    if (!pending.empty() && !writeAll(fd, pending.data(), pending.size())) {
      writeError = writeError != 0 ? writeError : errno;
      pending.clear();
      return false;
    }
    pending.clear();
    return true;
  }
  static sf_count_t length(void *self) {
    struct stat status {};
    return fstat(of(self).fd, &status) == 0 && status.st_size >= of(self).base
               ? static_cast<sf_count_t>(status.st_size) - of(self).base
               : 0;
  }
  static sf_count_t seek(sf_count_t offset, int whence, void *self) {
    Impl &impl = of(self);
    if (impl.stream) {
      const sf_count_t to = whence == SEEK_SET   ? offset
                            : whence == SEEK_CUR ? impl.position + offset
                                                 : impl.position + offset; // the end is here
      if (to == impl.position && !impl.wentBack) {
        return to;
      }
      impl.wentBack = true;
      return -1;
    }
    const int64_t to =
        seekDescriptor(impl.fd, whence == SEEK_SET ? offset + impl.base : offset, whence);
    return to < 0 ? to : to - impl.base;
  }
  static sf_count_t read(void *data, sf_count_t count, void *self) {
    const ssize_t got = ::read(of(self).fd, data, static_cast<std::size_t>(count));
    return got < 0 ? 0 : got;
  }
  static sf_count_t write(const void *data, sf_count_t count, void *self) {
    Impl &impl = of(self);
    if (impl.wentBack) {
      return count;
    }
    impl.position += count;
    if (impl.stream && !impl.started) {
      const auto *bytes = static_cast<const char *>(data);
      impl.pending.insert(impl.pending.end(), bytes, bytes + count);
      return impl.pending.size() < 65536 || impl.flushPending() ? count : 0;
    }
    if (!writeAll(impl.fd, data, static_cast<std::size_t>(count))) {
      impl.writeError = impl.writeError != 0 ? impl.writeError : errno;
      return 0;
    }
    return count;
  }
  static sf_count_t tell(void *self) {
    if (of(self).stream) {
      return of(self).position;
    }
    const int64_t at = seekDescriptor(of(self).fd, 0, SEEK_CUR);
    return at < 0 ? at : at - of(self).base;
  }
};

AudioWriter::AudioWriter() = default;
AudioWriter::~AudioWriter() = default;

bool AudioWriter::open(int fd, const std::string &shownName, const OutputFormat &format,
                       int channels, double sampleRate, std::string &error) {
  shownName_ = shownName;
  channels_ = channels;
  impl_ = std::make_unique<Impl>();
  impl_->fd = fd;
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = static_cast<int>(sampleRate);
  info.format = format.code;
  if (sf_format_check(&info) == 0) {
    error = "'" + shownName + "': " + format.typeName + " files cannot hold " +
            std::to_string(channels) + " channels at " + std::to_string(info.samplerate) + " Hz";
    return false;
  }
  if ((format.code & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
    impl_->wav = std::make_unique<WavWriter>();
    const WavEncoding encoding = format.sampleFormat == SampleFormat::Pcm16   ? WavEncoding::Pcm16
                                 : format.sampleFormat == SampleFormat::Pcm24 ? WavEncoding::Pcm24
                                 : format.sampleFormat == SampleFormat::Pcm32
                                     ? WavEncoding::Pcm32
                                     : WavEncoding::Float32;
    impl_->fd = -1; // the WAV writer's from here on
    std::string reason;
    if (!impl_->wav->open(fd, channels, sampleRate, encoding, reason)) {
      error = "cannot write '" + shownName + "' (" + reason + ")";
      return false;
    }
    return true;
  }
  const int64_t start = seekDescriptor(fd, 0, SEEK_CUR);
  impl_->base = start > 0 ? start : 0;
  impl_->stream = start < 0;
  const int type = format.code & SF_FORMAT_TYPEMASK;
  // On a stream only types whose header needs nothing known at the end:
  // AIFF, CAF, Wave64, AU and RF64 write their sizes there, and an MP3's
  // frame count (its Xing tag) would stay the placeholder, which decoders
  // trust and stop early.
  if (impl_->stream && type != SF_FORMAT_FLAC && type != SF_FORMAT_OGG) {
    error = "'" + shownName + "' is a stream (a pipe or a device) and " + format.typeName +
            " files need what is known only at the end written at the start: stream wav, " +
            "flac, ogg or opus";
    return false;
  }
  static SF_VIRTUAL_IO io = {Impl::length, Impl::seek, Impl::read, Impl::write, Impl::tell};
  impl_->file = sf_open_virtual(&io, SFM_WRITE, &info, impl_.get());
  if (impl_->file == nullptr) {
    error = "cannot write '" + shownName + "' (" + trimmed(sf_strerror(nullptr)) + ")";
    return false;
  }
  // Samples beyond full scale are clipped, not wrapped, in integer formats;
  // no PEAK chunk, whose time stamp would make every run's file different.
  sf_command(impl_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  if (type == SF_FORMAT_AIFF) {
    const int subtype = format.code & SF_FORMAT_SUBMASK;
    const int bytes = subtype == SF_FORMAT_PCM_16 ? 2 : subtype == SF_FORMAT_PCM_24 ? 3 : 4;
    impl_->bytesPerFrame = bytes * channels;
    impl_->sizeLimit = 0xFFFFFFFFull - 4096; // the header's own bytes count too
  }
  if (format.quality >= 0.0) {
    // Variable bit rate at the quality asked for, before any audio goes in
    // (MP3 needs the variable mode for a quality to apply). LAME takes its
    // lowest quality just short of the top of libsndfile's scale.
    if (type == SF_FORMAT_MPEG) {
      int mode = SF_BITRATE_MODE_VARIABLE;
      sf_command(impl_->file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    }
    double quality = std::max(format.quality / 10.0, 0.001);
    if (sf_command(impl_->file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality) !=
        SF_TRUE) {
      error = "cannot set the encoding quality of '" + shownName + "' (" +
              trimmed(sf_strerror(impl_->file)) + ")";
      return false;
    }
  }
  sf_command(impl_->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  return true;
}

bool AudioWriter::write(const float *samples, int64_t frames, std::string &error) {
  if (impl_->wav) {
    std::string reason;
    if (!impl_->wav->write(samples, frames, reason)) {
      error = "cannot write '" + shownName_ + "' (" + reason + ")";
      return false;
    }
    return true;
  }
  if (impl_->sizeLimit > 0) {
    impl_->audioBytes +=
        static_cast<uint64_t>(frames) * static_cast<uint64_t>(impl_->bytesPerFrame);
    if (impl_->audioBytes > impl_->sizeLimit) {
      error = "cannot write '" + shownName_ +
              "': AIFF files hold at most 4 GiB of audio (their sizes are 32-bit); write w64, rf64 "
              "or caf for more";
      return false;
    }
  }
  if (sf_writef_float(impl_->file, samples, frames) != frames || impl_->writeError != 0) {
    error = "cannot write '" + shownName_ + "' (" +
            (impl_->writeError != 0 ? std::string(std::strerror(impl_->writeError))
                                    : trimmed(sf_strerror(impl_->file))) +
            ")";
    return false;
  }
  return true;
}

bool AudioWriter::close(std::string &error) {
  if (!impl_) {
    return true;
  }
  if (impl_->wav) {
    std::string reason;
    if (!impl_->wav->close(reason)) {
      error = "cannot finish '" + shownName_ + "' (" + reason + ")";
      return false;
    }
    return true;
  }
  SNDFILE *file = impl_->file;
  if (file == nullptr) {
    return true;
  }
  impl_->file = nullptr;
  const bool closed = sf_close(file) == 0 && (impl_->started || impl_->flushPending());
  const int fd = impl_->fd;
  impl_->fd = -1;
  const bool released = closeDescriptor(fd);
  if (!closed || !released || impl_->writeError != 0) {
    error = "cannot finish '" + shownName_ + "'" +
            (impl_->writeError != 0 ? " (" + std::string(std::strerror(impl_->writeError)) + ")"
             : !released            ? " (" + std::string(std::strerror(errno)) + ")"
                                    : std::string());
    return false;
  }
  return true;
}

bool AudioWriter::wroteRf64() const { return impl_ && impl_->wav && impl_->wav->wroteRf64(); }

} // namespace plughost
