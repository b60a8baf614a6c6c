// Our WAV codec, checked against libsndfile in both directions, and its
// reader's refusals.
#include "audio/AudioFile.h"
#include "audio/WavFile.h"

#include <doctest/doctest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace plughost;

namespace {

// Each test gets a folder under TEST_WORK_DIR that is emptied first, so files left by an earlier
// run or another test cannot be read back by mistake.
fs::path workFolder(const char *name) {
  const fs::path folder = fs::path(TEST_WORK_DIR) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Full scale, beyond it, tiny values, values halfway between two 32-bit
// steps (rounded to the even one) and a ramp: what quantizing must get right.
AudioData signal(int channels) {
  // The rate is checked again after reading back, in both readers.
  AudioData audio;
  audio.sampleRate = 48000.0;
  for (int c = 0; c < channels; ++c) {
    std::vector<float> samples = {0.0f,
                                  -0.0f,
                                  1.0f,
                                  -1.0f,
                                  1.5f,
                                  -1.5f,
                                  0.5f,
                                  -0.5f,
                                  1.0e-6f,
                                  -1.0e-6f,
                                  0.999999f,
                                  -0.999999f,
                                  0x1p-32f,
                                  -0x1p-32f,
                                  0x3p-32f,
                                  -0x3p-32f,
                                  0x5p-32f,
                                  -0x5p-32f,
                                  0x1p-9f + 0x1p-32f,
                                  -(0x1p-9f + 0x1p-32f),
                                  0x1p-9f + 0x3p-32f,
                                  -(0x1p-9f + 0x3p-32f)};
    // After the 22 edge values each channel gets 1000 samples of a sine at 0.9 of full scale whose
    // step grows with the channel index (0.01, 0.02, ... radians), so swapped or wrongly
    // interleaved channels show up as mismatches.
    for (int i = 0; i < 1000; ++i) {
      samples.push_back(static_cast<float>(std::sin(0.01 * i * (c + 1)) * 0.9));
    }
    audio.channels.push_back(samples);
  }
  return audio;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> bytesOf(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The data chunk's bytes.
std::vector<unsigned char> dataChunk(const fs::path &path) {
  // Walks the RIFF chunks from offset 12, past "RIFF", its size and "WAVE"; each chunk is a
  // four-byte id and a little-endian size. For the files here, "fmt " of size 16 moves the cursor
  // from 12 to 36. If no "data" chunk is found the result is empty, so two files without one would
  // compare equal.
  const auto bytes = bytesOf(path);
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) |
                          (static_cast<uint32_t>(bytes[at + 7]) << 24);
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      return {bytes.begin() + at + 8, bytes.begin() + at + 8 + size};
    }
    // A chunk of odd size is followed by one pad byte, which (size & 1) skips: a 7-byte chunk
    // advances the cursor by 8 + 7 + 1 = 16 bytes.
    at += 8 + size + (size & 1);
  }
  return {};
}

} // namespace

TEST_CASE("our WAV files and libsndfile's agree sample for sample, both ways") {
  const fs::path folder = workFolder("wav");
  struct Case {
    WavEncoding ours;
    SampleFormat theirs;
    const char *name;
  };
  // Each of our encodings is paired with the libsndfile sample format that must produce the same
  // bytes.
  const Case cases[] = {{WavEncoding::Float32, SampleFormat::Float32, "float"},
                        {WavEncoding::Pcm16, SampleFormat::Pcm16, "pcm16"},
                        {WavEncoding::Pcm24, SampleFormat::Pcm24, "pcm24"},
                        {WavEncoding::Pcm32, SampleFormat::Pcm32, "pcm32"}};
  for (const auto &c : cases) {
    // One, two and eight channels check interleaving beyond the plain stereo case.
    for (int channels : {1, 2, 8}) {
      CAPTURE(c.name);
      CAPTURE(channels);
      const AudioData audio = signal(channels);
      // Both files are rewritten in the same folder for every case, so each check only sees the
      // pair just written.
      const std::string ours = (folder / "ours.wav").string();
      const std::string theirs = (folder / "theirs.wav").string();
      std::string error;
      REQUIRE_MESSAGE(writeWav(ours, audio, c.ours, error), error);
      REQUIRE_MESSAGE(writeAudioFile(theirs, theirs, audio, c.theirs, error), error);
      // The same samples written by both.
      CHECK(dataChunk(ours) == dataChunk(theirs));

      // libsndfile reads ours as we read it, and we read libsndfile's as it does.
      AudioData sndfileReadsOurs, weReadOurs, weReadTheirs, sndfileReadsTheirs;
      // Four reads cross every pair: libsndfile and our reader on our file, and both on
      // libsndfile's, so a fault in either writer or either reader breaks one of the equalities
      // below.
      REQUIRE_MESSAGE(readAudioFile(ours, sndfileReadsOurs, error), error);
      REQUIRE_MESSAGE(readWav(ours, weReadOurs, error), error);
      REQUIRE_MESSAGE(readWav(theirs, weReadTheirs, error), error);
      REQUIRE_MESSAGE(readAudioFile(theirs, sndfileReadsTheirs, error), error);
      // REQUIRE stops the case here, since the loop below indexes channels up to the requested
      // count.
      REQUIRE(weReadOurs.channelCount() == channels);
      CHECK(weReadOurs.sampleRate == 48000.0);
      CHECK(sndfileReadsOurs.sampleRate == 48000.0);
      for (int ch = 0; ch < channels; ++ch) {
        // Whole-vector equality: the readers must agree exactly, not within a tolerance.
        CHECK(sndfileReadsOurs.channels[ch] == weReadOurs.channels[ch]);
        CHECK(weReadTheirs.channels[ch] == sndfileReadsTheirs.channels[ch]);
      }
      // memcmp compares bit patterns, so -0.0f, 1.5f and the tiny values must come back exactly,
      // where == would take -0.0f and 0.0f as equal. Only channel 0 is compared bit for bit.
      if (c.ours == WavEncoding::Float32) { // floats go through untouched
        CHECK(std::memcmp(weReadOurs.channels[0].data(), audio.channels[0].data(),
                          audio.channels[0].size() * sizeof(float)) == 0);
      }
    }
  }
}

