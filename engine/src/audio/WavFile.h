// Our own WAV codec: reads PCM 8/16/24/32-bit and float 32/64-bit files
// (plain and extensible format chunks), writes PCM 16/24/32-bit and float
// 32-bit, a block at a time. Used by the Windows build, where libsndfile is
// not at hand.
#pragma once

#include "audio/AudioFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plughost {

enum class WavEncoding { Pcm16, Pcm24, Pcm32, Float32 };

// Every call that can fail answers false (or -1) with a one-line reason
// (without the file name).
class WavReader {
public:
  WavReader() = default;
  ~WavReader();
  WavReader(const WavReader &) = delete;
  WavReader &operator=(const WavReader &) = delete;

  bool open(const std::string &path, std::string &error);
  int channels() const { return channels_; }
  double sampleRate() const { return sampleRate_; }
  int64_t frames() const { return frames_; }
  SampleFormat sampleFormat() const { return sampleFormat_; }
  // Interleaved frames: the count read, 0 at the end, -1 on a read error.
  int64_t read(float *samples, int64_t frames, std::string &error);

private:
  static constexpr std::size_t kReadBytes = std::size_t{256} * 1024;
  std::FILE *file_ = nullptr;
  int channels_ = 0, bytes_ = 0, blockAlign_ = 0;
  bool isFloat_ = false;
  double sampleRate_ = 0.0;
  int64_t frames_ = 0;
  uint64_t framesLeft_ = 0;
  SampleFormat sampleFormat_ = SampleFormat::Other;
  std::vector<unsigned char> buffer_;
};

// Writes the header with empty sizes first and the real ones on close().
// A file whose RIFF size would pass 4 GiB becomes RF64 by itself (EBU Tech
// 3306: the sizes in a ds64 chunk, written where a JUNK chunk kept room for
// it). A stream that cannot seek (a FIFO, a pipe) keeps the first header,
// whose sizes say "to the end of the stream" (0xFFFFFFFF), as sox and
// ffmpeg write them.
class WavWriter {
public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter &) = delete;
  WavWriter &operator=(const WavWriter &) = delete;

  bool open(const std::string &path, int channels, double sampleRate, WavEncoding encoding,
            std::string &error);
  // Writes to `fd`, which it closes.
  bool open(int fd, int channels, double sampleRate, WavEncoding encoding, std::string &error);
  bool write(const float *samples, int64_t frames, std::string &error); // interleaved
  bool close(std::string &error);
  // The largest RIFF size (file size less 8) kept as a plain WAV file; for
  // tests, which cannot write 4 GiB.
  void setRiffLimit(uint64_t bytes) { riffLimit_ = bytes; }
  bool wroteRf64() const { return rf64_; }
  static constexpr uint64_t kRiffLimit = 0xFFFFFFFFull;
  static constexpr uint64_t kUnknownLength = ~0ull; // header() of a stream

private:
  std::vector<unsigned char> header(uint64_t frames, bool rf64) const;
  int fd_ = -1;
  int64_t start_ = 0; // where the header is
  bool seekable_ = true, rf64_ = false;
  // Bytes not yet written, up to kWriteBytes. On a stream the header waits
  // here for the first audio: a reader that tells the type from its first
  // read (sox -) gets both at once.
  static constexpr std::size_t kWriteBytes = std::size_t{64} * 1024;
  std::vector<unsigned char> pending_;
  uint64_t riffLimit_ = kRiffLimit;
  int channels_ = 0, bits_ = 32;
  bool isFloat_ = true;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
};

// The whole file at once.
bool readWav(const std::string &path, AudioData &audio, std::string &error);
bool writeWav(const std::string &path, const AudioData &audio, WavEncoding encoding,
              std::string &error);

} // namespace plughost
