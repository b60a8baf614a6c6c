// The real plughost program, run on small generated files. What it writes is
// read back with libsndfile and Debian's mido, and compared with what the
// plug-in computes when our host code drives it directly.
#include "PluginFixture.h"
#include "ToolRun.h"

#include "audio/AudioFile.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using plughost::AudioData;
using toolrun::describe;
using toolrun::lines;
using toolrun::pluginPath;
using toolrun::readText;
using toolrun::Run;
using toolrun::Work;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr const char *kPython = "/usr/bin/python3"; // Debian's, with mido

// Splits on every separator and keeps empty fields. getline yields no field after a trailing
// separator, so one is added back: "a,b," gives "a", "b", "", and "a,,b" gives "a", "", "b". An
// empty text gives no fields at all. readCsv relies on this so that a row whose last column is
// empty still has as many fields as its header.
std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, separator)) {
    out.push_back(field);
  }
  if (!text.empty() && text.back() == separator) {
    out.push_back("");
  }
  return out;
}

// Ends the current test case with the reader's error text when the file cannot be read, so callers
// only ever get loaded audio.
AudioData readAudio(const std::string &path) {
  AudioData audio;
  std::string error;
  REQUIRE_MESSAGE(plughost::readAudioFile(path, audio, error), error);
  return audio;
}

// Stores samples as 32-bit floats, the format the bit-exact comparisons in these tests are made
// against.
void writeAudio(const std::string &path, const AudioData &audio) {
  std::string error;
  REQUIRE_MESSAGE(
      plughost::writeAudioFile(path, path, audio, plughost::SampleFormat::Float32, error), error);
}

// Compares raw bytes rather than float values, so -0.0 differs from +0.0, and two NaNs with the
// same bits count as equal; comparing the vectors with == would do neither.
bool sameBits(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Bursts of tones whose level changes from block to block, with a few
// samples that only a bit-exact copy keeps: negative zero, a subnormal, a
// full-scale peak.
AudioData testSignal(int channels, int64_t frames, double rate = 44100.0) {
  AudioData audio;
  audio.sampleRate = rate;
  for (int c = 0; c < channels; ++c) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      // The envelope is |sin| at 1.3 Hz on channel 0 and 2.3 Hz on channel 1, which gives the
      // block-to-block level changes; the 0.6 peak keeps room below the full-scale sample.
      const double envelope = std::fabs(std::sin(2.0 * kPi * (1.3 + c) * t));
      // The tone is 220 Hz on channel 0 and 330 Hz on channel 1, so a swapped or duplicated
      // channel shows up in the comparisons.
      samples[i] = static_cast<float>(0.6 * envelope * std::sin(2.0 * kPi * (220.0 + 110 * c) * t));
    }
    // These indices need more than 12 frames; every call in this file asks for at least 2000.
    samples[10] = -0.0f;
    samples[11] = 1.0e-40f;
    samples[12] = 1.0f;
    audio.channels.push_back(std::move(samples));
  }
  return audio;
}

// One MIDI message: the absolute input frame where it falls, and its bytes as hex text, in the
// form compared against what the MIDI-reading script prints.
struct TimedMessage {
  int64_t frame;
  std::string hex; // "b0 07 05"
};

// Writes each byte as two lowercase hex digits, separated by single spaces with none at either
// end, so {0xB0, 0x07, 0x05} gives "b0 07 05". b holds the two digits and the terminator.
std::string hexBytes(const unsigned char *bytes, int n) {
  std::string out;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += (i ? " " : "") + std::string(b);
  }
  return out;
}

