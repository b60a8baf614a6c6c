// Small inputs that claim a lot: a MIDI file whose one delta lasts years, a
// WAV header with an absurd sample rate, a FLAC header that claims 2^36
// frames, MIDI files too large or too full, and numbers that are not finite.
// Each is refused or bounded, in bounded time, memory and disk.
#include "ToolRun.h"

#include "audio/AudioFile.h"
#include "render/Batch.h"

#include <doctest/doctest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>

#include <sys/resource.h>

namespace {

using toolrun::describe;
using toolrun::Run;
using toolrun::Work;

// Every run ends within a minute whatever the tool does: `timeout` kills it.
Run bounded(const Work &work, std::vector<std::string> args) {
  args.insert(args.begin(), {"-s", "KILL", "60", PLUGHOST_EXE});
  return work.run("/usr/bin/timeout", args);
}

long childPeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024;
}

void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  REQUIRE(out.good());
}

void put32(std::vector<unsigned char> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
}

// A 16-bit mono WAV file of `frames` frames of silence, its header written by
// hand so that it may claim any rate.
std::vector<unsigned char> wavFile(uint32_t rate, uint32_t frames) {
  std::vector<unsigned char> b = {'R', 'I', 'F', 'F'};
  put32(b, 36 + 2 * frames);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0});
  put32(b, rate);
  put32(b, rate * 2); // bytes per second: wraps for absurd rates, as a forger's would
  b.insert(b.end(), {2, 0, 16, 0, 'd', 'a', 't', 'a'});
  put32(b, 2 * frames);
  b.resize(b.size() + 2 * frames, 0);
  return b;
}

// A Standard MIDI File with one track, division 1 tick a quarter note, one
// delta of 2^28 - 1 ticks (the largest a quantity holds) before a note: 37
// bytes.
std::vector<unsigned char> slowMidiFile() {
  return {'M',  'T',  'h',  'd',  0,    0,  0,   6,
          0,    0,    0,    1,    0,    1,           // format 0, 1 track, division 1
          'M',  'T',  'r',  'k',  0,    0,  0,   15, // 15 bytes of events
          0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100,     // note on after 2^28 - 1 ticks
          0x00, 0x80, 60,   0,                       // note off
          0x00, 0xFF, 0x2F, 0x00};                   // end of track
}

} // namespace

TEST_CASE("a MIDI file whose last event lies beyond the length limit is refused at once") {
  Work work("bounded-slow-midi");
  const std::vector<unsigned char> song = slowMidiFile();
  REQUIRE(song.size() == 37);
  writeBytes(work / "slow.mid", song);
  const Run refused =
      bounded(work, {"render", "GAIN", "--midi-in", work / "slow.mid", "-o", work / "out.wav"});
  CHECK_MESSAGE(refused.status == 1, describe(refused));
  CHECK_MESSAGE(refused.err.find("beyond the 86400 s a render may last") != std::string::npos,
                refused.err);
  CHECK(!std::filesystem::exists(work / "out.wav"));
  // With --length, its start renders.
  const Run start = bounded(work, {"render", "GAIN", "--midi-in", work / "slow.mid", "--length",
                                   "0.5", "-o", work / "out.wav", "--json"});
  REQUIRE_MESSAGE(start.status == 0, describe(start));
  const auto j = nlohmann::json::parse(start.out);
  CHECK(j["framesWritten"] == 22050);
  CHECK(j["eventsReceived"] == 0);
}

TEST_CASE("input sample rates above 768 kHz are refused when the file is opened") {
  Work work("bounded-rates");
  struct Case {
    uint32_t rate;
    bool taken;
  };
  for (const Case c : {Case{2147483647u, false}, Case{800000000u, false}, Case{768001u, false},
                       Case{768000u, true}}) {
    CAPTURE(c.rate);
    writeBytes(work / "in.wav", wavFile(c.rate, 64));
    const Run run = bounded(
        work, {"render", "GAIN", work / "in.wav", "--tail", "1", "-o", work / "out.wav", "--json"});
    if (c.taken) {
      REQUIRE_MESSAGE(run.status == 0, describe(run));
      CHECK(nlohmann::json::parse(run.out)["framesWritten"] == 64 + 768000);
    } else {
      CHECK_MESSAGE(run.status == 1, describe(run));
      CHECK(run.err.find("claims a sample rate of " + std::to_string(c.rate) +
                         " Hz, above the 768000 Hz") != std::string::npos);
      CHECK(!std::filesystem::exists(work / "out.wav"));
    }
  }
  CHECK(childPeakMegabytes() < 300);
}

