// Parameters in their own words and over time: --set by what the plug-in
// displays, info --values, automation between blocks. The real program on
// our plug-ins and on Debian's.
#include "AudioFile.h"
#include "MidiFileReader.h"
#include "ToolRun.h"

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

// Absolute path of a system plug-in; the tests that use it return early with a message when the
// file is absent.
constexpr const char *kZamComp = "/usr/lib/vst/ZamComp-vst.so";

// Writes a two-channel 32-bit float file holding a 440 Hz sine of peak `level` in both channels;
// at the default 44100 Hz, 4410 frames is a tenth of a second. A failed write fails the test at
// once with the writer's error text.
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

// Largest absolute sample of channel 0 from frame `from` to the end; a `from` at or past the end
// gives 0. With 22050 of 44100 frames, only the second half second is measured.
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

// Substring test used for all the checks on the tool's printed text.
bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

} // namespace

// Renders with two settings given as display text, then checks that the echoed settings show the
// matched display and that every event in the written MIDI file is controller 7.
TEST_CASE("--set by display text on QERN: controler=Volume sends controller 7") {
  Work work("set-qern");
  writeTone(work / "in.wav", 4410, 0.5);
  const Run run =
      work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--set",
                 "controler=Volume", "--set", "gain=+3 dB", "--midi", work / "out.mid"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  CHECK(has(run.out, "Controler = "));
  CHECK(has(run.out, "(Volume)"));
  CHECK(has(run.out, "(3.0"));
  plughost::MidiSong song;
  std::string error;
  REQUIRE_MESSAGE(plughost::readMidiFile(work / "out.mid", song, error), error);
  REQUIRE(!song.events.empty());
  for (const auto &event : song.events) {
    // Masking off the channel nibble accepts a control change (status 0xBn) on any MIDI channel.
    CHECK((event.bytes[0] & 0xF0) == 0xB0);
    CHECK(event.bytes[1] == 7);
  }
  // A raw value keeps working: 0.05512 is QERN's controller 7 too.
  const Run raw =
      work.tool({"render", "QERN", work / "in.wav", "-o", work / "raw.wav", "--set", "0=0.05512"});
  // The echo shows the raw value followed by its display text in parentheses.
  REQUIRE_MESSAGE(raw.status == 0, describe(raw));
  CHECK(has(raw.out, "= 0.05512 (Volume)"));
}

TEST_CASE("--set by display text on a Debian compressor: threshold=-20dB compresses") {
  if (!fs::exists(kZamComp)) {
    // Returning after MESSAGE lets the test pass on machines without the package.
    MESSAGE("skipped: " << kZamComp << " is not installed (apt-get install zam-plugins)");
    return;
  }
  Work work("set-zamcomp");
  writeTone(work / "in.wav", 44100, 0.5);
  // Reference render with no settings, so the peak comparison below is against this plug-in's own
  // uncompressed output.
  const Run plain =
      work.tool({"render", kZamComp, work / "in.wav", "-o", work / "plain.wav"}, "", true);
  REQUIRE_MESSAGE(plain.status == 0, describe(plain));
  const Run run = work.tool({"render", kZamComp, work / "in.wav", "-o", work / "comp.wav", "--set",
                             "threshold=-20dB", "--set", "ratio=10", "--set", "attack=1 ms"},
                            "", true);
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  CHECK(has(run.out, "Threshold = 0.75 (-20.0"));
  CHECK(has(run.out, "Ratio"));
  CHECK(has(run.out, "(10.0"));
  // A -6 dBFS tone 14 dB over the threshold at 10:1 comes out well below its level.
  CHECK(peakFrom(work / "plain.wav", 22050) > 0.4f);
  // The same late window as the reference, so only the held part of the tone is compared.
  CHECK(peakFrom(work / "comp.wav", 22050) < 0.25f);
}

// Each refused setting must exit with status 1, name the offending `--set` text, say why, and
// leave no output file behind.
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
  // The out-of-range threshold case is added only when the plug-in is installed.
  if (fs::exists(kZamComp)) {
    cases.push_back({kZamComp, "threshold=-200dB",
                     "(it shows '-80.000000' to '0.000000'; nearest: '-80.000000'"});
  }
  for (const Case &c : cases) {
    CAPTURE(c.setting);
    const Run run =
        work.tool({"render", c.plugin, work / "in.wav", "-o", work / "out.wav", "--set", c.setting},
                  "", true);
    CHECK(run.status == 1);
    CHECK_MESSAGE(has(run.err, "--set " + c.setting + ": "), run.err);
    CHECK_MESSAGE(has(run.err, c.says), run.err);
    // A refusal happens before any rendering, so no file is created.
    CHECK(!fs::exists(work / "out.wav"));
  }
}

// Lists display texts by parameter name, by index with JSON output, and refuses an unknown name.
TEST_CASE("info --values prints what a parameter shows across its range") {
  Work work("values");
  const Run steps = work.tool({"info", "QERN", "--values", "controler"});
  REQUIRE_MESSAGE(steps.status == 0, describe(steps));
  const auto rows = lines(steps.out);
  // The first row must start with the parameter's index and display name.
  CHECK(rows.front().rfind("Parameter 0 Controler:", 0) == 0);
  // One line per named step, as runs of values: Volume is one of them.
  CHECK(std::count_if(rows.begin(), rows.end(), [](const std::string &r) {
          return r.size() > 8 && r.substr(r.size() - 8) == "  Volume";
        }) == 1);
  const Run json = work.tool({"info", "QERN", "--values", "1", "--json"});
  REQUIRE_MESSAGE(json.status == 0, describe(json));
  CHECK(has(json.out, "\"label\": \"dB\""));
  // Parameter 1's JSON must carry its unit label and include the display text "-oo" among its
  // values.
  CHECK(has(json.out, "\"display\": \"-oo\""));
  const Run unknown = work.tool({"info", "QERN", "--values", "loudness"});
  // An unknown name fails with status 1 and the error lists every known parameter name.
  CHECK(unknown.status == 1);
  CHECK(has(unknown.err, "--values: unknown parameter 'loudness' (known: Controler, Gain)"));
}