// The tool's own writer may write WAV files through our codec: here the
// samples libsndfile itself writes, through its own API.
TEST_CASE("integer samples are rounded and clipped as libsndfile's own writer does") {
  // The libsndfile file here is written straight through sf_open and sf_writef_float rather than
  // through writeAudioFile, so its rounding and clipping are libsndfile's alone.
  const fs::path folder = workFolder("wav-sndfile");
  const AudioData audio = signal(1);
  const std::vector<float> &samples = audio.channels[0];
  // Float32 is left out: only the integer encodings round and clip.
  for (auto [ours, theirs] : {std::pair{WavEncoding::Pcm16, SF_FORMAT_PCM_16},
                              std::pair{WavEncoding::Pcm24, SF_FORMAT_PCM_24},
                              std::pair{WavEncoding::Pcm32, SF_FORMAT_PCM_32}}) {
    CAPTURE(theirs);
    const std::string oursPath = (folder / "ours.wav").string();
    const std::string theirsPath = (folder / "theirs.wav").string();
    std::string error;
    REQUIRE_MESSAGE(writeWav(oursPath, audio, ours, error), error);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | theirs;
    SNDFILE *file = sf_open(theirsPath.c_str(), SFM_WRITE, &info);
    REQUIRE(file != nullptr);
    // With clipping on, libsndfile limits 1.5f and -1.5f to full scale instead of letting them
    // overflow the integer range, and our writer must give the same clipped values.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // In a mono file a frame is one sample, so the frame count is the vector's size.
    CHECK(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())) ==
          static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    // Only the data chunks are compared, so the header layout may differ between the two files.
    CHECK(dataChunk(oursPath) == dataChunk(theirsPath));
  }
}

TEST_CASE("the WAV reader refuses what it cannot read, with a reason") {
  const fs::path folder = workFolder("wav-errors");
  // Writes the bytes to a file in the work folder and returns its path as a string for readWav.
  const auto write = [&](const char *name, const std::vector<unsigned char> &bytes) {
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return (folder / name).string();
  };
  // A RIFF header whose size field is left at 0, then the "fmt " id and its 16-byte length; the
  // reader accepts the truncated file below, so it does not depend on the RIFF size.
  std::vector<unsigned char> header = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                                       'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0};
  // Appends a 16-byte fmt body with the given format tag and bits per sample. The block alignment
  // is bits / 8, e.g. 2 for 16 bits, and every other field is the same in each file built here.
  const auto format = [&](uint16_t tag, uint16_t bits) {
    std::vector<unsigned char> b = header;
    const uint16_t align = static_cast<uint16_t>(bits / 8);
    const unsigned char fmt[16] = {static_cast<unsigned char>(tag),
                                   static_cast<unsigned char>(tag >> 8),
                                   1,
                                   0,
                                   0x44,
                                   0xAC,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<unsigned char>(align),
                                   0,
                                   static_cast<unsigned char>(bits),
                                   0};
    b.insert(b.end(), fmt, fmt + 16);
    return b;
  };
  // A data chunk that claims more than the file holds gives what is there.
  auto truncated = format(1, 16);
  // The data size field is 0xFFFF (65535 bytes) but only four bytes follow: two 16-bit samples,
  // 0x4000 and 0xC000 little-endian, which read as 0.5 and -0.5 of full scale.
  truncated.insert(truncated.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0, 0, 0x00, 0x40, 0x00, 0xC0});
  AudioData audio;
  std::string error;
  REQUIRE_MESSAGE(readWav(write("short.wav", truncated), audio, error), error);
  REQUIRE(audio.frames() == 2);
  CHECK(audio.channels[0][0] == 0.5f);
  CHECK(audio.channels[0][1] == -0.5f);

  // Tag 0x55 is 85 in decimal, which is how the error message must name it.
  auto mp3 = format(0x55, 16);
  mp3.insert(mp3.end(), {'d', 'a', 't', 'a', 0, 0, 0, 0});
  // A format chunk and nothing after it.
  auto noData = format(1, 16);
  struct Case {
    const char *file;
    std::vector<unsigned char> bytes;
    const char *reason;
  };
  const Case cases[] = {
      {"text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "not a WAV file"},
      {"mp3.wav", mp3, "format tag 85"},
      {"nodata.wav", noData, "without data"},
      {"empty.wav", {}, "not a WAV file"},
  };
  for (const auto &c : cases) {
    CAPTURE(c.file);
    // error is cleared so that each case's message is checked on its own, not on text left by an
    // earlier case.
    error.clear();
    CHECK_FALSE(readWav(write(c.file, c.bytes), audio, error));
    CHECK_MESSAGE(error.find(c.reason) != std::string::npos, error);
  }
  // A missing file only has to fail; its message is not checked, and error still holds the last
  // case's text.
  CHECK_FALSE(readWav((folder / "missing.wav").string(), audio, error));
}