// Statuses 0xCn (program change) and 0xDn (channel pressure) count as two bytes and every other
// status as three, so 0xC0 gives 2 and 0xB0 gives 3.
int messageLength(unsigned char status) {
  const unsigned char kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

// What a plug-in computes when our host code plays the file to it as the
// tool does: open, parameters, rate and block size, resume, blocks on cleared
// outputs (a mono file feeding both inputs of a stereo plug-in), suspend.
struct DirectRender {
  // One channel per plug-in output, each as long as the input.
  AudioData output;
  // Events end up in frame order, sorted stably so that messages at one frame keep the order the
  // plug-in sent them.
  std::vector<TimedMessage> events;
};

// Buffer counts come from the plug-in's record, not from the file, so the result has as many
// channels as the plug-in has outputs. Parameters, transport, rate and block size are all set
// before resume, so the first processed block already sees them.
DirectRender renderDirectly(const char *library, const AudioData &input, int block, double tempo,
                            double startBeat,
                            const std::vector<std::pair<int, float>> &params = {}) {
  // p refers into plugin, so it is only used while plugin is in scope, which covers the whole
  // render.
  LoadedPlugin plugin(library);
  host::PluginInstance &p = *plugin;
  p.dispatch(fw::kReqOpen);
  for (const auto &param : params) {
    p.setParam(param.first, param.second);
  }
  // startBeat is the beat at frame 0; the probe test checks every block's beat against it plus the
  // elapsed time.
  p.transport.tempo = tempo;
  p.transport.startBeat = startBeat;
  p.setSampleRate(static_cast<float>(input.sampleRate));
  p.setBlockSize(block);
  p.resume();
  // A mono file still fills every input, and a plug-in with eight outputs yields eight result
  // channels.
  const int inputs = p.record()->inputCount, outputs = p.record()->outputCount;
  DirectRender result;
  result.output.sampleRate = input.sampleRate;
  result.output.channels.assign(outputs, std::vector<float>(input.frames()));
  // Block-sized buffers are reused for every block. ip and op hold their data pointers, which stay
  // valid because the vectors are never resized after this.
  std::vector<std::vector<float>> in(inputs, std::vector<float>(block)),
      out(outputs, std::vector<float>(block));
  std::vector<float *> ip, op;
  for (auto &b : in) {
    ip.push_back(b.data());
  }
  for (auto &b : out) {
    op.push_back(b.data());
  }
  // The last block may be short: 30000 frames in blocks of 256 give 117 full blocks and a final
  // one of 48.
  for (int64_t start = 0; start < input.frames(); start += block) {
    const int n = static_cast<int>(std::min<int64_t>(block, input.frames() - start));
    for (int c = 0; c < inputs; ++c) {
      // A mono file feeds its one channel to every input; otherwise input c reads file channel c,
      // so the file needs at least as many channels as the plug-in has inputs.
      const auto &src = input.channels[input.channelCount() == 1 ? 0 : c];
      std::copy(src.begin() + start, src.begin() + start + n, in[c].begin());
    }
    // The whole of each output buffer is cleared before every block. An adding process therefore
    // starts from zeros, and an output the plug-in leaves alone stays at +0.0, which the GAIN test
    // depends on.
    for (auto &b : out) {
      std::fill(b.begin(), b.end(), 0.0f);
    }
    // Cleared before each process call, so the events read afterwards belong to this block alone.
    p.clearRecords();
    // The plug-in's flags choose the call: overwriting when kFlagOverwriting is set, adding
    // otherwise.
    if ((p.record()->flags & fw::kFlagOverwriting) != 0) {
      p.processOverwriting(ip.data(), op.data(), n);
    } else {
      p.processAdding(ip.data(), op.data(), n);
    }
    // The absolute frame is the block start plus the offset within the block. Only as many bytes
    // as messageLength gives for the status byte become hex.
    for (const auto &e : p.events()) {
      result.events.push_back({e.blockStart + e.event.frameOffset,
                               hexBytes(e.event.midiBytes, messageLength(e.event.midiBytes[0]))});
    }
    // Only the n processed frames are copied into the result, placed at this block's start.
    for (int c = 0; c < outputs; ++c) {
      std::copy(out[c].begin(), out[c].begin() + n, result.output.channels[c].begin() + start);
    }
  }
  p.suspend();
  // A stable sort keeps the order of same-frame events from within a block, which is the order the
  // MIDI file must hold too.
  std::stable_sort(result.events.begin(), result.events.end(),
                   [](const TimedMessage &a, const TimedMessage &b) { return a.frame < b.frame; });
  return result;
}

// The MIDI file as mido reads it: the messages with their times in seconds.
struct MidiRead {
  // Ticks per quarter note, from the file header line.
  int ticksPerBeat = 0;
  // Microseconds per beat, from the file's tempo line.
  long tempo = 0;
  // Each message's time in seconds paired with its bytes as hex text.
  std::vector<std::pair<double, std::string>> messages;
};

// Runs the reading script under Python and sorts its output lines by their first word. A "file"
// line carries the type, ticks per beat and track count. A "tempo" line carries the tempo. A "msg"
// line carries seconds followed by the hex bytes. Lines with any other first word are ignored, and
// a non-zero exit ends the test case.
MidiRead readMidiWithMido(const Work &work, const std::string &file) {
  const Run run = work.run(kPython, {READ_MIDI_SCRIPT, file});
  REQUIRE_MESSAGE(run.status == 0, "mido could not read " << file << ": " << describe(run));
  MidiRead read;
  for (const auto &line : lines(run.out)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "file") {
      int type = -1, tracks = 0;
      in >> type >> read.ticksPerBeat >> tracks;
      // Only a type 0 file with a single track passes.
      CHECK(type == 0);
      CHECK(tracks == 1);
    } else if (kind == "tempo") {
      in >> read.tempo;
    } else if (kind == "msg") {
      double seconds = 0.0;
      in >> seconds;
      std::string rest;
      // rest starts with the space that followed the seconds, which substr(1) drops.
      std::getline(in, rest);
      read.messages.emplace_back(seconds, rest.substr(1));
    }
  }
  return read;
}

// The messages in the file are the expected ones, in order, each at its frame
// rounded to the file's tick.
void checkMidiFile(const MidiRead &read, const std::vector<TimedMessage> &expected, double rate,
                   double tempo) {
  // Each message must match in its bytes and in two time checks. The read time must equal the
  // exact time rounded to a whole tick, within 2 ns, and it must lie within half a tick of the
  // exact time.
  CHECK(read.ticksPerBeat == 960);
  // The tempo is stored as whole microseconds per beat: 100 BPM gives 600000, and 90 BPM gives
  // 666667 after rounding 666666.67.
  CHECK(read.tempo == std::lround(60.0e6 / tempo));
  REQUIRE(read.messages.size() == expected.size());
  // Times go through the tempo as the file stores it, in whole microseconds.
  const double tick = static_cast<double>(read.tempo) / 1.0e6 / 960.0;
  // At 100 BPM a tick is 600000 µs / 960 = 625 µs. At 44100 Hz, a message at frame 1000 is 22.6757
  // ms, or 36.28 ticks, so it must read back as 36 ticks, 22.5 ms.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    CAPTURE(i);
    const double exact = static_cast<double>(expected[i].frame) / rate;
    CHECK(read.messages[i].second == expected[i].hex);
    CHECK(std::fabs(read.messages[i].first - std::round(exact / tick) * tick) < 2e-9);
    // Rounding to the nearest tick can move a time by at most half a tick, which this bounds
    // directly.
    CHECK(std::fabs(read.messages[i].first - exact) <= tick / 2 + 2e-9);
  }
}

