#include "audio/WavFile.h"

#include "audio/WholeFile.h"
#include "files/OutputFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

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

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// The tail shared by the sub-format GUIDs of PCM and float data.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put16(std::vector<unsigned char> &out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char> &out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void putId(std::vector<unsigned char> &out, const char *id) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<unsigned char>(id[i]));
  }
}

struct Format {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
};

// Decodes one sample of `bytes` bytes in the given encoding to a float.
float decodeSample(const unsigned char *p, int bytes, bool isFloat) {
  if (isFloat) {
    if (bytes == 4) {
      const uint32_t u = le32(p);
      float f;
      std::memcpy(&f, &u, 4);
      return f;
    }
    const uint64_t u = le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &u, 8);
    return static_cast<float>(d);
  }
  switch (bytes) {
  case 1:
    return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
  case 2:
    return static_cast<float>(static_cast<int16_t>(le16(p))) / 32768.0f;
  case 3: {
    const int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) |
                                           (static_cast<uint32_t>(p[1]) << 16) |
                                           (static_cast<uint32_t>(p[2]) << 24)) >>
                      8;
    return static_cast<float>(v / 8388608.0);
  }
  default:
    return static_cast<float>(static_cast<int32_t>(le32(p)) / 2147483648.0);
  }
}

// Float to a signed integer of `bits` bits as libsndfile does it, so that
// both builds write the same samples: rounded to 32 bits (scaled by 2^31,
// limited to the range), then shifted down to the width. Not-a-number
// gives 0. Reading divides by 2^(bits-1), as libsndfile does too.
//
// Rounded as nearbyint rounds in the default mode (to nearest, ties to
// even), by adding and taking away 2^52, where a double has no fraction
// left: exact for |scaled| < 2^52, and several times faster than the C
// runtime's nearbyint on Windows, which saves and restores the whole
// floating-point environment for every sample.
int64_t quantize(float x, int bits) {
  if (std::isnan(x)) {
    return 0;
  }
  constexpr double kNoFraction = 4503599627370496.0; // 2^52
  const double scaled = static_cast<double>(x) * 2147483648.0;
  const double rounded =
      scaled >= 0.0 ? (scaled + kNoFraction) - kNoFraction : (scaled - kNoFraction) + kNoFraction;
  int64_t v = scaled >= 2147483647.0    ? 2147483647
              : scaled <= -2147483648.0 ? -2147483647 - 1
                                        : static_cast<int64_t>(rounded);
  return v >> (32 - bits); // an arithmetic shift: toward minus infinity
}

// Reads a format chunk of `size` bytes: the layout into `format`, and
// whether the samples are floats. False with a reason for a damaged chunk or
// an encoding other than PCM and float.
bool readFormatChunk(std::FILE *file, uint32_t size, Format &format, bool &isFloat,
                     std::string &error) {
  if (size < 16 || size > 4096) {
    error = "damaged WAV format chunk";
    return false;
  }
  std::vector<unsigned char> fmt(size + (size & 1));
  if (std::fread(fmt.data(), 1, fmt.size(), file) < size) {
    error = "damaged WAV format chunk";
    return false;
  }
  format.tag = le16(&fmt[0]);
  format.channels = le16(&fmt[2]);
  format.sampleRate = le32(&fmt[4]);
  format.blockAlign = le16(&fmt[12]);
  format.bits = le16(&fmt[14]);
  uint16_t tag = format.tag;
  if (tag == kTagExtensible) {
    if (size < 40 || std::memcmp(&fmt[26], kGuidTail, sizeof kGuidTail) != 0) {
      error = "unsupported WAV sub-format";
      return false;
    }
    tag = le16(&fmt[24]);
  }
  isFloat = tag == kTagFloat;
  if (tag != kTagPcm && tag != kTagFloat) {
    error = "unsupported WAV encoding (format tag " + std::to_string(format.tag) +
            "): only PCM and float samples are read";
    return false;
  }
  return true;
}

