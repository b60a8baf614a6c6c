// Parameters in their own words and over time: --set by what the plug-in
// displays, info --values, automation between blocks. The real program on
// our plug-ins and on Debian's.
#include "ToolRun.h"
#include "audio/AudioFile.h"
#include "midi/MidiFileReader.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plughost::AudioData;
using toolrun::describe;
using toolrun::lines;
using toolrun::Run;
using toolrun::Work;

namespace {

// Path to a system-installed compressor plug-in. Tests that use it check for the file first, and
// skip or drop those cases when it is absent.
constexpr const char *kZamComp = "/usr/lib/vst/ZamComp-vst.so";

// Writes a stereo 440 Hz sine with the same samples in both channels, as 32-bit float, at the
// given peak level; a level of 0.5 peaks at about -6 dBFS. A failed write stops the test and
// reports the library's error text.
void writeTone(const std::string &path, int64_t frames, double level, double rate = 44100.0) {
  AudioData audio;
  audio.sampleRate = rate;
  for (int c = 0; c < 2; ++c) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
      samples[static_cast<std::size_t>(i)] =
          static_cast<float>(level * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate));
    }
    audio.channels.push_back(std::move(samples));
  }
  std::string error;
  REQUIRE_MESSAGE(
      plughost::writeAudioFile(path, path, audio, plughost::SampleFormat::Float32, error), error);
}

// Returns the largest absolute sample of channel 0 from frame `from` to the end, so an onset
// before `from` (such as a compressor's attack) is left out. If `from` is at or past the end, the
// loop does not run and the result is 0.
float peakFrom(const std::string &path, int64_t from) {
  AudioData audio;
  std::string error;
  REQUIRE_MESSAGE(plughost::readAudioFile(path, audio, error), error);
  float peak = 0.0f;
  for (std::size_t i = static_cast<std::size_t>(from); i < audio.channels[0].size(); ++i) {
    peak = std::max(peak, std::fabs(audio.channels[0][i]));
  }
  return peak;
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

} // namespace

// Renders through QERN with display-text settings and a MIDI output file. Every event written must
// be a control change on controller 7, which shows that the text "Volume" was turned into the raw
// value that selects that controller.
TEST_CASE("--set by display text on QERN: controler=Volume sends controller 7") {
  Work work("set-qern");
  writeTone(work / "in.wav", 4410, 0.5);
  const Run run =
      work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--set",
                 "controler=Volume", "--set", "gain=+3 dB", "--midi", work / "out.mid"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  CHECK(has(run.out, "Controler = Volume (raw "));
  CHECK(has(run.out, "Gain = 3 dB (raw "));
  plughost::MidiSong song;
  std::string error;
  REQUIRE_MESSAGE(plughost::readMidiFile(work / "out.mid", song, error), error);
  REQUIRE(!song.events.empty());
  for (const auto &event : song.events) {
    // Masking with 0xF0 drops the channel nibble, so a control change on any channel passes.
    CHECK((event.bytes[0] & 0xF0) == 0xB0);
    CHECK(event.bytes[1] == 7);
  }
  // A raw value asked for by name: raw:0.05512 is QERN's controller 7 too.
  const Run raw = work.tool(
      {"render", "QERN", work / "in.wav", "-o", work / "raw.wav", "--set", "0=raw:0.05512"});
  REQUIRE_MESSAGE(raw.status == 0, describe(raw));
  CHECK(has(raw.out, "Controler = Volume (raw 0.05512)"));
}

TEST_CASE("--set by display text on a Debian compressor: threshold=-20dB compresses") {
  // Returning with a message lets the test pass on machines without the package instead of
  // failing.
  if (!fs::exists(kZamComp)) {
    MESSAGE("skipped: " << kZamComp << " is not installed (apt-get install zam-plugins)");
    return;
  }
  Work work("set-zamcomp");
  writeTone(work / "in.wav", 44100, 0.5);
  // The unprocessed render is the baseline that the compressed peak is compared against.
  const Run plain =
      work.tool({"render", kZamComp, work / "in.wav", "-o", work / "plain.wav"}, "", true);
  REQUIRE_MESSAGE(plain.status == 0, describe(plain));
  const Run run = work.tool({"render", kZamComp, work / "in.wav", "-o", work / "comp.wav", "--set",
                             "threshold=-20dB", "--set", "ratio=10", "--set", "attack=1 ms"},
                            "", true);
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  CHECK(has(run.out, "Threshold = -20 dB (raw 0.75)"));
  CHECK(has(run.out, "Ratio = 10 (raw "));
  // A -6 dBFS tone 14 dB over the threshold at 10:1 comes out well below its level.
  CHECK(peakFrom(work / "plain.wav", 22050) > 0.4f);
  CHECK(peakFrom(work / "comp.wav", 22050) < 0.25f);
}