// Checks the PNG signature, that the first chunk is IHDR, the image size IHDR declares, and that
// the file ends with the IEND chunk.
void checkPng(const std::string &path) {
  const std::string bytes = readText(path);
  REQUIRE(bytes.size() > 2000); // a picture, not a stub
  CHECK(bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0);
  CHECK(bytes.compare(12, 4, "IHDR") == 0);
  // Reads a big-endian 32-bit number, PNG's byte order; casting each byte to unsigned char first
  // stops sign extension of bytes above 0x7f.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  // IHDR holds the width at offset 16 and the height at offset 20. The width must be exactly 1200
  // pixels, while the height may be anywhere from 400 to 800.
  CHECK(be32(16) == 1200);
  CHECK(be32(20) >= 400);
  CHECK(be32(20) <= 800);
  // IEND's type sits 8 bytes from the end, followed only by its 4-byte CRC.
  CHECK(bytes.compare(bytes.size() - 8, 4, "IEND") == 0);
}

// The CSV timeline: its header and one row per block, as maps.
std::vector<std::map<std::string, std::string>> readCsv(const std::string &path) {
  const auto rows = lines(readText(path));
  REQUIRE(!rows.empty());
  // Fields are looked up by header name, so the tests do not depend on column order. A repeated
  // header name keeps only the last column's value.
  const auto header = split(rows[0], ',');
  std::vector<std::map<std::string, std::string>> out;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto fields = split(rows[r], ',');
    // split does not treat quotes specially, so every comma in a row counts as a separator.
    REQUIRE(fields.size() == header.size());
    std::map<std::string, std::string> row;
    for (std::size_t f = 0; f < header.size(); ++f) {
      row[header[f]] = fields[f];
    }
    out.push_back(row);
  }
  return out;
}

} // namespace

// Both a stereo and a mono input go through QERN. The output must equal the input bit for bit and
// also the direct render. The MIDI file must hold the direct render's events at their tick-rounded
// times. The CSV must have one row per block, with event counts that add up to the direct total.
TEST_CASE("render through QERN: the audio passes bit for bit, the MIDI file holds what it sent") {
  Work work("qern");
  const int block = 256;
  const double tempo = 100.0;
  for (int channels : {2, 1}) {
    CAPTURE(channels);
    const AudioData input = testSignal(channels, 30000);
    // Each pass overwrites the same file names, so each pass checks only its own output.
    writeAudio(work / "in.wav", input);
    const Run run =
        work.tool({"render", pluginPath(QERN_LIBRARY), work / "in.wav", "-o", work / "out.wav",
                   "--block", std::to_string(block), "--tempo", "100", "--midi", work / "out.mid",
                   "--csv", work / "out.csv", "--plot", work / "out.png"});
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    CHECK(run.err.empty());

    const AudioData output = readAudio(work / "out.wav");
    // The output has two channels for both the stereo and the mono input.
    REQUIRE(output.channelCount() == 2);
    CHECK(output.sampleRate == input.sampleRate);
    // The overwriting process copies its inputs; a mono file feeds both.
    CHECK(sameBits(output.channels[0], input.channels[0]));
    // channels - 1 picks channel 1 for the stereo file and channel 0 for the mono one.
    CHECK(sameBits(output.channels[1], input.channels[channels - 1]));

    // Uses the same block and tempo as the command line, and start beat 0 because no --start-beat
    // is passed.
    const DirectRender direct = renderDirectly(QERN_LIBRARY, input, block, tempo, 0.0);
    CHECK(sameBits(output.channels[0], direct.output.channels[0]));
    CHECK(sameBits(output.channels[1], direct.output.channels[1]));
    checkMidiFile(readMidiWithMido(work, work / "out.mid"), direct.events, input.sampleRate, tempo);

    const auto rows = readCsv(work / "out.csv");
    // Rows count blocks rounded up: (30000 + 255) / 256 = 118.
    CHECK(rows.size() == static_cast<std::size_t>((input.frames() + block - 1) / block));
    long events = 0;
    for (const auto &row : rows) {
      // Each row's events column counts that block's MIDI events; together they must equal the
      // direct render's total.
      events += std::stol(row.at("events"));
    }
    CHECK(events == static_cast<long>(direct.events.size()));
    checkPng(work / "out.png");
  }
}

