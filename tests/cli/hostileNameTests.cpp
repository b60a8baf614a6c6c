// Hostile names: file names and plug-in texts that mean something to a
// shell, to gnuplot or to a terminal. Whatever they hold, no command runs
// (a command in them would leave a file named "M"), every file is written
// under the name given or the render fails with one line, and nothing
// temporary is left behind.
#include "PluginFixture.h"
#include "ToolRun.h"
#include "audio/AudioFile.h"
#include "files/FileNames.h"
#include "fixtures/hostileTexts.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using toolrun::describe;
using toolrun::pluginPath;
using toolrun::Run;
using toolrun::Work;

namespace {

// Every file named "M" anywhere under the folder.
bool markerUnder(const fs::path &folder) {
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == "M") {
      return true;
    }
  }
  return false;
}

// A test's folder: the tool runs inside files/, its temporary folder is
// tmp/ beside it.
struct HostileWork : Work {
  explicit HostileWork(const std::string &name) : Work(name) {
    fs::create_directories(root / "tmp");
    folder = files;
    environment = {"TMPDIR=" + (root / "tmp").string()};
  }
  void writeInput(const std::string &name, int channels) const {
    plughost::AudioData audio;
    audio.sampleRate = 44100.0;
    audio.channels.assign(channels, std::vector<float>(6000));
    for (auto &channel : audio.channels) {
      for (std::size_t i = 0; i < channel.size(); ++i) {
        channel[i] = static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(i)) *
                                        std::sin(0.0007 * static_cast<double>(i)));
      }
    }
    std::string error;
    const std::string path = (files / name).string();
    REQUIRE_MESSAGE(
        plughost::writeAudioFile(path, path, audio, plughost::SampleFormat::Float32, error), error);
  }
  void checkClean() const {
    CHECK_FALSE(markerUnder(root));
    CHECK(fs::is_empty(root / "tmp"));
  }
};

// Standard output as a person reads it: no control character but the line
// ends, and no byte sequence that is not UTF-8.
bool readableText(const std::string &text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) {
      return false;
    }
    if (c >= 0x80) {
      const std::size_t n = plughost::utf8Length(text, i);
      if (n == 0) {
        return false;
      }
      i += n - 1;
    }
  }
  return true;
}

const std::string kLongName = std::string(251, 'n') + ".wav"; // 255 bytes, the usual limit

} // namespace