TEST_CASE("--set: a bare number is what the plug-in shows; raw values are asked for as raw:V") {
  Work work("set-rule");
  writeTone(work / "in.wav", 1000, 0.5);
  struct Case {
    std::string plugin, setting;
    const char *shows; // in the summary; nullptr: refused
  };
  // A null `shows` means the setting must be refused. Bare numbers are matched against displayed
  // values, so TRIM's raw 1 shows 6.021 dB and a bare 7 lies past the top display. raw:1.01 is
  // past the raw 1 that gives the top display.
  std::vector<Case> cases = {
      {"TRIM", "level=1", "Level = 1 dB (raw "},
      {"TRIM", "level=1.5", "Level = 1.5 dB (raw "},
      {"TRIM", "level=raw:1", "Level = 6.021 dB (raw 1)"},
      {"TRIM", "level=-60", "Level = -60 dB (raw "}, // below the first sampled number, past -oo
      {"TRIM", "balance=-100", "Balance = -100 L -/+ R (raw 0)"}, // the range's ends exactly
      {"TRIM", "balance=100", "Balance = 100 L -/+ R (raw 1)"},
      {"TRIM", "level=+6 dB", "Level = 6 dB (raw "},
      {"TRIM", "level=7", nullptr},
      {"TRIM", "level=raw:1.01", nullptr},
  };
  // The compressor cases are added only when it is installed. Its raw 0 to 1 shows ratio 1 to 20,
  // and raw 0.5 shows a threshold of -40 dB, so a bare 0.5 dB threshold lies outside what it
  // shows.
  if (fs::exists(kZamComp)) {
    cases.insert(cases.end(), {{kZamComp, "ratio=1", "Ratio = 1 (raw 0)"},
                               {kZamComp, "ratio=raw:1", "Ratio = 20 (raw 1)"},
                               {kZamComp, "threshold=-0.5", "Threshold = -0.5 dB (raw "},
                               {kZamComp, "threshold=raw:0.5", "Threshold = -40 dB (raw 0.5)"},
                               {kZamComp, "threshold=0.5", nullptr}});
  }
  for (const Case &c : cases) {
    CAPTURE(c.setting);
    // Every case overwrites the same out.wav, and CAPTURE names the setting in any failure report.
    const Run run =
        work.tool({"render", c.plugin, work / "in.wav", "-o", work / "out.wav", "--set", c.setting},
                  "", true);
    // A refusal must exit with status 1 and explain itself, either by naming the nearest displays
    // or by stating the raw-value rule.
    if (c.shows == nullptr) {
      CHECK(run.status == 1);
      const bool says = has(run.err, "nearest") || has(run.err, "a raw value is a number");
      CHECK_MESSAGE(says, run.err);
    } else {
      CHECK_MESSAGE(run.status == 0, describe(run));
      CHECK_MESSAGE(has(run.out, c.shows), run.out);
    }
  }
}

TEST_CASE("--set: a text no value shows is refused, naming the nearest displays") {
  Work work("set-errors");
  writeTone(work / "in.wav", 1000, 0.5);
  struct Case {
    std::string plugin, setting;
    const char *says;
  };
  std::vector<Case> cases = {
      {"QERN", "controler=Volumes", "(it shows 'Banksel' to 'Poly ON'; nearest: 'Volume'"},
      {"QERN", "gain=6 Hz", "the unit is not the parameter's (dB)"},
      {"QERN", "gain=", "is not a value this parameter shows"},
  };
  if (fs::exists(kZamComp)) {
    cases.push_back({kZamComp, "threshold=-200dB",
                     "(it shows '-80.000000' to '0.000000'; nearest: '-80.000000'"});
  }
  for (const Case &c : cases) {
    CAPTURE(c.setting);
    const Run run =
        work.tool({"render", c.plugin, work / "in.wav", "-o", work / "out.wav", "--set", c.setting},
                  "", true);
    // Every refusal must exit with status 1, begin its error with the offending "--set SETTING: ",
    // and leave no output file behind, so settings are checked before any audio is written.
    CHECK(run.status == 1);
    CHECK_MESSAGE(has(run.err, "--set " + c.setting + ": "), run.err);
    CHECK_MESSAGE(has(run.err, c.says), run.err);
    CHECK(!fs::exists(work / "out.wav"));
  }
}

TEST_CASE("info --values prints what a parameter shows across its range") {
  Work work("values");
  const Run steps = work.tool({"info", "QERN", "--values", "controler"});
  REQUIRE_MESSAGE(steps.status == 0, describe(steps));
  const auto rows = lines(steps.out);
  // rfind with position 0 only tests whether the first row starts with the header text.
  CHECK(rows.front().rfind("Parameter 0 Controler:", 0) == 0);
  // One line per named step, as runs of values: Volume is one of them.
  CHECK(std::count_if(rows.begin(), rows.end(), [](const std::string &r) {
          return r.size() > 8 && r.substr(r.size() - 8) == "  Volume";
        }) == 1);
  // Here the parameter is chosen by index. Index 1 is Gain, the second of the known names listed
  // below; its lowest display is "-oo".
  const Run json = work.tool({"info", "QERN", "--values", "1", "--json"});
  REQUIRE_MESSAGE(json.status == 0, describe(json));
  CHECK(has(json.out, "\"label\": \"dB\""));
  CHECK(has(json.out, "\"display\": \"-oo\""));
  const Run unknown = work.tool({"info", "QERN", "--values", "loudness"});
  CHECK(unknown.status == 1);
  CHECK(has(unknown.err, "--values: unknown parameter 'loudness' (known: Controler, Gain)"));
}

