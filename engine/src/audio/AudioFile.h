// The audio-file interface of the tool. On Linux it reads and writes through
// libsndfile (any type libsndfile knows); in the Windows build it uses our
// own WAV codec (WavFile.h). Files are read and written block by block, so
// that a render holds a few blocks in memory whatever the file's length.
#pragma once

#include "plughost/SampleFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plughost {

class Resampler;

// Planar audio: one vector of samples per channel, all of the same length.
struct AudioData {
  double sampleRate = 44100.0;
  std::vector<std::vector<float>> channels;

  int channelCount() const { return static_cast<int>(channels.size()); }
  int64_t frames() const {
    return channels.empty() ? 0 : static_cast<int64_t>(channels.front().size());
  }
};

// "16-bit", "32-bit float", ...
const char *sampleFormatName(SampleFormat format);
bool isIntegerFormat(SampleFormat format);

// The highest sample rate an input may have: the most the output types
// take. A file that claims more is refused when it is opened.
constexpr int kMaxSampleRate = 768000;

struct AudioStreamInfo {
  double sampleRate = 0.0;
  int channels = 0;
  int64_t frames = 0; // as the file's header says; reading stops at its real end
  SampleFormat sampleFormat = SampleFormat::Other;
};

// Reads a file from start to end, a block at a time.
class AudioReader {
public:
  AudioReader();
  ~AudioReader();
  AudioReader(const AudioReader &) = delete;
  AudioReader &operator=(const AudioReader &) = delete;

  // On failure `error` holds one line that names the file.
  bool open(const std::string &path, std::string &error);
  const AudioStreamInfo &info() const { return info_; }
  // Reads up to `frames` frames, interleaved, into `samples`: answers the
  // frames read, 0 at the end of the audio, -1 on a read error (in `error`).
  int64_t read(float *samples, int64_t frames, std::string &error);
  // From now on read() answers frames at `rate` Hz, converted from the
  // file's own rate (Resampler.h); info() gives the new rate and the length
  // at it. False with a one-line reason (a build without a resampler).
  bool convertRate(double rate, std::string &error);

private:
  int64_t readFile(float *samples, int64_t frames, std::string &error); // the backend's
  struct Impl;
  std::unique_ptr<Impl> impl_;
  AudioStreamInfo info_;
  std::string path_;
  std::unique_ptr<Resampler> resampler_;
  std::vector<float> converted_; // frames converted and not yet read
  std::size_t convertedAt_ = 0;  // samples of converted_ already read
  std::vector<float> chunk_;     // frames from the file, before conversion
  bool fileDone_ = false;
};

// The type and sample format a written file will have.
struct OutputFormat {
  std::string typeName;                              // "WAV", "FLAC", "Ogg Vorbis", ...
  SampleFormat sampleFormat = SampleFormat::Float32; // Other for lossy codecs
  int code = 0;                                      // the backend's own format code
  double quality = -1.0; // lossy encoders: 0 (smallest) to 10 (best); below 0 their default
};

// The format of an output file named `path`: its type from `typeOverride`
// ("flac", "ogg", ...) when given, else from the extension; its sample
// format `wanted`, or for Default the input's where the type holds it.
// False with a one-line reason when the type is unknown or does not hold
// the sample format asked for.
bool chooseOutputFormat(const std::string &path, const std::string &typeOverride,
                        SampleFormat wanted, SampleFormat inputFormat, OutputFormat &format,
                        std::string &error);

// Writes a file a block at a time. `path` or `fd` is where the bytes go (a
// temporary file); `shownName` is the name in error messages. WAV files are
// written by our own codec (WavFile.h) in every build: past 4 GiB they
// become RF64 by themselves, and they stream to pipes.
class AudioWriter {
public:
  AudioWriter();
  ~AudioWriter(); // closes what is open
  AudioWriter(const AudioWriter &) = delete;
  AudioWriter &operator=(const AudioWriter &) = delete;

  bool open(const std::string &path, const std::string &shownName, const OutputFormat &format,
            int channels, double sampleRate, std::string &error);
  // Writes to the descriptor `fd`, which it closes (also on failure). A
  // descriptor that cannot seek (a FIFO, a pipe) is written as a stream.
  bool open(int fd, const std::string &shownName, const OutputFormat &format, int channels,
            double sampleRate, std::string &error);
  // Interleaved samples. Samples beyond full scale are clipped, not wrapped,
  // in integer formats.
  bool write(const float *samples, int64_t frames, std::string &error);
  bool close(std::string &error);
  // After close(): a WAV file too large for 32-bit sizes, written as RF64.
  bool wroteRf64() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string shownName_;
  int channels_ = 0;
};

// Reads the whole file. On failure `error` holds one line that names the file.
bool readAudioFile(const std::string &path, AudioData &audio, std::string &error);

// Writes `audio` to `path` in the type that the extension of `typeName`
// names, in `format` (Default: 32-bit float where the type holds it).
bool writeAudioFile(const std::string &path, const std::string &typeName, const AudioData &audio,
                    SampleFormat format, std::string &error);
// The same into the descriptor `fd`, which it closes.
bool writeAudioFile(int fd, const std::string &typeName, const AudioData &audio,
                    SampleFormat format, std::string &error);

} // namespace plughost