// GAIN is named without a path, and --split writes one file per output. Each file must match the
// direct render's channel bit for bit. Block by block, at most one output may hold anything, and
// its samples must keep a constant ratio to the input.
TEST_CASE(
    "render through GAIN at 120 BPM: each block's input goes to the output GAIN routes it to") {
  Work work("gain");
  const AudioData input = testSignal(1, 3 * 44100);
  writeAudio(work / "in.wav", input);
  // No --block is given, while the direct render uses 512-frame blocks, so the bit-exact checks
  // hold only if the tool also processes 512 frames per block here.
  const Run run =
      work.tool({"render", "GAIN", work / "in.wav", "-o", work / "out.wav", "--split", "--tempo",
                 "120", "--csv", work / "out.csv", "--plot", work / "out.png"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));

  const DirectRender direct = renderDirectly(GAIN_LIBRARY, input, 512, 120.0, 0.0);
  std::vector<std::vector<float>> outputs;
  // The split files are numbered from 1, out-1.wav to out-8.wav, matching direct channels 0 to 7.
  for (int n = 1; n <= 8; ++n) {
    const AudioData part = readAudio(work / ("out-" + std::to_string(n) + ".wav"));
    REQUIRE(part.channelCount() == 1);
    CHECK(sameBits(part.channels[0], direct.output.channels[n - 1]));
    outputs.push_back(part.channels[0]);
  }
  // With --split, nothing may be written under the plain -o name.
  CHECK(!fs::exists(work / "out.wav"));

  // Per block, at most one output holds anything but +0.0: the input times
  // one level (a level of 0 leaves -0.0 where the input is negative). The
  // CSV names the output that carries signal, a sample other than zero.
  const auto rows = readCsv(work / "out.csv");
  // Three seconds at 44100 Hz is 132300 frames: 258 full blocks plus one of 204, so 259 rows.
  REQUIRE(rows.size() == static_cast<std::size_t>((input.frames() + 511) / 512));
  for (std::size_t b = 0; b < rows.size(); ++b) {
    CAPTURE(b);
    const int64_t start = static_cast<int64_t>(b) * 512;
    const int64_t end = std::min<int64_t>(start + 512, input.frames());
    std::vector<int> active;
    int written = 0;
    for (int n = 0; n < 8; ++n) {
      // carries needs a sample other than zero. touched also counts -0.0, which != treats as equal
      // to 0.0 but which has its sign bit set.
      bool carries = false, touched = false;
      for (int64_t i = start; i < end; ++i) {
        carries = carries || outputs[n][i] != 0.0f;
        touched = touched || outputs[n][i] != 0.0f || std::signbit(outputs[n][i]);
      }
      if (carries) {
        active.push_back(n + 1);
      }
      written += touched ? 1 : 0;
    }
    REQUIRE(written <= 1);
    REQUIRE(active.size() <= 1);
    // The column is empty when no output carries signal; otherwise it holds the 1-based output
    // number.
    CHECK(rows[b].at("active_outputs") == (active.empty() ? "" : std::to_string(active[0])));
    if (active.empty()) {
      continue;
    }
    // The level is taken from the first sample whose input exceeds 0.001 in size. Every later such
    // sample must give the same ratio within a relative 1e-5, while quieter samples are skipped so
    // that near-zero inputs do not dominate the ratio.
    double level = 0.0;
    for (int64_t i = start; i < end; ++i) {
      const float x = input.channels[0][i], y = outputs[active[0] - 1][i];
      if (std::fabs(x) > 1e-3f) {
        if (level == 0.0) {
          level = static_cast<double>(y) / x;
        }
        CHECK(static_cast<double>(y) / x == doctest::Approx(level).epsilon(1e-5));
      }
    }
  }
  checkPng(work / "out.png");
}