TEST_CASE("automation: a ramp in seconds and one in beats, applied between blocks, in the CSV") {
  Work work("automation");
  const double rate = 44100.0;
  AudioData input;
  input.sampleRate = rate;
  // A constant 0.5 on both channels for 66150 frames makes each output sample depend only on the
  // parameter values. At 441-frame blocks, 10 ms at 44100 Hz, that is 150 blocks.
  input.channels.assign(2, std::vector<float>(static_cast<std::size_t>(rate * 1.5), 0.5f));
  std::string error;
  REQUIRE_MESSAGE(plughost::writeAudioFile(work / "in.wav", work / "in.wav", input,
                                           plughost::SampleFormat::Float32, error),
                  error);
  // Mix Level from 0 at 0 s to 1 at 1 s; Offset from 0.25 at beat 2 to
  // 0.75 at beat 4, at 240 BPM: 0.5 s to 1 s.
  const Run run =
      work.tool({"render", PROBE_LIBRARY, work / "in.wav", "-o", work / "out.wav", "--block", "441",
                 "--tempo", "240", "--set", "mix level=raw:0@0,raw:1@1s", "--set",
                 "offset=raw:0.25@2b, RAW:0.7500 @ 4B", "--csv", work / "out.csv"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  CHECK(
      has(run.out, "parameter 0 Mix Level automated (linear between blocks): 0 at 0 s, 1 at 1 s"));
  CHECK(has(run.out,
            "parameter 1 Offset automated (linear between blocks): 0.25 at 0.5 s, 0.75 at 1 s"));
  const auto rows = lines(toolrun::readText(work / "out.csv"));
  REQUIRE(rows.size() == 151); // the header and 150 blocks of 10 ms
  CHECK(rows[0].substr(rows[0].size() - 14) == ",param0,param1");
  AudioData out;
  REQUIRE_MESSAGE(plughost::readAudioFile(work / "out.wav", out, error), error);
  for (std::size_t b = 0; b < 150; ++b) {
    CAPTURE(b);
    // Expected values are taken at each block's start, t = b * 0.01 s. For b = 75, t = 0.75 gives
    // mix 0.75 and offset 0.5. Before its first point, offset holds 0.25, and after its last point
    // each value holds.
    const double t = b * 0.01;
    const double mix = std::min(1.0, t);
    const double offset = t <= 0.5 ? 0.25 : std::min(0.75, 0.25 + (t - 0.5));
    const std::string &row = rows[b + 1];
    // The last two CSV fields are param0 and param1, found by the last comma and the one before
    // it.
    const auto comma = row.rfind(',');
    const auto before = row.rfind(',', comma - 1);
    CHECK(std::stod(row.substr(before + 1, comma - before - 1)) ==
          doctest::Approx(mix).epsilon(1e-5));
    CHECK(std::stod(row.substr(comma + 1)) == doctest::Approx(offset).epsilon(1e-5));
    // The value holds for the whole block.
    for (std::size_t i = b * 441; i < (b + 1) * 441; ++i) {
      REQUIRE(out.channels[0][i] == doctest::Approx(0.5 * mix).epsilon(1e-5));
      REQUIRE(out.channels[1][i] == doctest::Approx(0.5 + offset).epsilon(1e-5));
    }
  }

  // Each malformed automation must exit with status 1, give the quoted reason, and write no
  // bad.wav. A value of 7 lies outside what the probe's mix level shows.
  const struct {
    const char *setting;
    const char *says;
  } refused[] = {
      {"mix level=0@2,1@1", "the times must not go back"},
      {"mix level=0@soon", "'soon' is not a time"},
      {"mix level=0@-1", "'-1' is not a time"},
      {"mix level=0@0,", "each point is VALUE@TIME"},
      {"mix level=@1", "each point is VALUE@TIME"},
      {"mix level=0@0,7@1", "'7' is not a value this parameter shows"},
  };
  for (const auto &c : refused) {
    CAPTURE(c.setting);
    const Run bad = work.tool(
        {"render", PROBE_LIBRARY, work / "in.wav", "-o", work / "bad.wav", "--set", c.setting});
    CHECK(bad.status == 1);
    CHECK_MESSAGE(has(bad.err, c.says), bad.err);
    CHECK(!fs::exists(work / "bad.wav"));
  }
}
