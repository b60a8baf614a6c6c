// Chains from the command line: plug-ins in series with --then, each one's
// events reaching the next at their frames; a chain equal to its plug-ins
// rendered one after the other; chain files saved and replayed.
#include "ToolRun.h"

#include <doctest/doctest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "audio/AudioFile.h"

namespace fs = std::filesystem;
using plughost::AudioData;
using toolrun::describe;
using toolrun::readText;
using toolrun::Run;
using toolrun::Work;

namespace {

// Builds two channels of 44100 Hz test signal: a sine whose step is 0.03 radians per frame on
// channel 0 and 0.06 on channel 1, under an envelope rising linearly from 0 toward 0.8. For
// example, with 4000 frames, frame 2000 has an envelope of 0.4.
AudioData swell(int64_t frames) {
  AudioData audio;
  audio.sampleRate = 44100.0;
  for (int c = 0; c < 2; ++c) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
      samples[i] = static_cast<float>(0.8 * static_cast<double>(i) / static_cast<double>(frames) *
                                      std::sin(0.03 * static_cast<double>(i) * (c + 1)));
    }
    audio.channels.push_back(std::move(samples));
  }
  return audio;
}

// Writes 32-bit float samples. A failed write stops the current test case and shows the writer's
// error text.
void writeAudio(const std::string &path, const AudioData &audio) {
  std::string error;
  REQUIRE_MESSAGE(
      plughost::writeAudioFile(path, path, audio, plughost::SampleFormat::Float32, error), error);
}

// A read failure stops the test case with the reader's message, so callers may index channels and
// frames without checking.
AudioData readAudio(const std::string &path) {
  AudioData audio;
  std::string error;
  REQUIRE_MESSAGE(plughost::readAudioFile(path, audio, error), error);
  return audio;
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

} // namespace