TEST_CASE("hostile file names: written under the names given, no command run") {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto &h : hostile::kTexts) {
    names.emplace_back(h.what, h.text);
  }
  names.emplace_back("255 bytes", kLongName.substr(0, 251));
  const std::string qern = pluginPath(QERN_LIBRARY);
  for (const auto &[what, name] : names) {
    CAPTURE(what);
    HostileWork work("hostile-files");
    const std::string in = name + ".wav";
    work.writeInput(in, 2);
    const bool longName = what == "255 bytes";
    // Every option that takes a path, each name used as it is, relative to
    // the folder the tool runs in (so a name may start with '-').
    const std::string out = longName ? kLongName.substr(0, 247) + "-out" : name + "-out";
    const std::string csv = longName ? kLongName.substr(0, 251) + ".csv" : name + ".csv";
    const std::string mid = longName ? kLongName.substr(0, 251) + ".mid" : name + ".mid";
    const std::string png = longName ? kLongName.substr(0, 251) + ".png" : name + ".png";
    const Run run = work.tool({"render", qern, "--output=" + out + ".wav", "--csv", csv, "--midi",
                               mid, "--plot", png, "--", in});
    CHECK_MESSAGE(run.status == 0, describe(run));
    CHECK(work.listing() == std::set<std::string>{in, out + ".wav", csv, mid, png});
    CHECK(readableText(run.out));
    work.checkClean();

    // One file per output, through the router's eight.
    const Run split = work.tool({"render", "-q", pluginPath(GAIN_LIBRARY), "--split",
                                 "--output=" + name + ".wav", "--", in});
    if (longName) {
      // out-1.wav would be longer than the file system allows.
      CHECK(split.status == 1);
      CHECK(std::count(split.err.begin(), split.err.end(), '\n') == 1);
      CHECK(work.listing() == std::set<std::string>{in, out + ".wav", csv, mid, png});
    } else {
      // GAIN takes one input: the file's two channels are mixed down.
      CHECK_MESSAGE(split.status == 0, describe(split));
      for (int n = 1; n <= 8; ++n) {
        CHECK(fs::is_regular_file(work.files / (name + "-" + std::to_string(n) + ".wav")));
      }
      work.writeInput("mono.wav", 1);
      const Run mono = work.tool({"render", "-q", pluginPath(GAIN_LIBRARY), "--split",
                                  "--output=" + name + ".wav", "--", "mono.wav"});
      CHECK_MESSAGE(mono.status == 0, describe(mono));
      for (int n = 1; n <= 8; ++n) {
        CHECK(fs::is_regular_file(work.files / (name + "-" + std::to_string(n) + ".wav")));
      }
    }
    work.checkClean();

    // A failure names the file on one line.
    const Run missing = work.tool({"render", qern, "--output=x.wav", "--", name + "-missing.wav"});
    CHECK(missing.status == 1);
    CHECK(std::count(missing.err.begin(), missing.err.end(), '\n') == 1);
    CHECK(readableText(missing.err));
    work.checkClean();

    // A batch: each name reaches the child process whole and comes back in
    // the report, whose JSON stays valid.
    fs::create_directories(work.files / "batch");
    const Run batch = work.tool(
        {"render", qern, "--out-dir", "batch", "--json", "--", in, name + "-missing.wav"});
    CHECK(batch.status == 1);
    CHECK(fs::is_regular_file(work.files / "batch" / in));
    { std::ofstream(work.root / "batch.json", std::ios::binary) << batch.out; }
    const Run parsed = work.run("/usr/bin/python3", {"-c",
                                                     "import json,sys; d=json.load(open(sys.argv["
                                                     "1],encoding='utf-8')); print(d['rendered'], "
                                                     "d['failed'])",
                                                     (work.root / "batch.json").string()});
    CHECK_MESSAGE(parsed.out == "1 1\n", describe(parsed));
    work.checkClean();
  }
}