// The probe runs at 48 kHz in 300-frame blocks, with a tempo, a start beat, a program and two raw
// settings. Every output sample, MIDI event and CSV row is then checked against values worked out
// from the block layout.
TEST_CASE("the probe plug-in sees cleared outputs, the transport, its settings, and its events "
          "land at their times") {
  Work work("probe");
  // 10000 frames in blocks of 300 make 33 full blocks and a last one of 100, so 34 blocks in all.
  const double tempo = 90.0, startBeat = 3.5, rate = 48000.0;
  const int block = 300;
  const AudioData input = testSignal(2, 10000, rate);
  writeAudio(work / "in.wav", input);
  // The first --set names the parameter with stray spaces and a different case, yet must still
  // resolve to parameter 0, "Mix Level". The second --set addresses index 1 by number. The outputs
  // show the values at work: channel 0 is the input times 0.5, and channel 1 is the input plus
  // 0.25.
  const Run run = work.tool({"render",
                             PROBE_LIBRARY,
                             work / "in.wav",
                             "-o",
                             work / "out.wav",
                             "--block",
                             "300",
                             "--tempo",
                             "90",
                             "--start-beat",
                             "3.5",
                             "--program",
                             "1",
                             "--set",
                             "  mix LEVEL =raw:0.5",
                             "--set",
                             "1=raw:0.25",
                             "--midi",
                             work / "out.mid",
                             "--csv",
                             work / "out.csv"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  // Standard output reports the resolved parameter and which process call was chosen.
  CHECK(run.out.find("parameter 0 Mix Level = 0.5 (raw 0.5)") != std::string::npos);
  CHECK(run.out.find("adding process") != std::string::npos);

  const AudioData output = readAudio(work / "out.wav");
  REQUIRE(output.channelCount() == 3);
  std::vector<TimedMessage> expected;
  int64_t k = 0;
  // k counts blocks, so after the loop it equals the block count, 34.
  for (int64_t start = 0; start < input.frames(); start += block, ++k) {
    const int n = static_cast<int>(std::min<int64_t>(block, input.frames() - start));
    // The beat at the block's first frame is startBeat plus seconds times beats per second. Block
    // 1 starts at frame 300, which is 6.25 ms, or 0.009375 beats after 3.5.
    const double beat = startBeat + static_cast<double>(start) / rate * tempo / 60.0;
    for (int64_t i = start; i < start + n; ++i) {
      CAPTURE(i);
      REQUIRE(output.channels[0][i] == input.channels[0][i] * 0.5f);
      REQUIRE(output.channels[1][i] == input.channels[1][i] + 0.25f);
      // Every frame of a block must carry the beat of the block's start, not its own, within a
      // relative 1e-6.
      REQUIRE(output.channels[2][i] == doctest::Approx(beat).epsilon(1e-6));
    }
    // Each block is expected to hold controller 7 with value k mod 128 at offset 37k mod n, a
    // program change at the start of every fourth block, and a note-on at the last frame. In block
    // 2 the controller sits at 600 + 74, and in the 100-frame last block it sits at 9900 + 21.
    char value[4];
    std::snprintf(value, sizeof value, "%02x", static_cast<int>(k % 128));
    expected.push_back({start + (37 * k) % n, std::string("b0 07 ") + value});
    if (k % 4 == 0) {
      expected.push_back({start, std::string("c0 ") + value});
    }
    expected.push_back({start + n - 1, "90 3c 64"});
  }
  // The stable sort keeps same-frame events in push order, so in block 0 the controller at offset
  // 0 comes before the program change.
  std::stable_sort(expected.begin(), expected.end(),
                   [](const TimedMessage &a, const TimedMessage &b) { return a.frame < b.frame; });
  checkMidiFile(readMidiWithMido(work, work / "out.mid"), expected, rate, tempo);

  const auto rows = readCsv(work / "out.csv");
  // One CSV row per block, so 34 rows.
  REQUIRE(static_cast<int64_t>(rows.size()) == k);
  for (std::size_t b = 0; b < rows.size(); ++b) {
    CAPTURE(b);
    CHECK(std::stoll(rows[b].at("start_frame")) == static_cast<long long>(b) * block);
    CHECK(std::stod(rows[b].at("beat")) ==
          doctest::Approx(startBeat + b * block / rate * tempo / 60.0).epsilon(1e-6));
    // Three events in blocks that carry a program change, two in the others.
    CHECK(std::stoi(rows[b].at("events")) == (b % 4 == 0 ? 3 : 2));
    CHECK(rows[b].at("control_changes") == "7=" + std::to_string(b % 128));
    CHECK(rows[b].at("cc_value") == std::to_string(b % 128));
  }

  // The program was selected before rendering.
  const Run info = work.tool({"info", PROBE_LIBRARY});
  REQUIRE_MESSAGE(info.status == 0, describe(info));
  // A separate info run, with its own instance, reports two programs with program 0 current and
  // lists program 1 by name.
  CHECK(info.out.find("Programs (2, current 0)") != std::string::npos);
  CHECK(info.out.find("    1  Probe 1") != std::string::npos);
}

// Each test plug-in is loaded directly, and its record gives the summary line the JSON check
// script must print. Each parameter's name, label and display are checked as a line prefix, and
// the text output is spot-checked.
TEST_CASE("info prints what a host sees, as text and as JSON") {
  Work work("info");
  // The script prints one summary line, then one line per parameter with repr'd strings, so quotes
  // mark where each string ends even when it is empty.
  const std::string script =
      "import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "print(d['uniqueId'], d['inputs'], d['outputs'], d['flags'], len(d['programs']),\n"
      "      len(d['capabilities']), d['capabilities']['receiveVstMidiEvent'])\n"
      "for p in d['parameters']: print(repr(p['name']), repr(p['label']), repr(p['display']),\n"
      "                               p['value'])\n";
  std::ofstream(work.root / "check.py") << script;
  for (const char *file : {QERN_LIBRARY, GAIN_LIBRARY, PROBE_LIBRARY}) {
    CAPTURE(file);
    LoadedPlugin direct(file);
    const fw::EffectRecord *r = direct->record();
    // The id prints as four characters, most significant byte first.
    char id[8];
    std::snprintf(id, sizeof id, "%c%c%c%c", (r->effectId >> 24) & 0xFF, (r->effectId >> 16) & 0xFF,
                  (r->effectId >> 8) & 0xFF, r->effectId & 0xFF);
    std::ostringstream expected;
    // The 23 is the number of capability entries the JSON must list.
    expected << id << " " << r->inputCount << " " << r->outputCount << " " << r->flags << " "
             << r->programCount << " 23 " << direct->capability("receiveVstMidiEvent") << "\n";

    const Run json = work.tool({"info", file, "--json"});
    REQUIRE_MESSAGE(json.status == 0, describe(json));
    std::ofstream(work / "info.json") << json.out;
    const Run parsed = work.run(kPython, {(work.root / "check.py").string(), work / "info.json"});
    REQUIRE_MESSAGE(parsed.status == 0, describe(parsed));
    const auto got = lines(parsed.out);
    REQUIRE(got.size() == static_cast<std::size_t>(1 + r->paramCount));
    CHECK(got[0] + "\n" == expected.str());
    for (int i = 0; i < r->paramCount; ++i) {
      CAPTURE(i);
      // rfind at position 0 tests for a prefix, leaving the trailing value unchecked.
      CHECK(got[1 + i].rfind("'" + direct->paramName(i) + "' '" + direct->paramLabel(i) + "' '" +
                                 direct->paramDisplay(i) + "' ",
                             0) == 0);
    }

    const Run text = work.tool({"info", file});
    REQUIRE_MESSAGE(text.status == 0, describe(text));
    // Text labels are padded to a fixed width, and these searches include the padding.
    CHECK(text.out.find(std::string("Unique id       ") + id) != std::string::npos);
    CHECK(text.out.find("Inputs          " + std::to_string(r->inputCount)) != std::string::npos);
    CHECK(text.out.find("Parameters (" + std::to_string(r->paramCount) + ")") != std::string::npos);
  }
  // Pin names where the plug-in answers the pin requests (the probe does).
  const Run pins = work.tool({"info", PROBE_LIBRARY});
  // The probe's pin names follow the counts in parentheses, and the JSON carries the same names as
  // lists.
  CHECK(pins.out.find("Inputs          2 (Main In, Side In)\n") != std::string::npos);
  CHECK(pins.out.find("Outputs         3 (Scaled, Offset, Beat)\n") != std::string::npos);
  const Run pinsJson = work.tool({"info", PROBE_LIBRARY, "--json"});
  std::ofstream(work / "pins.json") << pinsJson.out;
  const Run names = work.run(kPython, {"-c",
                                       "import json, sys; d = json.load(open(sys.argv[1])); "
                                       "print(d['inputNames'], d['outputNames'])",
                                       work / "pins.json"});
  CHECK(names.out == "['Main In', 'Side In'] ['Scaled', 'Offset', 'Beat']\n");
  // QERN, named without a path, prints its input count with nothing after it on the line.
  const Run none = work.tool({"info", "QERN"});
  CHECK(none.out.find("Inputs          2\n") != std::string::npos);
}

// Every case must exit with its status and print nothing on standard output. Standard error must
// hold one line that starts with the error prefix and contains the case's text. The work directory
// must be left as it was.
TEST_CASE("bad input: one line on standard error, a non-zero exit and no file left behind") {
  Work work("errors");
  writeAudio(work / "stereo.wav", testSignal(2, 2000));
  writeAudio(work / "mono.wav", testSignal(1, 2000));
  std::ofstream(work / "text.wav") << "this is not audio\n";
  std::ofstream(work / "fake.so") << "this is not a library\n";
  // Headers of libraries for other systems and widths: a 32-bit Windows DLL
  // (machine i386) and a 32-bit ELF library, whose plughost is missing here
  // whether or not the linux32 build is beside this one.
  work.environment.push_back("PLUGHOST_LINUX32=" + work / "no-plughost");
  // A 64-byte MZ header whose field at byte 60 points to byte 64, where the PE signature and the
  // machine field follow.
  std::string dll(64, '\0');
  dll[0] = 'M';
  dll[1] = 'Z';
  dll[60] = 64; // the PE header follows
  dll += std::string("PE\0\0\x4c\x01", 6) + std::string(64, '\0');
  std::ofstream(work / "plugin32.dll", std::ios::binary) << dll;
  // ELF identification bytes with class 1, meaning 32-bit, and little-endian data, padded to 64
  // bytes.
  std::string elf32 = std::string("\x7f"
                                  "ELF\x01\x01\x01",
                                  7) +
                      std::string(57, '\0');
  std::ofstream(work / "plugin32.so", std::ios::binary) << elf32;
  // A directory whose name looks like a WAV file, for the directory case.
  fs::create_directories(work.files / "folder.wav");
  // One channel with no samples, so the file exists but holds zero frames.
  AudioData empty;
  empty.channels.assign(1, {});
  writeAudio(work / "empty.wav", empty);

  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *message;
    int status;
  };
  const std::string q = pluginPath(QERN_LIBRARY);
  const std::string outputs[] = {"-o",    work / "out.wav", "--midi", work / "out.mid",
                                 "--csv", work / "out.csv", "--plot", work / "out.png"};
  // Adds the command in front and all four output options at the end, so the listing check covers
  // every kind of file a render could leave.
  const auto render = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "render");
    args.insert(args.end(), std::begin(outputs), std::end(outputs));
    return args;
  };
  // The second "two outputs" case spells the same not-yet-existing path with "./", so the tool
  // must compare output paths after normalising them, not as plain strings. The out-of-range case
  // expects the displayed bounds and the nearest displayed values.
  const Case cases[] = {
      {"missing input", render({q, work / "missing.wav"}), "no such file", 1},
      {"input is a folder", render({q, work / "folder.wav"}), "is a directory", 1},
      {"input is not audio", render({q, work / "text.wav"}), "is not an audio file", 1},
      {"input without frames", render({q, work / "empty.wav"}), "holds no audio frames", 1},
      {"library that does not load", render({work / "fake.so", work / "stereo.wav"}),
       "cannot load plug-in library", 1},
      {"no such library", render({work / "nothing.so", work / "stereo.wav"}), "cannot load plug-in",
       1},
      {"a Windows DLL", render({work / "plugin32.dll", work / "stereo.wav"}),
       "is a 32-bit Windows DLL; this plughost is a 64-bit Linux program", 1},
      {"a library of the other width", render({work / "plugin32.so", work / "stereo.wav"}),
       "is a 32-bit Linux library", 1},
      {"library without main", render({NO_MAIN_LIBRARY, work / "stereo.wav"}), "exports no 'main'",
       1},
      {"main answers null", render({NULL_MAIN_LIBRARY, work / "stereo.wav"}), "answered null", 1},
      {"unknown parameter name", render({PROBE_LIBRARY, work / "stereo.wav", "--set", "loud=1"}),
       "unknown parameter 'loud'", 1},
      {"unknown parameter index", render({PROBE_LIBRARY, work / "stereo.wav", "--set", "9=1"}),
       "unknown parameter index 9", 1},
      {"ambiguous parameter name", render({PROBE_LIBRARY, work / "stereo.wav", "--set", "twin=1"}),
       "several parameters", 1},
      {"value not a number", render({PROBE_LIBRARY, work / "stereo.wav", "--set", "offset=loud"}),
       "'loud' is not a value this parameter shows", 1},
      {"value out of range", render({PROBE_LIBRARY, work / "stereo.wav", "--set", "0=1.5"}),
       "(it shows '0.0000' to '1.0000'; nearest: '0.9980' '0.9990' '1.0000')", 1},
      {"program out of range", render({PROBE_LIBRARY, work / "stereo.wav", "--program", "2"}),
       "has 2 programs", 1},
      {"unknown output type",
       {"render", q, work / "stereo.wav", "-o", work / "out.xyz"},
       "cannot tell the audio type",
       2},
      {"--format against the extension",
       {"render", q, work / "stereo.wav", "-o", work / "out.wav", "--format", "mp3"},
       "is named as WAV",
       2},
      {"output folder missing",
       {"render", q, work / "stereo.wav", "-o", work / "no-folder/out.wav"},
       "does not exist",
       1},
      {"two outputs with one name",
       {"render", q, work / "stereo.wav", "-o", work / "out.wav", "--csv", work / "out.wav"},
       "two outputs",
       1},
      {"two outputs, two spellings of one new name",
       {"render", q, work / "stereo.wav", "-o", work / "out.wav", "--csv", work / "./out.wav"},
       "two outputs",
       1},
      {"info on a library without main", {"info", NO_MAIN_LIBRARY}, "exports no 'main'", 1},
      {"tempo not a number", render({q, work / "stereo.wav", "--tempo", "fast"}), "--tempo", 2},
      {"block of no frames", render({q, work / "stereo.wav", "--block", "0"}), "--block must be",
       2},
      {"tempo out of range", render({q, work / "stereo.wav", "--tempo", "2"}), "--tempo must be",
       2},
      {"no output named", {"render", q, work / "stereo.wav"}, "--output is required", 2},
      {"nothing named but the plug-in", {"render", q}, "no INPUT", 2},
      {"a slip in the command", {"rendr", q, work / "stereo.wav"}, "did you mean 'render'?", 2},
      {"a word that is no command", {"mix", q}, "unknown command 'mix'", 2},
  };
  // The listing is taken once, before all cases, and must stay unchanged after each one, so no run
  // may leave even partial or temporary files.
  const auto before = work.listing();
  for (const auto &c : cases) {
    CAPTURE(c.name);
    const Run run = work.tool(c.args);
    CHECK(run.status == c.status);
    CHECK(run.out.empty());
    CHECK(run.err.rfind("plughost: error: ", 0) == 0);
    // Exactly one newline, so the message is a single line.
    CHECK(std::count(run.err.begin(), run.err.end(), '\n') == 1);
    CHECK_MESSAGE(run.err.find(c.message) != std::string::npos, run.err);
    CHECK(work.listing() == before);
  }
  // No command at all is a request for the help, not a mistake.
  const Run bare = work.tool({});
  // An empty argument list exits with 0 and prints the usage on standard output.
  CHECK(bare.status == 0);
  CHECK(bare.out.find("Usage: plughost") != std::string::npos);
  CHECK(bare.out.find("render") != std::string::npos);
}