// The data's size at the file's position: what the chunk claims, or what is
// there when the claim runs past the end (a stream that was never finished).
uint64_t dataSize(std::FILE *file, uint64_t claimed) {
  const long start = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  const long end = std::ftell(file);
  std::fseek(file, start, SEEK_SET);
  const uint64_t available = end > start ? static_cast<uint64_t>(end - start) : 0;
  return claimed < available ? claimed : available;
}

} // namespace

WavReader::~WavReader() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool WavReader::open(const std::string &path, std::string &error) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  // Large reads: the C library's few kilobytes at a time cost a call each,
  // which is dear under wine.
  std::setvbuf(file_, nullptr, _IOFBF, kReadBytes);
  unsigned char header[12];
  if (std::fread(header, 1, 12, file_) != 12 ||
      (std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0) ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    error = "not a WAV file (this build reads WAV files only)";
    return false;
  }
  Format format;
  bool haveFormat = false;
  bool haveData = false;
  uint64_t dataBytes = 0;
  uint64_t dataBytes64 = 0xFFFFFFFF; // an RF64 file's data size, from its ds64 chunk
  unsigned char chunk[8];
  while (!haveData && std::fread(chunk, 1, 8, file_) == 8) {
    const uint32_t size = le32(chunk + 4);
    unsigned char ds64[28];
    if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 28 && std::fread(ds64, 1, 28, file_) == 28) {
      dataBytes64 = le32(ds64 + 8) | (static_cast<uint64_t>(le32(ds64 + 12)) << 32);
      const uint64_t rest = size - 28 + (size & 1);
      if (rest > 0x7FFFFFFF || std::fseek(file_, static_cast<long>(rest), SEEK_CUR) != 0) {
        break;
      }
    } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (!readFormatChunk(file_, size, format, isFloat_, error)) {
        return false;
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        error = "damaged WAV file: data before the format chunk";
        return false;
      }
      dataBytes = dataSize(file_, size == 0xFFFFFFFF ? dataBytes64 : size);
      haveData = true;
    } else {
      // Chunks we do not read are skipped, with their pad byte.
      const uint64_t skip = static_cast<uint64_t>(size) + (size & 1);
      if (skip > 0x7FFFFFFF || std::fseek(file_, static_cast<long>(skip), SEEK_CUR) != 0) {
        break;
      }
    }
  }
  if (!haveFormat || !haveData) {
    error = haveFormat ? "WAV file without data" : "WAV file without a format chunk";
    return false;
  }
  channels_ = format.channels;
  bytes_ = channels_ > 0 ? format.blockAlign / channels_ : 0;
  const bool bitsOk = isFloat_
                          ? (format.bits == 32 || format.bits == 64) && bytes_ * 8 == format.bits
                          : format.bits >= 8 && format.bits <= 32 && bytes_ >= 1 && bytes_ <= 4 &&
                                format.bits <= bytes_ * 8;
  if (channels_ == 0 || !bitsOk || format.sampleRate == 0) {
    error = "unsupported WAV layout (" + std::to_string(channels_) + " channels, " +
            std::to_string(format.bits) + " bits" + (isFloat_ ? " float" : "") + ")";
    return false;
  }
  blockAlign_ = format.blockAlign;
  sampleRate_ = format.sampleRate;
  framesLeft_ = dataBytes / format.blockAlign;
  frames_ = static_cast<int64_t>(framesLeft_);
  sampleFormat_ = isFloat_                           ? SampleFormat::Float32
                  : format.bits == 16 && bytes_ == 2 ? SampleFormat::Pcm16
                  : format.bits == 24 && bytes_ == 3 ? SampleFormat::Pcm24
                  : format.bits == 32 && bytes_ == 4 ? SampleFormat::Pcm32
                                                     : SampleFormat::Other;
  return true;
}