TEST_CASE("hostile plug-in texts: shown on one line, valid JSON, plotted without running") {
  int index = 0;
  std::size_t plainLines = 0;
  for (const auto &h : hostile::kTexts) {
    const std::string what = h.what;
    CAPTURE(what);
    HostileWork work("hostile-texts");
    work.environment.push_back("HOSTILE_TEXT=" + std::to_string(index++));
    work.writeInput("in.wav", 2);

    const Run info = work.tool({"info", HOSTILE_LIBRARY});
    REQUIRE_MESSAGE(info.status == 0, describe(info));
    CHECK(readableText(info.out));
    const std::size_t lines = std::count(info.out.begin(), info.out.end(), '\n');
    if (plainLines == 0) {
      plainLines = lines; // the first text is a plain one
    }
    CHECK(lines == plainLines);

    const Run json = work.tool({"info", HOSTILE_LIBRARY, "--json"});
    REQUIRE(json.status == 0);
    { std::ofstream(work.root / "info.json", std::ios::binary) << json.out; }
    // Python reads it back; the names are the plug-in's (bytes that are not
    // UTF-8 read as Latin-1).
    const Run parsed =
        work.run("/usr/bin/python3",
                 {"-c",
                  "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                  "print(d['effectName'].encode('utf-8').hex(), d['parameters'][0]['name'].encode("
                  "'utf-8').hex(), d['programs'][1]['name'].encode('utf-8').hex())",
                  (work.root / "info.json").string()});
    REQUIRE_MESSAGE(parsed.status == 0, describe(parsed));
    std::string expected;
    for (unsigned char c : h.text) {
      char hex[8];
      if (c < 0x80) { // every text of the table is ASCII but for bytes that are not UTF-8
        std::snprintf(hex, sizeof hex, "%02x", c);
      } else {
        std::snprintf(hex, sizeof hex, "%02x%02x", 0xC0 | (c >> 6), 0x80 | (c & 0x3F));
      }
      expected += hex;
    }
    CHECK(parsed.out == expected + " " + expected + " " + expected + "\n");

    // The effect name goes into the plot's title and the MIDI file's track
    // name; the parameter is set by its hostile name.
    const Run render =
        work.tool({"render", HOSTILE_LIBRARY, "in.wav", "-o", "out.wav", "--csv", "t.csv", "--midi",
                   "t.mid", "--plot", "t.png", "--set", h.text + "=raw:0.5"});
    CHECK_MESSAGE(render.status == 0, describe(render));
    CHECK(readableText(render.out));
    CHECK(std::count(render.out.begin(), render.out.end(), '\n') ==
          6); // the summary's six lines, whatever the texts
    CHECK(work.listing() == std::set<std::string>{"in.wav", "out.wav", "t.csv", "t.mid", "t.png"});
    work.checkClean();
  }
}

TEST_CASE("where plug-ins are found: plug-in folders and beside the tool, never the current "
          "folder") {
  HostileWork work("plugin-lookup");
  fs::copy_file(PROBE_LIBRARY, work.files / "probe.so");
  work.environment.push_back("VST_PATH=");
  work.environment.push_back("LXVST_PATH=");
  const Run bare = work.tool({"info", "probe.so"});
  CHECK(bare.status == 1);
  CHECK(bare.err == "plughost: error: cannot load plug-in 'probe.so': no library of that name in "
                    "the plug-in folders or beside plughost (a file in the current folder is "
                    "loaded only when named as a path: ./probe.so)\n");
  const Run path = work.tool({"info", "./probe.so"});
  CHECK_MESSAGE(path.status == 0, describe(path));
  CHECK(path.out.find("Effect name     Probe\n") != std::string::npos);

  // A folder of VST_PATH or LXVST_PATH is searched with its subfolders, in
  // that order, before the tool's own folder.
  const fs::path first = work.root / "first", second = work.root / "second";
  fs::create_directories(first / "deep" / "er");
  fs::create_directories(second);
  fs::copy_file(PROBE_LIBRARY, first / "deep" / "er" / "found.so");
  fs::copy_file(HOSTILE_LIBRARY, second / "found.so");
  fs::copy_file(HOSTILE_LIBRARY, second / "QERN.so");
  struct Case {
    std::string vstPath, lxvstPath, name, effectName;
  };
  const Case cases[] = {
      {first.string(), "", "found", "Probe"},
      {first.string() + ":" + second.string(), "", "found.so", "Probe"},
      {second.string() + ":" + first.string(), "", "found", "Plain name"},
      {"", second.string(), "found", "Plain name"},
      {first.string(), second.string(), "found", "Probe"},
      {"", second.string(), "QERN", "Plain name"},
      {first.string(), "", "QERN", "Wendaro"}, // beside the tool
  };
  for (const auto &c : cases) {
    CAPTURE(c.vstPath);
    CAPTURE(c.lxvstPath);
    CAPTURE(c.name);
    work.environment = {"TMPDIR=" + (work.root / "tmp").string(), "VST_PATH=" + c.vstPath,
                        "LXVST_PATH=" + c.lxvstPath};
    const Run found = work.tool({"info", c.name});
    REQUIRE_MESSAGE(found.status == 0, describe(found));
    CHECK(found.out.find("Effect name     " + c.effectName + "\n") != std::string::npos);
  }

  // A folder named as a plug-in says what it is.
  fs::create_directories(work.files / "Thing.vst3");
  const Run bundle = work.tool({"info", "./Thing.vst3"});
  CHECK(bundle.status == 1);
  CHECK(bundle.err.find("it is a folder, not a library") != std::string::npos);
}