TEST_CASE("a failure after the audio is written still leaves no file behind") {
  Work work("late-failure");
  writeAudio(work / "in.wav", testSignal(2, 4000));
  // A plotter that fails once the audio, the MIDI file and the CSV exist
  // under their temporary names.
  const fs::path bin = work.root / "bin";
  // The fake gnuplot lives in its own bin directory, which is placed first on the tool's PATH.
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "gnuplot");
    script << "#!/bin/sh\necho 'no fonts today' >&2\nexit 3\n";
  }
  // owner_all gives the owner read, write and execute permission and clears every other bit,
  // enough for the tool to run the script.
  fs::permissions(bin / "gnuplot", fs::perms::owner_all);
  const auto before = work.listing();
  // PATH puts the fake bin first, then the system directories, so the render gets as far as
  // plotting before it fails.
  const Run run =
      work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--midi",
                 work / "out.mid", "--csv", work / "out.csv", "--plot", work / "out.png"},
                bin.string() + ":/usr/bin:/bin");
  CHECK(run.status == 1);
  // The script's standard error text must reach the tool's single error line unchanged.
  CHECK(run.err == "plughost: error: gnuplot could not draw the plot: no fonts today\n");
  CHECK(work.listing() == before);

  // Without any plotter the render stops before it starts.
  fs::remove(bin / "gnuplot");
  // PATH is now only the emptied bin directory, so no gnuplot can be found, and the tool must
  // refuse before rendering and write nothing.
  const Run none = work.tool(
      {"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--plot", work / "out.png"},
      bin.string());
  CHECK(none.status == 1);
  CHECK(none.err.find("plotting needs gnuplot") != std::string::npos);
  CHECK(work.listing() == before);
}