TEST_CASE("a FLAC header that claims 2^36 frames does not stretch the batch's time limit") {
  Work work("bounded-flac");
  plughost::AudioData audio;
  audio.sampleRate = 44100.0;
  audio.channels.assign(1, std::vector<float>(4410, 0.25f));
  std::string error;
  const std::string path = work / "lie.flac";
  REQUIRE_MESSAGE(plughost::writeAudioFile(path, path, audio, plughost::SampleFormat::Pcm16, error),
                  error);
  // STREAMINFO follows "fLaC" and its block header: rate, channels and bits
  // fill the first 28 bits of the 64 at byte 18, the total frame count the
  // other 36.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  unsigned char field[8];
  file.seekg(18);
  file.read(reinterpret_cast<char *>(field), 8);
  field[3] |= 0x0F;
  for (int i = 4; i < 8; ++i) {
    field[i] = 0xFF;
  }
  file.seekp(18);
  file.write(reinterpret_cast<const char *>(field), 8);
  file.close();
  plughost::AudioReader reader;
  REQUIRE_MESSAGE(reader.open(path, error), error);
  REQUIRE(reader.info().frames == (int64_t{1} << 36) - 1); // the header is believed when opened

  plughost::BatchOptions options;
  CHECK(plughost::batchTimeLimit(options, path) == plughost::kMaxBatchFileSeconds);
  options.timeout = 5.0;
  CHECK(plughost::batchTimeLimit(options, path) == 5.0);

  // The render reads what is there and ends.
  std::filesystem::create_directories(work / "out");
  const Run run = bounded(work, {"render", "GAIN", path, "--out-dir", work / "out", "--json"});
  CHECK_MESSAGE(run.status <= 1, describe(run));
  CHECK(run.out.find("stopped after") == std::string::npos);
}

TEST_CASE("MIDI files beyond 16 MB or 2^20 events are refused with bounded memory") {
  Work work("bounded-midi-size");
  SUBCASE("60 MB") {
    {
      std::ofstream out(work / "big.mid", std::ios::binary);
      out.write("MThd\0\0\0\6\0\0\0\1\0\1MTrk", 18);
      out.seekp(60 << 20); // a sparse file: no disk used for the gap
      out.put('\0');
    }
    const Run run =
        bounded(work, {"render", "GAIN", "--midi-in", work / "big.mid", "-o", work / "out.wav"});
    CHECK_MESSAGE(run.status == 1, describe(run));
    CHECK(run.err.find("larger than a MIDI file can sensibly be (16 MB)") != std::string::npos);
  }
  SUBCASE("2^20 + 1 note events in 3 MB") {
    std::vector<unsigned char> song = {'M', 'T', 'h', 'd', 0,  0,   0,   6,   0,
                                       0,   0,   1,   0,   96, 'M', 'T', 'r', 'k'};
    const uint32_t events = (1u << 20) + 1;
    const uint32_t length = 4 + 3 * (events - 1);
    for (int shift = 24; shift >= 0; shift -= 8) {
      song.push_back(static_cast<unsigned char>(length >> shift));
    }
    song.insert(song.end(), {0, 0x90, 60, 100});
    for (uint32_t i = 1; i < events; ++i) { // running status: delta, key, velocity
      song.insert(song.end(), {0, 60, static_cast<unsigned char>(i % 2 == 0 ? 100 : 0)});
    }
    writeBytes(work / "full.mid", song);
    const Run run =
        bounded(work, {"render", "GAIN", "--midi-in", work / "full.mid", "-o", work / "out.wav"});
    CHECK_MESSAGE(run.status == 1, describe(run));
    CHECK(run.err.find("takes the file beyond 1048576 events") != std::string::npos);
  }
  CHECK(!std::filesystem::exists(work / "out.wav"));
  CHECK(childPeakMegabytes() < 300);
}

TEST_CASE("every option that takes a real number refuses numbers that are not finite") {
  Work work("bounded-numbers");
  const std::vector<std::vector<std::string>> commands = {
      {"render", "GAIN", "--length", "1", "-o", work / "x.wav", "--tempo"},
      {"render", "GAIN", "--length", "1", "-o", work / "x.wav", "--start-beat"},
      {"render", "GAIN", "-o", work / "x.wav", "--length"},
      {"render", "GAIN", "--length", "1", "-o", work / "x.wav", "--rate"},
      {"render", "GAIN", "--length", "1", "-o", work / "x.ogg", "--quality"},
      {"render", "GAIN", "a.wav", "--out-dir", work.files.string(), "--timeout"},
      {"list", work.files.string(), "--timeout"},
      {"validate", "GAIN", "--timeout"},
  };
  for (const auto &command : commands) {
    for (const char *number : {"nan", "inf", "-inf", "1e999", "-nan"}) {
      std::vector<std::string> args = command;
      const std::string option = args.back();
      args.back() = option + "=" + number;
      CAPTURE(args);
      const Run run = bounded(work, args);
      CHECK_MESSAGE(run.status == 2, describe(run));
      CHECK(run.err.find("is not a finite number") != std::string::npos);
    }
  }
  CHECK(work.listing().empty());
}
