// What both audio backends share: whole-file reading and writing on top of
// the block-by-block reader and writer.
#include "audio/AudioFile.h"

#include "audio/Resampler.h"
#include "audio/WholeFile.h"
#include "files/OutputFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace plughost {

const char *sampleFormatName(SampleFormat format) {
  // Any value not named here, such as Other, is shown as "compressed".
  switch (format) {
  case SampleFormat::Float32:
    return "32-bit float";
  case SampleFormat::Pcm16:
    return "16-bit";
  case SampleFormat::Pcm24:
    return "24-bit";
  case SampleFormat::Pcm32:
    return "32-bit";
  case SampleFormat::Default:
    return "default";
  default:
    return "compressed";
  }
}

bool isIntegerFormat(SampleFormat format) {
  return format == SampleFormat::Pcm16 || format == SampleFormat::Pcm24 ||
         format == SampleFormat::Pcm32;
}

int64_t AudioReader::read(float *samples, int64_t frames, std::string &error) {
  // With no resampler the file's frames go straight through.
  if (!resampler_) {
    return readFile(samples, frames, error);
  }
  const auto channels = static_cast<std::size_t>(info_.channels);
  // converted_ holds interleaved samples and convertedAt_ counts those already handed out: 10
  // samples with 4 read in stereo leave 3 frames ready.
  const auto ready = [&] {
    return static_cast<int64_t>((converted_.size() - convertedAt_) / channels);
  };
  constexpr int64_t kChunk = 8192;
  while (ready() < frames && !fileDone_) {
    // Drops what was read before appending, so converted_ holds no more than the unread tail plus
    // one converted chunk.
    converted_.erase(converted_.begin(),
                     converted_.begin() + static_cast<std::ptrdiff_t>(convertedAt_));
    convertedAt_ = 0;
    chunk_.resize(static_cast<std::size_t>(kChunk) * channels);
    const int64_t got = readFile(chunk_.data(), kChunk, error);
    if (got < 0) {
      return -1;
    }
    // A read of zero frames marks the file's end; the resampler is then given nullptr and 0
    // frames, and fileDone_ stops further reads from the file.
    fileDone_ = got == 0;
    if (!resampler_->process(got > 0 ? chunk_.data() : nullptr, got, converted_, error)) {
      error.insert(0, "'" + path_ + "': ");
      return -1;
    }
  }
  // Fewer frames than asked are returned near the end, and 0 once both the file and converted_ are
  // used up.
  const int64_t n = std::min(frames, ready());
  std::copy_n(converted_.begin() + static_cast<std::ptrdiff_t>(convertedAt_),
              static_cast<std::size_t>(n) * channels, samples);
  convertedAt_ += static_cast<std::size_t>(n) * channels;
  return n;
}

bool AudioReader::convertRate(double rate, std::string &error) {
  // An exact match of rates installs no resampler.
  if (rate == info_.sampleRate) {
    return true;
  }
  auto resampler = std::make_unique<Resampler>();
  if (!resampler->open(info_.sampleRate, rate, info_.channels, error)) {
    return false;
  }
  // The header's length is scaled to the new rate: 1000 frames from 44100 to 48000 Hz gives
  // 1088.4, rounded to 1088.
  info_.frames = static_cast<int64_t>(
      std::llround(static_cast<double>(info_.frames) * rate / info_.sampleRate));
  info_.sampleRate = rate;
  resampler_ = std::move(resampler);
  return true;
}

bool readAudioFile(const std::string &path, AudioData &audio, std::string &error) {
  AudioReader reader;
  if (!reader.open(path, error)) {
    return false;
  }
  audio.sampleRate = reader.info().sampleRate;
  // One empty vector per channel, sized from the header, for readAllFrames to fill.
  audio.channels.assign(static_cast<std::size_t>(reader.info().channels), {});
  return readAllFrames(reader, audio, error);
}

bool AudioWriter::open(const std::string &path, const std::string &shownName,
                       const OutputFormat &format, int channels, double sampleRate,
                       std::string &error) {
  const int fd = openForWriting(path);
  if (fd < 0) {
    // The errno from openForWriting gives the reason, shown under shownName.
    error = "cannot write '" + shownName + "' (" + std::strerror(errno) + ")";
    return false;
  }
  return open(fd, shownName, format, channels, sampleRate, error);
}

bool writeAudioFile(const std::string &path, const std::string &typeName, const AudioData &audio,
                    SampleFormat format, std::string &error) {
  OutputFormat chosen;
  // typeName stands for the path whose extension picks the type; Float32 as the input format makes
  // Default choose 32-bit float where the type holds it.
  if (!chooseOutputFormat(typeName, std::string(), format, SampleFormat::Float32, chosen, error)) {
    return false;
  }
  AudioWriter writer;
  return writer.open(path, typeName, chosen, audio.channelCount(), audio.sampleRate, error) &&
         writeAllFrames(writer, audio, error);
}

bool writeAudioFile(int fd, const std::string &typeName, const AudioData &audio,
                    SampleFormat format, std::string &error) {
  OutputFormat chosen;
  if (!chooseOutputFormat(typeName, std::string(), format, SampleFormat::Float32, chosen, error)) {
    // This overload closes the descriptor itself here, because writer.open, which would close it,
    // is never reached.
    closeDescriptor(fd);
    return false;
  }
  AudioWriter writer;
  return writer.open(fd, typeName, chosen, audio.channelCount(), audio.sampleRate, error) &&
         writeAllFrames(writer, audio, error);
}

} // namespace plughost