// Runs only for libraries installed at these paths and skips the rest with a message. Each one
// found must report inputs, outputs and named parameters through info --json, and must render the
// test signal to finite, non-silent audio of the same length.
TEST_CASE("third-party plug-ins from Debian load, report their parameters and process audio") {
  struct ThirdParty {
    const char *package;
    const char *library;
    const char *setting; // NAME=VALUE set by name
  };
  const ThirdParty plugins[] = {
      {"lsp-plugins-vst", "/usr/lib/vst/lsp-plugins/comp-delay-mono.so", "dry=0.5"},
      {"zam-plugins", "/usr/lib/vst/ZamComp-vst.so", "threshold=raw:0.5"},
      {"dpf-plugins-vst", "/usr/lib/vst/MaFreeverb-vst.so", nullptr},
  };
  Work work("third-party");
  int tested = 0;
  for (const auto &plugin : plugins) {
    CAPTURE(plugin.library);
    if (!fs::exists(plugin.library)) {
      MESSAGE("skipped: " << plugin.library << " is not installed (apt-get install "
                          << plugin.package << ")");
      continue;
    }
    ++tested;
    const Run info = work.tool({"info", plugin.library, "--json"}, std::string(), true);
    REQUIRE_MESSAGE(info.status == 0, describe(info));
    std::ofstream(work / "info.json") << info.out;
    const Run parsed = work.run(kPython, {"-c",
                                          "import json, sys; d = json.load(open(sys.argv[1])); "
                                          "print(d['inputs'], d['outputs'], len(d['parameters']), "
                                          "sum(1 for p in d['parameters'] if p['name'].strip()))",
                                          work / "info.json"});
    REQUIRE_MESSAGE(parsed.status == 0, describe(parsed));
    int inputs = 0, outputs = 0, params = 0, named = 0;
    // The script prints four counts: inputs, outputs, parameters, and parameters whose name is not
    // blank after stripping.
    std::istringstream(parsed.out) >> inputs >> outputs >> params >> named;
    CHECK(inputs >= 1);
    CHECK(outputs >= 1);
    CHECK(params > 0);
    CHECK(named == params);

    // The file has one channel per plug-in input.
    const AudioData input = testSignal(inputs, 20000);
    writeAudio(work / "in.wav", input);
    std::vector<std::string> args = {"render",         plugin.library, work / "in.wav", "-o",
                                     work / "out.wav", "--csv",        work / "out.csv"};
    // With no setting, the render uses the plug-in's own parameter values.
    if (plugin.setting != nullptr) {
      args.insert(args.end(), {"--set", plugin.setting});
    }
    const Run render = work.tool(args, std::string(), true);
    REQUIRE_MESSAGE(render.status == 0, describe(render));
    const AudioData output = readAudio(work / "out.wav");
    CHECK(output.channelCount() == outputs);
    CHECK(output.frames() == input.frames());
    // Every sample must be finite and at least one must be non-zero; -0.0 counts as silent because
    // it equals 0.0.
    bool finite = true, nonSilent = false;
    for (const auto &channel : output.channels) {
      for (float x : channel) {
        finite = finite && std::isfinite(x);
        nonSilent = nonSilent || x != 0.0f;
      }
    }
    CHECK(finite);
    CHECK(nonSilent);
  }
  MESSAGE(tested << " third-party plug-ins tested");
}