// The input is 40 blocks of 100 frames, 4000 frames in all. It is rendered with --block 100, so
// each block of the file is one block of the chain.
TEST_CASE("a chain hands each plug-in's events to the next in the same block, at their frames") {
  Work work("chain-events");
  const int block = 100;
  const int blocks = 40;
  writeAudio(work / "in.wav", swell(block * blocks));
  // The probe sends, in block k, control change 7 at frame 37k mod 100, a
  // program change k mod 128 at frame 0 in every fourth block and note 60
  // at the last frame; the second probe marks on its output 3 each event it
  // receives with 1000 + its first data byte, at the event's frame.
  const Run run = work.tool({"render", PROBE_LIBRARY, work / "in.wav", "-o", work / "out.wav",
                             "--block", std::to_string(block), "--then", PROBE_LIBRARY, "--json",
                             "--no-latency-compensation"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  const auto json = nlohmann::json::parse(run.out);
  // The chain entry describes only the second plug-in. Its received count equal to the first
  // plug-in's sent count means no event was lost between them.
  REQUIRE(json["chain"].size() == 1);
  CHECK(json["chain"][0]["eventsReceived"] == json["eventsSent"]);
  CHECK(json["chain"][0]["channels"][0] == "output 3 of Probe is left out (the plug-in takes 2 "
                                           "inputs)");
  const AudioData out = readAudio(work / "out.wav");
  // The written file carries all of the second probe's outputs. The third output holds the marks
  // checked below.
  REQUIRE(out.channels.size() == 3);
  const std::vector<float> &marks = out.channels[2];
  REQUIRE(marks.size() == static_cast<std::size_t>(block * blocks));
  for (int k = 0; k < blocks; ++k) {
    CAPTURE(k);
    // Frame: what was received there (the song position is below 4 beats).
    std::set<int> expected = {(37 * k) % block, block - 1};
    if (k % 4 == 0) {
      expected.insert(0);
    }
    std::set<int> seen;
    for (int f = 0; f < block; ++f) {
      // A mark is at least 1000. Unmarked frames carry a value below that, so 1000 is the
      // threshold between them.
      if (marks[static_cast<std::size_t>(k * block + f)] >= 1000.0f) {
        seen.insert(f);
      }
    }
    CHECK(seen == expected);
    const int control = (37 * k) % block;
    // Frames 0 and 99 may also carry the program change or the note, so the controller's number
    // alone is checked only elsewhere. Subtracting the next frame's value removes what lies under
    // the mark, leaving 1000 + 7 for control change 7.
    if (control != 0 && control != block - 1) {
      const float position = marks[static_cast<std::size_t>(k * block + (control + 1) % block)];
      CHECK(marks[static_cast<std::size_t>(k * block + control)] - position ==
            doctest::Approx(1007.0).epsilon(1e-6));
    }
  }
}

// QERN is rendered over a second of input with the probe after it. The CSV written with --csv
// gives one row per block, including columns for the second plug-in.
TEST_CASE("QERN's control changes drive the next plug-in in the blocks where they were sent") {
  Work work("chain-qern");
  writeAudio(work / "in.wav", swell(44100));
  const Run run =
      work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--then", PROBE_LIBRARY,
                 "--csv", work / "t.csv", "--json", "--no-latency-compensation"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  const auto json = nlohmann::json::parse(run.out);
  // The test means something only if QERN sent control changes at all, hence REQUIRE rather than
  // CHECK.
  REQUIRE(json["controlChanges"].get<int>() > 0);
  CHECK(json["chain"][0]["eventsReceived"] == json["eventsSent"]);
  // Each row: QERN's control changes in the block, and the probe's marks.
  const AudioData out = readAudio(work / "out.wav");
  std::ifstream csv(work / "t.csv");
  std::string line;
  std::getline(csv, line);
  // The header must name the second plug-in's columns. They are read below by position: cell 4 is
  // the block's frame count, cell 8 its control-change list.
  CHECK(has(line, ",p2_events,p2_control_changes,p2_cc_value"));
  int rows = 0, rowsWithChanges = 0;
  // `start` accumulates the frame counts of the rows so far. Each row thus maps onto its own span
  // of the output's marks channel.
  for (int64_t start = 0; std::getline(csv, line); ++rows) {
    std::vector<std::string> cells;
    // Splits on every comma and keeps empty cells. The last cell is taken with npos, which substr
    // reads as "to the end", so column positions stay fixed even when a field is empty.
    for (std::size_t at = 0;;) {
      const std::size_t comma = line.find(',', at);
      cells.push_back(line.substr(at, comma - at));
      if (comma == std::string::npos) {
        break;
      }
      at = comma + 1;
    }
    const int frames = std::stoi(cells[4]);
    const std::string changes = cells[8];
    int marked = 0;
    for (int64_t i = start; i < start + frames; ++i) {
      if (out.channels[2][static_cast<std::size_t>(i)] >= 1000.0f) {
        ++marked;
        // Controller 74's number, over the song position.
        CHECK(out.channels[2][static_cast<std::size_t>(i)] > 1073.0f);
      }
    }
    CAPTURE(line);
    // A block has marks exactly when QERN listed changes in that row. This shows the events took
    // effect in the block where they were sent, not a block later.
    CHECK((marked > 0) == !changes.empty());
    rowsWithChanges += changes.empty() ? 0 : 1;
    start += frames;
  }
  // One CSV row for each block the JSON summary counts.
  CHECK(rows == json["blocks"].get<int>());
  CHECK(rowsWithChanges > 0);
}

TEST_CASE("a chain sounds as its plug-ins rendered one after the other, latency included") {
  struct Pair {
    std::string first, second;
    std::vector<std::string> firstSet, secondSet;
    bool ours;
  };
  // The first pair is plug-ins the tool names directly. The second is installed libraries, tried
  // only when present on disk.
  const Pair pairs[] = {
      {"QERN", "GAIN", {"--set", "gain=-3 dB"}, {}, true},
      {"/usr/lib/vst/ZamComp-vst.so",
       "/usr/lib/vst/ZaMaximX2-vst.so",
       {"--set", "threshold=-30dB", "--set", "ratio=4"},
       {"--set", "output ceiling=-6dB"},
       false},
  };
  Work work("chain-equal");
  writeAudio(work / "in.wav", swell(30000));
  for (const Pair &pair : pairs) {
    CAPTURE(pair.first);
    if (!pair.ours && !fs::exists(pair.first)) {
      MESSAGE("skipped: " << pair.first << " is not installed (apt-get install zam-plugins)");
      continue;
    }
    std::vector<std::string> one = {"render", pair.first, work / "in.wav", "-o", work / "1.wav"};
    one.insert(one.end(), pair.firstSet.begin(), pair.firstSet.end());
    // Renders the first plug-in alone into 1.wav. The second plug-in then renders 1.wav into
    // 2.wav, which is what the chain must equal.
    const Run first = work.tool(one, "", !pair.ours);
    REQUIRE_MESSAGE(first.status == 0, describe(first));
    std::vector<std::string> two = {"render", pair.second, work / "1.wav", "-o", work / "2.wav"};
    two.insert(two.end(), pair.secondSet.begin(), pair.secondSet.end());
    const Run second = work.tool(two, "", !pair.ours);
    REQUIRE_MESSAGE(second.status == 0, describe(second));

    // No --no-latency-compensation is given here, so the chain's output must equal the serial
    // renders with each plug-in's latency handled.
    std::vector<std::string> chained = {"render", pair.first, work / "in.wav", "-o",
                                        work / "chain.wav"};
    chained.insert(chained.end(), pair.firstSet.begin(), pair.firstSet.end());
    chained.insert(chained.end(), {"--then", pair.second});
    chained.insert(chained.end(), pair.secondSet.begin(), pair.secondSet.end());
    chained.insert(chained.end(), {"--save-chain", work / "chain.json"});
    const Run chain = work.tool(chained, "", !pair.ours);
    REQUIRE_MESSAGE(chain.status == 0, describe(chain));
    const AudioData expected = readAudio(work / "2.wav");
    const AudioData got = readAudio(work / "chain.wav");
    REQUIRE(got.channels.size() == expected.channels.size());
    for (std::size_t c = 0; c < got.channels.size(); ++c) {
      // Samples are compared for exact equality, not approximately: the chain must compute the
      // same floats as the separate runs.
      CHECK(got.channels[c] == expected.channels[c]);
    }
    CHECK(has(chain.out, "latency of the chain:"));

    // The chain file plays the same render again, to the byte.
    const Run replay = work.tool(
        {"render", "--chain", work / "chain.json", work / "in.wav", "-o", work / "replay.wav"}, "",
        !pair.ours);
    REQUIRE_MESSAGE(replay.status == 0, describe(replay));
    // The replayed file must match the chain's output byte for byte, header included.
    CHECK(readText(work / "replay.wav") == readText(work / "chain.wav"));
  }
}

TEST_CASE("chain files: written alone, read with the command line's options on top, faults "
          "refused") {
  Work work("chain-file");
  writeAudio(work / "in.wav", swell(8000));
  // Without anything to render, --save-chain only writes the file.
  const Run saved =
      work.tool({"render", "QERN", "--set", "gain=-6 dB", "--then", "GAIN", "--program", "1",
                 "--block", "256", "--tail", "0.5", "--save-chain", work / "c.json"});
  REQUIRE_MESSAGE(saved.status == 0, describe(saved));
  CHECK(saved.out == "Wrote chain file " + work / "c.json" + " (2 plug-ins)\n");
  const auto file = nlohmann::json::parse(readText(work / "c.json"));
  CHECK(file["plugins"][0]["plugin"] == "QERN");
  CHECK(file["plugins"][0]["set"]["gain"] == "-6 dB");
  CHECK(file["plugins"][1]["program"] == 1);
  CHECK(file["block"] == 256);
  CHECK(file["tail"] == "0.5");
  // Only the chain file was added to the directory; no audio was written.
  CHECK(work.listing() == std::set<std::string>{"c.json", "in.wav"});

  // The file's options, and one named on the command line over them.
  const Run played = work.tool({"render", "--chain", work / "c.json", work / "in.wav", "-o",
                                work / "a.wav", "--block", "128", "--json"});
  REQUIRE_MESSAGE(played.status == 0, describe(played));
  const auto json = nlohmann::json::parse(played.out);
  // --block 128 on the command line overrides the file's 256.
  CHECK(json["blockSize"] == 128);
  // The file's tail of "0.5" becomes 0.5 × 44100 = 22050 frames.
  CHECK(json["tailFrames"] == 22050);
  // The chain entry is the second plug-in, GAIN, so its name differs from the first plug-in's name
  // at the top level.
  CHECK(json["chain"][0]["effectName"] != json["effectName"]);

  // Settings by raw value and a preset beside the file, as a person writes them.
  const Run preset = work.tool({"preset", "save", "QERN", "-o", work / "q.fxp"});
  REQUIRE_MESSAGE(preset.status == 0, describe(preset));
  std::ofstream(work / "hand.json")
      << R"({"plugins": [{"plugin": "QERN", "preset": "q.fxp", "set": {"gain": {"raw": 0.5}}}]})";
  const Run hand =
      work.tool({"render", "--chain", work / "hand.json", work / "in.wav", "-o", work / "h.wav"});
  REQUIRE_MESSAGE(hand.status == 0, describe(hand));
  // A setting given as {"raw": 0.5} is reported as a raw value rather than read as text.
  CHECK(has(hand.out, "(raw 0.5)"));

  struct Fault {
    const char *name;
    std::string text;
    const char *error;
  };
  const Fault faults[] = {
      {"not JSON", "{plugins", "not a JSON object"},
      {"no plug-ins", R"({"plugins": []})", "\"plugins\" must list 1 to 64 plug-ins"},
      {"a key misspelt", R"({"plugins": [{"plugin": "QERN", "sett": {}}]})",
       "unknown key \"sett\""},
      {"a value of the wrong type", R"({"plugins": [{"plugin": "QERN", "set": {"gain": 3}}]})",
       "\"set\": the value of \"gain\" must be a text as --set takes it"},
      {"a later version", R"({"plughostChain": 2, "plugins": [{"plugin": "QERN"}]})",
       "\"plughostChain\" must be 1"},
      {"a block out of range", R"({"plugins": [{"plugin": "QERN"}], "block": 0})",
       "\"block\" must be from 1 to 65536"},
  };
  // Each fault overwrites the same bad.json. The error is prefixed with the chain file's path, and
  // no output may appear.
  for (const Fault &fault : faults) {
    CAPTURE(fault.name);
    std::ofstream(work / "bad.json") << fault.text;
    const Run run = work.tool(
        {"render", "--chain", work / "bad.json", work / "in.wav", "-o", work / "bad.wav"});
    CHECK(run.status == 1);
    CHECK_MESSAGE(has(run.err, "chain file '" + work / "bad.json" + "': " + fault.error), run.err);
    CHECK_FALSE(fs::exists(work / "bad.wav"));
  }
}

TEST_CASE("chains on the command line: mistakes are refused before anything is written") {
  Work work("chain-usage");
  writeAudio(work / "in.wav", swell(4000));
  std::ofstream(work / "c.json") << R"({"plugins": [{"plugin": "QERN"}]})";
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *error;
  };
  // The expected status is 2 for mistakes in the arguments themselves. It is 1 when plug-in 2
  // cannot be loaded or refuses a setting.
  const Case cases[] = {
      {"plug-in 2 unknown",
       {"--then", "NoSuchPlugin"},
       1,
       "plug-in 2 'NoSuchPlugin': cannot load plug-in 'NoSuchPlugin'"},
      {"a setting of plug-in 2",
       {"--then", "GAIN", "--set", "nosuch=1"},
       1,
       "plug-in 2 'GAIN': --set nosuch=1: unknown parameter"},
      {"--program twice for one plug-in",
       {"--program", "1", "--then", "GAIN", "--program", "1", "--program", "2"},
       2,
       "--program named twice for plug-in 2"},
      {"--chain with --set", {"--chain", work / "c.json", "--set", "gain=0dB"}, 2, "--chain gives"},
      {"--save-chain over the input", {"--save-chain", work / "in.wav"}, 2, "--save-chain"},
  };
  const std::string original = readText(work / "in.wav");
  for (const Case &c : cases) {
    CAPTURE(c.name);
    std::vector<std::string> args = {"render", "QERN", work / "in.wav", "-o", work / "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each case adds its arguments to one base command that renders QERN into out.wav.
    const Run run = work.tool(args);
    CHECK(run.status == c.status);
    CHECK_MESSAGE(has(run.err, c.error), run.err);
    CHECK_FALSE(fs::exists(work / "out.wav"));
  }
  // Even the case that names in.wav for --save-chain must leave the input unchanged.
  CHECK(readText(work / "in.wav") == original);
}

namespace {

// One channel of a sine at `hertz` with peak `level`. Its phase is computed from the frame index
// over `rate`, so files at different rates hold the same tone.
AudioData sine(int64_t frames, double rate, double level, double hertz) {
  AudioData audio;
  audio.sampleRate = rate;
  std::vector<float> samples(static_cast<std::size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    samples[i] = static_cast<float>(
        level * std::sin(2.0 * 3.14159265358979 * hertz * static_cast<double>(i) / rate));
  }
  audio.channels.push_back(std::move(samples));
  return audio;
}

// Root of the mean of the squared samples. For a sine of level 0.06 this is about 0.0424, which is
// why the quiet render is expected to exceed 0.03.
double rms(const std::vector<float> &samples) {
  double sum = 0.0;
  for (float s : samples) {
    sum += static_cast<double>(s) * s;
  }
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

} // namespace

TEST_CASE("--sidechain keys a compressor from another file; without it the summary says what "
          "the key input gets") {
  const char *compressor = "/usr/lib/vst/ZamComp-vst.so";
  if (!fs::exists(compressor)) {
    MESSAGE("skipped: " << compressor << " is not installed (apt-get install zam-plugins)");
    return;
  }
  Work work("sidechain");
  // A quiet file below the threshold, and a loud key at another rate.
  writeAudio(work / "quiet.wav", sine(44100, 44100.0, 0.06, 300.0));
  writeAudio(work / "key.wav", sine(48000, 48000.0, 0.9, 100.0));
  const std::vector<std::string> settings = {"--set",    "threshold=-20dB", "--set",
                                             "ratio=10", "--set",           "sidechain=1"};
  std::vector<std::string> plain = {"render", compressor, work / "quiet.wav", "-o",
                                    work / "plain.wav"};
  plain.insert(plain.end(), settings.begin(), settings.end());
  // Without --sidechain, the summary says the key input takes channel 1, the quiet file itself.
  // That stays below the threshold, so little is compressed.
  const Run unkeyed = work.tool(plain, "", true);
  REQUIRE_MESSAGE(unkeyed.status == 0, describe(unkeyed));
  CHECK(has(unkeyed.out, "ZamComp takes 2 inputs for 1 output; those past the main ones are "
                         "often a sidechain (key): input 2 from channel 1"));

  std::vector<std::string> keyed = {
      "render",           compressor,    work / "quiet.wav", "-o",
      work / "keyed.wav", "--sidechain", work / "key.wav",   "--json"};
  keyed.insert(keyed.end(), settings.begin(), settings.end());
  const Run run = work.tool(keyed, "", true);
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  const auto json = nlohmann::json::parse(run.out);
  // The key file is mono, so one sidechain channel feeds input 2.
  CHECK(json["sidechainChannels"] == 1);
  CHECK(json["channels"][0] == "sidechain " + work / "key.wav" +
                                   " (1 channel): input 2 from "
                                   "channel 1");
  const double quiet = rms(readAudio(work / "plain.wav").channels[0]);
  const double pressed = rms(readAudio(work / "keyed.wav").channels[0]);
  CAPTURE(quiet);
  CAPTURE(pressed);
  CHECK(quiet > 0.03);
  // The same quiet input comes out much lower only because the loud key drove the compressor.
  CHECK(pressed < quiet / 3.0); // more than 10 dB down, keyed from the loud file
}

// Each case builds a render command ending in -o out.wav. Only passing "-" as the key is refused
// as an argument mistake, with status 2; the others fail with status 1.
TEST_CASE("--sidechain mistakes: refused with a reason, nothing written") {
  Work work("sidechain-usage");
  writeAudio(work / "in.wav", swell(4000));
  writeAudio(work / "key.wav", swell(4000));
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *error;
  };
  const Case cases[] = {
      {"a plug-in with no input past its main ones",
       {"QERN", work / "in.wav", "--sidechain", work / "key.wav"},
       1,
       "--sidechain: Wendaro takes 2 inputs for its 2 outputs: none is left"},
      {"no input to play alongside",
       {"QERN", "--length", "1", "--sidechain", work / "key.wav"},
       1,
       "--sidechain plays alongside an INPUT file"},
      {"a key that is not there",
       {"QERN", work / "in.wav", "--sidechain", work / "none.wav"},
       1,
       "--sidechain: "},
      {"standard input", {"QERN", work / "in.wav", "--sidechain", "-"}, 2, "--sidechain names"},
  };
  for (const Case &c : cases) {
    CAPTURE(c.name);
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", work / "out.wav"});
    const Run run = work.tool(args);
    CHECK(run.status == c.status);
    CHECK_MESSAGE(has(run.err, c.error), run.err);
    // Every case must fail before the output file is created.
    CHECK_FALSE(fs::exists(work / "out.wav"));
  }
}
