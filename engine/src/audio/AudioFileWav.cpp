// The audio-file interface on our own WAV codec (the Windows build).
#include "audio/AudioFile.h"
#include "files/FileNames.h"
#include "audio/Resampler.h"
#include "audio/WavFile.h"

#include <cmath>

namespace plughost {

// Returns a fixed description of the backend this build compiles in.
const char *audioBackendName() { return "built-in WAV reader and writer"; }

std::string writableTypeNames() { return "wav"; }

bool chooseOutputFormat(const std::string &path, const std::string &typeOverride,
                        SampleFormat wanted, SampleFormat inputFormat, OutputFormat &format,
                        std::string &error) {
  // An explicit --format name takes precedence over the path's extension, and both are compared in
  // lower case.
  const std::string name = toLower(typeOverride.empty() ? extensionOf(path) : typeOverride);
  // For example, "out.flac" with no override yields "flac" and is refused here, while an override
  // of "WAV" becomes "wav" and passes.
  if (name != "wav" && name != "wave") {
    error = typeOverride.empty()
                ? "cannot write '" + path + "': this build writes WAV files only (use .wav)"
                : "--format " + typeOverride + ": this build writes WAV files only";
    return false;
  }
  // --format wav under another audio type's extension would write WAV bytes
  // under a name that promises something else.
  static const char *const kOtherTypes[] = {"flac", "aiff", "aif", "ogg",  "oga", "opus",
                                            "mp3",  "caf",  "w64", "rf64", "au"};
  // Reached only when the name is wav or wave, so a match here means an override named WAV for a
  // path such as "out.flac".
  const std::string extension = toLower(extensionOf(path));
  for (const char *other : kOtherTypes) {
    if (extension == other) {
      error = "--format " + typeOverride + " writes WAV, but '" + path + "' is named as ." + other +
              ": give a .wav name";
      return false;
    }
  }
  format.typeName = "WAV";
  // A requested format wins. Otherwise the input's format is kept, unless it is Other or Default,
  // which become Float32: Pcm24 input stays Pcm24, and an 8-bit input (Other) becomes Float32.
  format.sampleFormat = wanted != SampleFormat::Default ? wanted
                        : inputFormat == SampleFormat::Other || inputFormat == SampleFormat::Default
                            ? SampleFormat::Float32
                            : inputFormat;
  // The code is just the enum's integer value.
  format.code = static_cast<int>(format.sampleFormat);
  return true;
}

struct AudioReader::Impl {
  WavReader wav;
};

AudioReader::AudioReader() = default;
AudioReader::~AudioReader() = default;

bool AudioReader::open(const std::string &path, std::string &error) {
  if (!checkReadable(path, error)) {
    return false;
  }
  path_ = path;
  // impl_ is created before the WAV open, so it exists even when opening fails.
  impl_ = std::make_unique<Impl>();
  std::string reason;
  if (!impl_->wav.open(path, reason)) {
    error = "'" + path + "' is not an audio file that this build can read (" + reason + ")";
    return false;
  }
  // The rate is checked before info_ is filled, so info_ is set only on full success.
  if (impl_->wav.sampleRate() > kMaxSampleRate) {
    error = "'" + path + "' claims a sample rate of " +
            std::to_string(std::llround(impl_->wav.sampleRate())) + " Hz, above the " +
            std::to_string(kMaxSampleRate) + " Hz the tool takes";
    return false;
  }
  info_.sampleRate = impl_->wav.sampleRate();
  info_.channels = impl_->wav.channels();
  info_.frames = impl_->wav.frames();
  info_.sampleFormat = impl_->wav.sampleFormat();
  return true;
}

// Relies on impl_ from open(). Returns the frames read, 0 at the end of the data, or a negative
// count with error set.
int64_t AudioReader::readFile(float *samples, int64_t frames, std::string &error) {
  std::string reason;
  const int64_t got = impl_->wav.read(samples, frames, reason);
  if (got < 0) {
    error = "read error in '" + path_ + "' (" + reason + ")";
  }
  return got;
}

struct AudioWriter::Impl {
  WavWriter wav;
};

AudioWriter::AudioWriter() = default;
AudioWriter::~AudioWriter() = default;

bool AudioWriter::open(int fd, const std::string &shownName, const OutputFormat &format,
                       int channels, double sampleRate, std::string &error) {
  shownName_ = shownName;
  channels_ = channels;
  impl_ = std::make_unique<Impl>();
  // Only the three integer formats map directly; every other format, including Default and Other,
  // is written as 32-bit float.
  const WavEncoding encoding = format.sampleFormat == SampleFormat::Pcm16   ? WavEncoding::Pcm16
                               : format.sampleFormat == SampleFormat::Pcm24 ? WavEncoding::Pcm24
                               : format.sampleFormat == SampleFormat::Pcm32 ? WavEncoding::Pcm32
                                                                            : WavEncoding::Float32;
  std::string reason;
  if (!impl_->wav.open(fd, channels, sampleRate, encoding, reason)) {
    error = "cannot write '" + shownName + "' (" + reason + ")";
    return false;
  }
  return true;
}

bool AudioWriter::write(const float *samples, int64_t frames, std::string &error) {
  std::string reason;
  if (!impl_->wav.write(samples, frames, reason)) {
    error = "cannot write '" + shownName_ + "' (" + reason + ")";
    return false;
  }
  return true;
}

// Without a prior open() there is nothing to finish, which counts as success.
bool AudioWriter::close(std::string &error) {
  if (!impl_) {
    return true;
  }
  std::string reason;
  if (!impl_->wav.close(reason)) {
    error = "cannot finish '" + shownName_ + "' (" + reason + ")";
    return false;
  }
  return true;
}

// Reports false when no writer was ever opened.
bool AudioWriter::wroteRf64() const { return impl_ && impl_->wav.wroteRf64(); }

} // namespace plughost