// The demo runs twice into separate folders. Every listed file must be byte-identical across the
// runs, while the two plots are only checked as pictures and are left out of the byte comparison.
TEST_CASE("the demo writes its files and writes the same ones on every run") {
  Work work("demo");
  const Run first = work.tool({"demo", "--out", work / "one"});
  REQUIRE_MESSAGE(first.status == 0, describe(first));
  const Run second = work.tool({"demo", "--out", work / "two"});
  REQUIRE_MESSAGE(second.status == 0, describe(second));
  CHECK(first.out.find("Files in") != std::string::npos);

  const AudioData loop = readAudio(work / "one/drum-loop.wav");
  CHECK(loop.channelCount() == 1);
  // Two bars of four beats at 120 BPM is eight half-second beats, four seconds in all.
  CHECK(loop.frames() == 4 * 44100); // two bars at 120 BPM
  CHECK(readAudio(work / "one/qern-output.wav").channelCount() == 2);
  const AudioData routed = readAudio(work / "one/gain-output.wav");
  CHECK(routed.channelCount() == 8);
  CHECK(routed.frames() == loop.frames());
  // Only checks that the file reads as a single type 0 track; its messages are not compared.
  readMidiWithMido(work, work / "one/qern-control-changes.mid");
  checkPng(work / "one/qern-plot.png");
  checkPng(work / "one/gain-plot.png");
  for (const char *name : {"drum-loop.wav", "qern-output.wav", "qern-control-changes.mid",
                           "qern-timeline.csv", "gain-output.wav", "gain-timeline.csv"}) {
    CAPTURE(name);
    CHECK(readText(work / (std::string("one/") + name)) ==
          readText(work / (std::string("two/") + name)));
  }
}