int64_t WavReader::read(float *samples, int64_t frames, std::string &error) {
  const uint64_t n =
      std::min<uint64_t>(framesLeft_, static_cast<uint64_t>(frames > 0 ? frames : 0));
  if (n == 0) {
    return 0;
  }
  buffer_.resize(static_cast<std::size_t>(n) * blockAlign_);
  const std::size_t got =
      std::fread(buffer_.data(), blockAlign_, static_cast<std::size_t>(n), file_);
  if (got == 0) {
    error = "read error in the WAV data";
    return -1;
  }
  framesLeft_ -= got;
  for (std::size_t i = 0; i < got; ++i) {
    const unsigned char *p = buffer_.data() + i * blockAlign_;
    for (int c = 0; c < channels_; ++c, p += bytes_) {
      samples[i * channels_ + c] = decodeSample(p, bytes_, isFloat_);
    }
  }
  return static_cast<int64_t>(got);
}

WavWriter::~WavWriter() {
  if (fd_ >= 0) {
    closeDescriptor(fd_);
  }
}

bool WavWriter::open(const std::string &path, int channels, double sampleRate, WavEncoding encoding,
                     std::string &error) {
  const int fd = openForWriting(path);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  return open(fd, channels, sampleRate, encoding, error);
}

bool WavWriter::open(int fd, int channels, double sampleRate, WavEncoding encoding,
                     std::string &error) {
  fd_ = fd;
  channels_ = channels;
  bits_ = encoding == WavEncoding::Pcm16 ? 16 : encoding == WavEncoding::Pcm24 ? 24 : 32;
  isFloat_ = encoding == WavEncoding::Float32;
  if (channels < 1 || channels > 0xFFFF) {
    error = channels < 1 ? "no channels to write" : "too many channels for a WAV file";
    return false;
  }
  rate_ = static_cast<uint32_t>(std::lround(sampleRate));
  // The header is written again at close where the file can seek: at the
  // position where it started (a shell's file may hold something before),
  // never in a file opened for appending, where every write goes to its end.
  start_ = seekDescriptor(fd_, 0, SEEK_CUR);
  seekable_ = start_ >= 0;
#if !defined(_WIN32)
  const int flags = fcntl(fd_, F_GETFL);
  seekable_ = seekable_ && flags >= 0 && (flags & O_APPEND) == 0;
#endif
  // The header of an empty file, or of a stream of unknown length; close()
  // writes the real sizes where it can seek.
  const std::vector<unsigned char> head = header(seekable_ ? 0 : kUnknownLength, false);
  if (!seekable_) {
    pending_ = head;
    return true;
  }
  if (!writeAll(fd_, head.data(), head.size())) {
    error = std::string("write error: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::vector<unsigned char> WavWriter::header(uint64_t frames, bool rf64) const {
  const int bytes = bits_ / 8;
  const bool unknown = frames == kUnknownLength;
  const uint64_t dataBytes = unknown ? 0 : frames * channels_ * bytes;
  // Microsoft's rule: the extensible format chunk for more than two channels
  // or more than 16 bits of integer samples. Float samples keep the plain
  // IEEE float tag with its 18-byte chunk and a fact chunk, as sox and
  // libsndfile write them: sox warns of a "missing extended part" in an
  // extensible float header.
  const bool extensible = !isFloat_ && (channels_ > 2 || bits_ > 16);
  std::vector<unsigned char> head;
  head.reserve(128);
  putId(head, rf64 ? "RF64" : "RIFF");
  put32(head, 0); // filled in below
  putId(head, "WAVE");
  // Room for the 64-bit sizes: a JUNK chunk, or the ds64 chunk in its place.
  putId(head, rf64 ? "ds64" : "JUNK");
  put32(head, 28);
  const std::size_t ds64 = head.size();
  head.resize(head.size() + 28, 0);
  putId(head, "fmt ");
  put32(head, extensible ? 40 : isFloat_ ? 18 : 16);
  put16(head, extensible ? kTagExtensible : isFloat_ ? kTagFloat : kTagPcm);
  put16(head, static_cast<uint32_t>(channels_));
  put32(head, rate_);
  put32(head, rate_ * channels_ * bytes);
  put16(head, static_cast<uint32_t>(channels_ * bytes));
  put16(head, static_cast<uint32_t>(bits_));
  if (extensible) {
    put16(head, 22);
    put16(head, static_cast<uint32_t>(bits_));                    // valid bits
    put32(head, channels_ == 1 ? 0x4 : channels_ == 2 ? 0x3 : 0); // speaker positions
    put16(head, isFloat_ ? kTagFloat : kTagPcm);
    head.insert(head.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
  } else if (isFloat_) {
    put16(head, 0);
  }
  const auto size32 = [&](uint64_t v) {
    return unknown || rf64 || v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  };
  if (isFloat_) {
    putId(head, "fact");
    put32(head, 4);
    put32(head, size32(frames));
  }
  putId(head, "data");
  put32(head, size32(dataBytes));
  const uint64_t riffSize = head.size() - 8 + dataBytes + (dataBytes & 1);
  const uint32_t riff32 = size32(riffSize);
  for (int b = 0; b < 4; ++b) {
    head[4 + b] = static_cast<unsigned char>(riff32 >> (8 * b));
  }
  if (rf64) {
    for (int b = 0; b < 8; ++b) {
      head[ds64 + b] = static_cast<unsigned char>(riffSize >> (8 * b));
      head[ds64 + 8 + b] = static_cast<unsigned char>(dataBytes >> (8 * b));
      head[ds64 + 16 + b] = static_cast<unsigned char>(frames >> (8 * b));
    }
  }
  return head;
}

bool WavWriter::write(const float *samples, int64_t frames, std::string &error) {
  const int bytes = bits_ / 8;
  if (frames < 0) {
    error = "a negative number of frames";
    return false;
  }
  // Encoded onto what is waiting (the header at first) and written out in
  // large pieces: a write per block is dear where every call crosses into
  // another process (wine's server).
  const std::size_t start = pending_.size();
  pending_.resize(start + static_cast<std::size_t>(frames) * channels_ * bytes);
  unsigned char *out = pending_.data() + start;
  for (int64_t i = 0; i < frames * channels_; ++i) {
    const float x = samples[i];
    uint32_t u;
    if (isFloat_) {
      std::memcpy(&u, &x, 4);
    } else {
      u = static_cast<uint32_t>(quantize(x, bits_));
    }
    for (int b = 0; b < bytes; ++b) {
      *out++ = static_cast<unsigned char>(u >> (8 * b));
    }
  }
  frames_ += static_cast<uint64_t>(frames);
  if (pending_.size() >= kWriteBytes) {
    const bool ok = writeAll(fd_, pending_.data(), pending_.size());
    pending_.clear();
    if (!ok) {
      error = std::string("write error: ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool WavWriter::close(std::string &error) {
  if (fd_ < 0) {
    return true;
  }
  const uint64_t dataBytes = frames_ * channels_ * (bits_ / 8);
  bool ok = pending_.empty() || writeAll(fd_, pending_.data(), pending_.size());
  pending_.clear();
  if ((dataBytes & 1) != 0) {
    const unsigned char pad = 0;
    ok = writeAll(fd_, &pad, 1);
  }
  if (ok && seekable_) {
    rf64_ = header(frames_, false).size() - 8 + dataBytes + (dataBytes & 1) > riffLimit_;
    const std::vector<unsigned char> head = header(frames_, rf64_);
    ok = seekDescriptor(fd_, start_, SEEK_SET) == start_ && writeAll(fd_, head.data(), head.size());
  }
  int reason = ok ? 0 : errno;
  if (!closeDescriptor(fd_) && ok) {
    ok = false;
    reason = errno;
  }
  fd_ = -1;
  if (!ok) {
    error = std::string("write error: ") + std::strerror(reason);
  }
  return ok;
}

bool readWav(const std::string &path, AudioData &audio, std::string &error) {
  WavReader reader;
  if (!reader.open(path, error)) {
    return false;
  }
  audio.sampleRate = reader.sampleRate();
  audio.channels.assign(static_cast<std::size_t>(reader.channels()), {});
  return readAllFrames(reader, audio, error);
}

bool writeWav(const std::string &path, const AudioData &audio, WavEncoding encoding,
              std::string &error) {
  WavWriter writer;
  return writer.open(path, audio.channelCount(), audio.sampleRate, encoding, error) &&
         writeAllFrames(writer, audio, error);
}

} // namespace plughost
