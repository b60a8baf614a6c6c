// The engine's public API, through the real QERN, GAIN and TRIM libraries
// beside this program, and the plughost program for validation and scans.
#include "plughost/Automation.h"
#include "plughost/ChannelMap.h"
#include "plughost/Error.h"
#include "plughost/Info.h"
#include "plughost/Plugin.h"
#include "plughost/Render.h"
#include "plughost/Scan.h"
#include "plughost/Validate.h"

#include <doctest/doctest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using plughost::Error;
using plughost::MidiEvent;
using plughost::ParameterChange;
using plughost::Plugin;

namespace {

// The folder the test plug-ins and plughost were built into.
fs::path binFolder() { return fs::path(plughost::findPlugin(QERN_LIBRARY)).parent_path(); }

// Path of the plughost program in the folder the test plug-ins were built into. Validation and
// scan options take it as their program, so those calls can probe libraries through it.
std::string toolProgram() { return (binFolder() / PLUGHOST_NAME).string(); }

// Each test gets its own folder under TEST_WORK_DIR, emptied first. Without the remove_all, files
// left by an earlier run would stay: fs::copy_file refuses an existing destination, and a scan
// would list the stale files.
fs::path freshFolder(const std::string &name) {
  const fs::path folder = fs::path(TEST_WORK_DIR) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// What the call throws, or "" when it throws nothing.
template <typename Call> std::string errorOf(Call call) {
  // Only plughost::Error is caught. Any other exception leaves the test case and fails it, so the
  // wrong exception type can never satisfy a check on the message. A call that succeeds yields "",
  // which contains() never matches against a non-empty reason.
  try {
    call();
  } catch (const Error &e) {
    return e.what();
  }
  return std::string();
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// A stereo block of `frames` frames, every sample `value`.
struct Stereo {
  // The two channels are kept separately so tests can compare each one with a whole vector of
  // expected samples.
  std::vector<float> left, right;
  // These pointers are taken once, in the constructor. They stay valid only while left and right
  // are neither resized nor moved.
  float *channels[2];
  Stereo(int frames, float value) : left(frames, value), right(frames, value) {
    channels[0] = left.data();
    channels[1] = right.data();
  }
};

} // namespace

// Opening by bare name and opening by the resolved path must reach the same file. fs::equivalent
// is used because the two path strings may be spelled differently.
TEST_CASE("a plug-in is opened by bare name and by path, and says what it is") {
  const std::string path = plughost::findPlugin("QERN");
  CHECK(fs::path(path).filename() == QERN_LIBRARY);
  for (const std::string &given : {std::string("QERN"), path}) {
    CAPTURE(given);
    // The sample rate 48000 and block size 256 passed here are read back further down, unchanged.
    const Plugin qern = Plugin::open(given, 48000, 256);
    CHECK(fs::equivalent(qern.path(), path));
    // The plug-in reports a name, product and id of its own, different from its library file name
    // QERN.
    CHECK(qern.name() == "Wendaro");
    CHECK(qern.vendor() == "QERN");
    CHECK(qern.product() == "Ostrevin");
    CHECK(qern.uniqueId() == "QER2");
    CHECK(qern.version() == 1);
    CHECK(qern.inputs() == 2);
    CHECK(qern.outputs() == 2);
    CHECK_FALSE(qern.isInstrument());
    CHECK(qern.acceptsMidi());
    CHECK(qern.latency() == 0);
    CHECK(qern.sampleRate() == 48000);
    CHECK(qern.blockSize() == 256);
    CHECK(qern.programCount() == 16);
    CHECK(qern.programName(3) == "Init 4");
  }
  // This open passes no rate or block size, so only the identity calls are checked. TRIM takes no
  // MIDI, unlike QERN.
  const Plugin trim = Plugin::open(TRIM_LIBRARY);
  CHECK(trim.name() == "Trim");
  CHECK_FALSE(trim.acceptsMidi());
  CHECK(trim.programName(0) == "Default");
}

TEST_CASE("a moved plug-in keeps its instance; the moved-from one refuses") {
  Plugin first = Plugin::open("TRIM");
  // A raw value is set before the move, so the check after it shows the moved-to object drives the
  // same instance.
  first.setRaw(0, 0.25f);
  Plugin second = std::move(first);
  CHECK(second.raw(0) == 0.25f);
  // Using the moved-from object throws an Error that mentions "moved from"; it is not undefined
  // behaviour. The (void) discards the name, which is not needed.
  CHECK(contains(errorOf([&] { (void)first.name(); }), "moved from"));
}

// Three ways a library can be missing: a bare name that matches no file, a path to nothing, and a
// path that is a folder. Plugin::open and findPlugin must each give the same reason text.
TEST_CASE("plug-ins that cannot be found are refused with the tool's reasons") {
  const fs::path work = freshFolder("missing");
  struct Case {
    std::string given, reason;
  } cases[] = {
      {"NoSuchPlugin", "cannot load plug-in 'NoSuchPlugin': no library of that name in the "
                       "plug-in folders or beside plughost"},
      {(work / "absent.so").string(),
       "cannot load plug-in '" + (work / "absent.so").string() + "': no such file"},
      {work.string(), "cannot load plug-in '" + work.string() + "': it is a folder"},
  };
  // Each refusal is tried through both entry points, so the two stay in step.
  for (const auto &c : cases) {
    CAPTURE(c.given);
    CHECK(contains(errorOf([&] { Plugin::open(c.given); }), c.reason));
    CHECK(contains(errorOf([&] { plughost::findPlugin(c.given); }), c.reason));
  }
  // A file that is no library: the loader's reason.
  std::ofstream(work / "junk.so") << "not a library";
  // This file carries the library suffix and is found, but it fails when loaded. The message is
  // the loader's reason, not a lookup reason.
  CHECK(contains(errorOf([&] { Plugin::open((work / "junk.so").string()); }),
                 "cannot load plug-in library"));
  // A sample rate of 10 and a block size of 0 are refused when the plug-in is opened.
  CHECK(contains(errorOf([] { Plugin::open("QERN", 10); }), "sample rate"));
  CHECK(contains(errorOf([] { Plugin::open("QERN", 44100, 0); }), "block size"));
}

// The library is copied into a subfolder under a new name. Finding it there shows that folders in
// VST_PATH are searched below their top level, and by file name: the copy still opens as Trim.
TEST_CASE("a bare name is looked up in the folders of VST_PATH") {
  const fs::path work = freshFolder("vstpath");
  fs::create_directories(work / "sub");
  const char *given = std::getenv("VST_PATH");
  // When VST_PATH is unset, the saved value is "". At the end it is set back as an empty variable
  // rather than removed.
  const std::string before = given != nullptr ? given : "";
  fs::copy_file(TRIM_LIBRARY,
                work / "sub" / ("Renamed" + fs::path(TRIM_LIBRARY).extension().string()));
#if defined(_WIN32)
  // Windows has no setenv, so _putenv_s is used there. Elsewhere setenv with overwrite 1 replaces
  // any value already set.
  _putenv_s("VST_PATH", work.string().c_str());
#else
  setenv("VST_PATH", work.string().c_str(), 1);
#endif
  // The folder set in VST_PATH comes first in the list of plug-in folders.
  CHECK(plughost::pluginFolders().front() == work.string());
  const std::string found = plughost::findPlugin("Renamed");
  CHECK(fs::path(found).parent_path() == work / "sub");
  CHECK(Plugin::open("Renamed").name() == "Trim");
#if defined(_WIN32)
  _putenv_s("VST_PATH", before.c_str());
#else
  setenv("VST_PATH", before.c_str(), 1);
#endif
}

// A folder path is passed as the program here. From work/bin the lookup reaches its sibling
// lib/vst, where the copy named Moved lies.
TEST_CASE("a bare name is looked up beside the plughost program named, not the running one") {
  const fs::path work = freshFolder("programfolder");
  fs::create_directories(work / "bin");
  fs::create_directories(work / "lib" / "vst");
  fs::copy_file(binFolder() / QERN_LIBRARY,
                work / "lib" / "vst" / ("Moved" + fs::path(QERN_LIBRARY).extension().string()));
  const std::string program = (work / "bin").string();
  CHECK(fs::path(plughost::findPlugin("Moved", program)).parent_path() == work / "lib" / "vst");
  // With no program named, the running program's folders are searched, and Moved is not there.
  CHECK(contains(errorOf([] { plughost::findPlugin("Moved"); }), "no library of that name"));
  // Once a program is named, the folders of the running program are no longer searched, so QERN is
  // not found from work/bin.
  CHECK(
      contains(errorOf([&] { plughost::findPlugin("QERN", program); }), "no library of that name"));
  // Named as the program, the build folder finds QERN beside it.
  CHECK(fs::equivalent(plughost::findPlugin("QERN", binFolder().string()),
                       binFolder() / QERN_LIBRARY));
}

TEST_CASE("a plug-in is found by the name it shows when a plughost program probes the libraries") {
  const std::string program = binFolder().string();
  // The plug-in's own name is matched with case and surrounding spaces ignored: " wendaro " finds
  // the library that shows Wendaro.
  CHECK(fs::equivalent(plughost::findPlugin(" wendaro ", program), binFolder() / QERN_LIBRARY));
  // A near miss that matches no shown name gets a suggestion of the closest shown name.
  CHECK(contains(errorOf([&] { plughost::findPlugin("Wendarro", program); }),
                 "and no plug-in there shows that name; did you mean 'Wendaro'?"));
  // This test program is no plughost: with none named, file names only.
  const std::string fileNamesOnly = "cannot load plug-in 'Wendaro': no library of that name in the "
                                    "plug-in folders or beside plughost";
  // The whole message must equal the file-name-only text, so no name probing or suggestion is
  // added when no program is named.
  CHECK(errorOf([] { plughost::findPlugin("Wendaro"); }) == fileNamesOnly);
  CHECK(errorOf([] { Plugin::open("Wendaro"); }) == fileNamesOnly);
}

TEST_CASE("parameters are found by name or index and set by display text or raw value") {
  Plugin qern = Plugin::open("QERN");
  CHECK(qern.parameterCount() == 2);
  // A digit string is taken as an index, so "1" reaches Gain without any name matching.
  CHECK(qern.findParameter("gain") == 1); // " Gain": case and spaces aside
  CHECK(qern.findParameter(" Controler ") == 0);
  CHECK(qern.findParameter("1") == 1);
  // An unknown name lists every known parameter name. An out-of-range index gives the valid range,
  // 0 to count − 1.
  CHECK(errorOf([&] { qern.findParameter("volume"); }) ==
        "unknown parameter 'volume' (known: Controler, Gain)");
  CHECK(errorOf([&] { qern.findParameter("7"); }) ==
        "unknown parameter index 7 (the plug-in has 2 parameters, 0 to 1)");

  const plughost::ParameterInfo gain = qern.parameter(1);
  CHECK(gain.index == 1);
  CHECK(gain.name == "Gain");
  CHECK(gain.label == "dB");
  // Gain's raw value as opened is 1.0. The refusal checks below rely on this starting value.
  CHECK(gain.raw == 1.0f);

  // Parameter 0 shows named steps, and setDisplay matches "volume" to the step "Volume". The raw
  // value lands where 127 × raw lies from 7 up to, but not including, 8.
  qern.setDisplay(0, "volume"); // a named step, case aside
  CHECK(qern.display(0) == "Volume");
  CHECK(qern.raw(0) * 127.0f >= 7.0f);
  CHECK(qern.raw(0) * 127.0f < 8.0f);
  // The "raw:" prefix sets the raw value directly instead of parsing display text.
  qern.setDisplay(1, "raw:0.25");
  CHECK(qern.raw(1) == 0.25f);

  Plugin trim = Plugin::open("TRIM");
  // TRIM's level factor is 2 × raw (raw 0.5 gives factor 1). −20 dB is the factor 10^(−20/20) =
  // 0.1, so raw 0.1 / 2 = 0.05.
  trim.setDisplay(0, "-20 dB");
  CHECK(trim.raw(0) == doctest::Approx(0.05f).epsilon(1e-3));
  // rfind with position 0 is a starts-with test, so any digits after "-20.0" are accepted.
  CHECK(trim.display(0).rfind("-20.0", 0) == 0);

  // Refusals leave the value as it was.
  struct Case {
    int index;
    std::string text, error;
  } refused[] = {
      {1, "raw:2", "'raw:2': a raw value is a number from 0 to 1 (raw:0.25)"},
      {1, "loud", "'loud' is not a value this parameter shows"},
      {0, "Wah", "'Wah' is not a value this parameter shows"},
  };
  // The raw value is read before each refused call and compared after it, so a refusal must leave
  // no partial change. "raw:2" is above the 0 to 1 range, "loud" is no display of Gain, and "Wah"
  // is no named step of parameter 0.
  for (const auto &c : refused) {
    CAPTURE(c.text);
    const float before = qern.raw(c.index);
    CHECK(contains(errorOf([&] { qern.setDisplay(c.index, c.text); }), c.error));
    CHECK(qern.raw(c.index) == before);
  }
  // setRaw checks both the range and the index. display() refuses a negative index as well.
  CHECK(contains(errorOf([&] { qern.setRaw(1, 1.5f); }), "from 0 to 1"));
  CHECK(contains(errorOf([&] { qern.setRaw(2, 0.5f); }), "unknown parameter index 2"));
  CHECK(contains(errorOf([&] { (void)qern.display(-1); }), "unknown parameter index -1"));
}

TEST_CASE("programs are selected by index") {
  Plugin qern = Plugin::open("QERN");
  qern.setProgram(5);
  CHECK(qern.program() == 5);
  // Reading another program's name leaves the current program at 5.
  CHECK(qern.programName(2) == "Init 3");
  CHECK(qern.program() == 5);
  // With 16 programs the valid indexes are 0 to 15, so 16 is refused with that range in the
  // message.
  CHECK(errorOf([&] { qern.setProgram(16); }) == "program 16: Wendaro has 16 programs, 0 to 15");
}

TEST_CASE("QERN passes its input through and sends its level as control changes") {
  Plugin qern = Plugin::open("QERN", 44100, 512);
  // |L| + |R| = 0.02 a frame: level 127 × 7 × 0.02 = 17.78, sent as 17.
  const Stereo quiet(512, 0.01f), louder(512, 0.02f);
  // The output starts filled with 9.0, so any frame QERN failed to write would show up in the
  // comparison.
  Stereo out(512, 9.0f);
  std::vector<MidiEvent> midi;
  // Events are appended to midi and the vector is never cleared, so later size checks count events
  // across calls.
  qern.process(quiet.channels, out.channels, 512, {}, &midi);
  CHECK(out.left == quiet.left);
  CHECK(out.right == quiet.right);
  REQUIRE(midi.size() == 1);
  // The control change is stamped at the last frame of the block, 511 of 512. 0xB0 is a MIDI
  // control change on channel 1.
  CHECK(midi[0].frame == 511);
  CHECK(midi[0].bytes[0] == 0xB0);
  CHECK(midi[0].bytes[1] == 74); // the default controller, Cut-off
  CHECK(midi[0].bytes[2] == 17);

  // The level is unchanged at 17, so no new event is sent.
  qern.process(quiet.channels, out.channels, 512, {}, &midi); // the same level: nothing sent
  CHECK(midi.size() == 1);
  // Here |L| + |R| is 0.04, so 127 × 7 × 0.04 = 35.56, sent as 35. Its frame is 99, the last of
  // this 100-frame block.
  qern.process(louder.channels, out.channels, 100, {}, &midi); // a short block
  REQUIRE(midi.size() == 2);
  CHECK(midi[1].frame == 99);
  CHECK(midi[1].bytes[2] == 35);

  // MIDI in is taken (QERN sends nothing back for it).
  const std::vector<MidiEvent> notes{{0, {0x90, 60, 100}}, {10, {0x80, 60, 0}}};
  // The note-on (0x90) and note-off (0x80) add nothing. The input is also at the level already
  // sent, 35, so no control change follows either.
  qern.process(louder.channels, out.channels, 512, notes, &midi);
  CHECK(midi.size() == 2);

  // After reset the quiet block's level, 17, differs from the last one sent, 35, so one new event
  // is expected.
  qern.reset(); // suspended and resumed: processing goes on
  qern.process(quiet.channels, out.channels, 512, {}, &midi);
  REQUIRE(midi.size() == 3);
  CHECK(midi[2].bytes[2] == 17);
}

// GAIN's output depends on the song position, so repeated play() runs compare whole renders to
// tell whether the clock restarted.
TEST_CASE("rewound, GAIN's clock plays from the song's start again") {
  // GAIN's envelope restarts on the ticks of the song position: the same
  // input from another position comes out otherwise.
  Plugin gain = Plugin::open("GAIN", 44100, 512);
  REQUIRE(gain.inputs() == 1);
  std::vector<float> in(512, 0.5f);
  const float *inputs[] = {in.data()};
  const auto play = [&] {
    // One output vector is made per output the plug-in reports. Only the input count is fixed, at
    // 1.
    std::vector<std::vector<float>> out(static_cast<std::size_t>(gain.outputs()),
                                        std::vector<float>(512));
    std::vector<float *> outputs;
    for (auto &channel : out) {
      outputs.push_back(channel.data());
    }
    // Every output channel of all 40 blocks is collected (40 × 512 = 20480 frames), so a
    // difference anywhere in the render fails the comparison.
    std::vector<std::vector<float>> played;
    for (int block = 0; block < 40; ++block) {
      gain.process(inputs, outputs.data(), 512);
      played.insert(played.end(), out.begin(), out.end());
    }
    return played;
  };
  const auto first = play();
  // A reset alone keeps the song position running on from the first play, so the same input comes
  // out differently.
  gain.reset();
  CHECK(play() != first);
  gain.reset();
  // Reset together with rewind returns the clock to the song's start, so the render matches the
  // first one exactly.
  gain.rewind();
  CHECK(play() == first);

  // Another tempo or start beat moves the ticks; values out of range are
  // refused and change nothing.
  for (const auto &[tempo, startBeat] : {std::pair{90.0, 0.0}, std::pair{120.0, 0.5}}) {
    // Each transport is set, then reset and rewound, so only the tempo or start beat differs from
    // the first play.
    gain.setTransport(tempo, startBeat);
    gain.reset();
    gain.rewind();
    CHECK(play() != first);
  }
  // Tempos 3.9 and 1000 are out of range, and NaN and an infinite start beat are not finite. Each
  // is refused, and the transport stays at the last accepted one, 120 and 0.5.
  const double nan = std::nan(""), infinity = HUGE_VAL;
  for (const auto &[tempo, startBeat] : {std::pair{3.9, 0.0}, std::pair{1000.0, 0.0},
                                         std::pair{nan, 0.0}, std::pair{120.0, infinity}}) {
    CHECK_THROWS_AS(gain.setTransport(tempo, startBeat), Error);
    CHECK((gain.tempo() == 120.0 && gain.startBeat() == 0.5));
  }
  // Tempo 120 from beat 0 reproduces the first render, so it matches the transport GAIN was opened
  // with.
  gain.setTransport(120, 0);
  gain.reset();
  gain.rewind();
  CHECK(play() == first);
}

TEST_CASE("a parameter change takes effect at its frame") {
  // TRIM's level: raw 0.5 is the factor 1, raw 0.25 the factor 0.5.
  struct Case {
    const char *what;
    std::vector<ParameterChange> changes;
    // Each ParameterChange is {frame, parameter index, raw value}.
    int from;     // the first frame at the new level
    float before; // the factor before it, and after it
    float after;
  } cases[] = {
      {"at the first frame", {{0, 0, 0.25f}}, 0, 1.0f, 0.5f},
      {"at the second frame", {{1, 0, 0.25f}}, 1, 1.0f, 0.5f},
      {"mid-block", {{300, 0, 0.25f}}, 300, 1.0f, 0.5f},
      {"at the last frame", {{511, 0, 0.25f}}, 511, 1.0f, 0.5f},
      {"two at one frame: the later wins", {{200, 0, 0.1f}, {200, 0, 0.25f}}, 200, 1.0f, 0.5f},
      {"one back again later", {{100, 0, 0.25f}, {400, 0, 0.5f}}, 100, 1.0f, 0.5f},
  };
  for (const auto &c : cases) {
    CAPTURE(c.what);
    // A fresh TRIM for each case starts the level at raw 0.5, factor 1.
    Plugin trim = Plugin::open("TRIM", 44100, 512);
    const Stereo in(512, 0.5f);
    Stereo out(512, 0.0f);
    trim.process(in.channels, out.channels, 512, {}, nullptr, c.changes);
    // Only a second change at a later frame than from brings the level back. In "one back again
    // later", frames 100 to 399 are at 0.5 and the rest at 1.0. Two changes at the same frame
    // leave back at 512.
    const int back =
        c.changes.size() == 2 && c.changes[1].frame > c.from ? c.changes[1].frame : 512;
    for (int i = 0; i < 512; ++i) {
      const float factor = i < c.from || i >= back ? c.before : c.after;
      // Exact comparison works because 0.5 × 1.0 and 0.5 × 0.5 are exact in float.
      if (out.left[i] != 0.5f * factor || out.right[i] != 0.5f * factor) {
        FAIL_CHECK("frame " << i << ": " << out.left[i] << " " << out.right[i]);
        // Only the first wrong frame is reported, instead of up to 512 failures.
        break;
      }
    }
    // The last change stays in force after the block. For two changes at one frame, that is the
    // later one, 0.25.
    CHECK(trim.raw(0) == c.changes.back().raw);
  }

  // QERN measures each part: a control change at the end of each, the
  // second at the level of the new gain.
  Plugin qern = Plugin::open("QERN", 44100, 512);
  const Stereo in(512, 0.01f);
  Stereo out(512, 0.0f);
  std::vector<MidiEvent> midi;
  // A gain change at frame 200 splits the block into frames 0 to 199 and 200 to 511, and each part
  // is measured on its own.
  qern.process(in.channels, out.channels, 512, {}, &midi, {{200, 1, 0.5f}});
  REQUIRE(midi.size() == 2);
  // The first part's event sits at its last frame, 199, at the level measured before the change.
  CHECK(midi[0].frame == 199);
  CHECK(midi[0].bytes[2] == 17);
  CHECK(midi[1].frame == 511);
  CHECK(midi[1].bytes[2] == 8);
  // The audio still passes through unchanged. The new gain moves only the level that is sent.
  CHECK(out.left == in.left);
}

TEST_CASE("process refuses a misuse before the plug-in sees the block") {
  // A block size of 256 means blocks of 0 to 256 frames are allowed. The buffers hold 512 frames,
  // so an oversized block is refused by the check itself, not by a lack of memory.
  Plugin qern = Plugin::open("QERN", 44100, 256);
  Stereo in(512, 0.01f), out(512, 5.0f);
  std::vector<MidiEvent> midi;
  struct Case {
    const char *what;
    int frames;
    std::vector<MidiEvent> events;
    std::vector<ParameterChange> changes;
    std::string error;
  } cases[] = {
      {"a block longer than the block size",
       257,
       {},
       {},
       "a block of 257 frames: the plug-in was opened for blocks of 0 to 256 frames"},
      {"a negative length", -1, {}, {}, "a block of -1 frames"},
      {"an event past the block", 100, {{100, {0x90, 60, 1}}}, {}, "outside the block"},
      {"events out of order",
       100,
       {{50, {0x90, 60, 1}}, {10, {0x80, 60, 0}}},
       {},
       "in frame order"},
      {"a change past the block", 100, {}, {{100, 1, 0.5f}}, "outside the block"},
      {"changes out of order", 100, {}, {{50, 1, 0.5f}, {10, 1, 0.5f}}, "in frame order"},
      {"a change of no parameter", 100, {}, {{0, 2, 0.5f}}, "unknown parameter index 2"},
      {"a raw value out of range", 100, {}, {{0, 1, -0.5f}}, "from 0 to 1"},
  };
  // An event or change at frame 100 of a 100-frame block is outside it, since its frames run from
  // 0 to 99.
  for (const auto &c : cases) {
    CAPTURE(c.what);
    CHECK(contains(errorOf([&] {
                     qern.process(in.channels, out.channels, c.frames, c.events, &midi, c.changes);
                   }),
                   c.error));
  }
  // Inputs and outputs are numbered from 1 in these messages.
  CHECK(
      contains(errorOf([&] { qern.process(nullptr, out.channels, 10); }), "no buffer for input 1"));
  float *oneMissing[2] = {out.left.data(), nullptr};
  CHECK(contains(errorOf([&] { qern.process(in.channels, oneMissing, 10); }),
                 "no buffer for output 2"));
  // Nothing reached the plug-in: no output, no event, the gain unchanged.
  CHECK(out.left[0] == 5.0f);
  CHECK(midi.empty());
  CHECK(qern.raw(1) == 1.0f);
  // Zero frames is valid and writes nothing.
  qern.process(in.channels, out.channels, 0); // an empty block is allowed
  CHECK(out.left[0] == 5.0f);
}

TEST_CASE("validation of QERN passes, with the seed it was given") {
  plughost::ValidateOptions options;
  options.program = toolProgram();
  options.seed = 42; // the level as the tool's: 5
  // The level is not set in options, so 5 is what this run uses, as the report shows.
  const plughost::ValidateReport report = plughost::validatePlugin("QERN", options);
  CHECK(report.ok());
  CHECK(report.seed == 42);
  CHECK(report.level == 5);
  CHECK(fs::equivalent(report.path, plughost::findPlugin("QERN")));
  CHECK(report.failed == 0);
  REQUIRE(!report.tests.empty());
  int levelAbove = 0;
  for (const auto &test : report.tests) {
    CAPTURE(test.name);
    CHECK((test.status == plughost::TestStatus::Pass || test.status == plughost::TestStatus::Warn ||
           test.status == plughost::TestStatus::Skip));
    // None of these tests gives a repeat command.
    CHECK(test.repeat.empty());
    // No test above level 5 was run.
    levelAbove += test.level > 5 ? 1 : 0;
  }
  CHECK(levelAbove == 0);
  // Failed is 0 and every status is pass, warn or skip, so warnings must be counted among the
  // passed.
  CHECK(report.passed + report.skipped == static_cast<int>(report.tests.size()));
  int upToLevel5 = 0;
  for (const auto &test : plughost::validationTests()) {
    upToLevel5 += test.level <= 5 ? 1 : 0;
  }
  // The run holds exactly as many tests as the catalog has at level 5 or below, so none was
  // dropped.
  CHECK(static_cast<int>(report.tests.size()) == upToLevel5);

  // Only and skip choose the tests by name.
  options.only = "^record$";
  const plughost::ValidateReport one = plughost::validatePlugin("QERN", options);
  REQUIRE(one.tests.size() == 1);
  CHECK(one.tests[0].name == "record");
  CHECK(std::string(plughost::statusName(one.tests[0].status)) == "pass");
}

TEST_CASE("validation refuses bad options and a plug-in it cannot load") {
  plughost::ValidateOptions options;
  options.program = toolProgram();
  struct Case {
    const char *what;
    int level;
    std::string only;
    double timeout;
    std::string error;
  } cases[] = {
      {"level 0", 0, "", 30, "the level must be from 1 to 10"},
      {"level 11", 11, "", 30, "the level must be from 1 to 10"},
      {"no time", 5, "", 0, "the timeout must be a positive number of seconds"},
      {"a broken expression", 5, "(", 30, "--only"},
      {"no test chosen", 5, "^nothing$", 30, "no test's name matches"},
  };
  // One options object is reused, so every case sets all three fields it varies. The valid ranges
  // are levels 1 to 10 and a positive timeout. An unbalanced "(" is reported against --only.
  for (const auto &c : cases) {
    CAPTURE(c.what);
    options.level = c.level;
    options.only = c.only;
    options.timeout = c.timeout;
    CHECK(contains(errorOf([&] { plughost::validatePlugin("QERN", options); }), c.error));
  }
  // Options go back to their defaults, so the missing plug-in's error is not hidden by a bad
  // option refused first.
  options = plughost::ValidateOptions{};
  options.program = toolProgram();
  CHECK(contains(errorOf([&] { plughost::validatePlugin("NoSuchPlugin", options); }),
                 "cannot load plug-in 'NoSuchPlugin'"));
}

TEST_CASE("runValidation tells each test as it ends and answers a plug-in it cannot load") {
  plughost::ValidateOptions options;
  options.program = toolProgram();
  options.seed = 11;
  options.level = 1;
  int started = 0;
  std::vector<std::string> told;
  plughost::ValidateListener listener;
  // started is called once, before any test has run, and the report already carries the seed.
  listener.started = [&](const plughost::ValidateReport &r) {
    ++started;
    CHECK(r.tests.empty());
    CHECK(r.seed == 11);
  };
  listener.tested = [&](const plughost::ValidateReport &r, const plughost::TestOutcome &t) {
    // tested is called after the outcome has been appended, so t is the report's last test and the
    // counts already include it.
    CHECK(&t == &r.tests.back());
    CHECK(r.passed + r.failed + r.skipped == static_cast<int>(r.tests.size()));
    told.push_back(t.name);
  };
  const plughost::ValidateReport qern = plughost::runValidation("QERN", options, listener);
  CHECK(started == 1);
  REQUIRE(qern.loaded);
  REQUIRE(!told.empty());
  CHECK(told.size() == qern.tests.size());
  int aboveLevel1 = 0;
  // The index is bounded by both sizes, so if the earlier size check failed, the loop still reads
  // nothing past either vector.
  for (std::size_t i = 0; i < qern.tests.size() && i < told.size(); ++i) {
    CHECK(told[i] == qern.tests[i].name);
  }
  for (const auto &test : plughost::validationTests()) {
    aboveLevel1 += test.level > 1 ? 1 : 0;
  }
  // aboveLevel counts the catalog tests above level 1 that were not run.
  CHECK(qern.aboveLevel == aboveLevel1);
  CHECK(plughost::formatValidationStart(qern) ==
        "plughost validate " + qern.path + " (level 1, seed 11)\n");
  const std::string counts = std::to_string(qern.passed) + " passed, 0 failed";
  // With true the end text starts at the counts. With false a note on the tests above the level
  // comes first.
  CHECK(plughost::formatValidationEnd(qern, true).rfind(counts, 0) == 0);
  CHECK(plughost::formatValidationEnd(qern, false)
            .rfind("  (" + std::to_string(aboveLevel1) + " tests above level 1 not run)\n" + counts,
                   0) == 0);

  // A plug-in that is not there is an answer, not an exception.
  started = 0;
  told.clear();
  // A library that cannot be found gives a report with loaded false and the error in it; nothing
  // is thrown. started is still called once and tested never.
  const plughost::ValidateReport missing =
      plughost::runValidation("NoSuchPlugin", options, listener);
  CHECK(started == 1);
  CHECK(told.empty());
  CHECK_FALSE(missing.loaded);
  CHECK_FALSE(missing.ok());
  CHECK(missing.error.rfind("cannot load plug-in 'NoSuchPlugin': no library of that name", 0) == 0);
  CHECK(plughost::formatValidationEnd(missing, false) == "  " + missing.error + "\n");
  CHECK(plughost::validationExitStatus({qern}) == 0);
  // All loaded and passing gives exit status 0. One plug-in that cannot be loaded makes the whole
  // status 2.
  CHECK(plughost::validationExitStatus({qern, missing}) == 2);
  // The JSON carries the version text it was given, then the seed, level and exit status, in this
  // order and with this indentation.
  CHECK(contains(plughost::formatValidationJson({qern, missing}, "9.9"),
                 "\"version\": \"9.9\",\n  \"seed\": 11,\n  \"level\": 1,\n  \"exitStatus\": 2,"));
}

TEST_CASE("a test's lines in the text report, quiet or not") {
  // failed holds details, measurements and a repeat command. warned copies it without the repeat
  // and with a name longer than the column. passed also drops the details.
  plughost::TestOutcome failed;
  failed.name = "block-sizes";
  failed.status = plughost::TestStatus::Fail;
  failed.seconds = 0.25;
  failed.details = {"wrote past the block"};
  failed.measurements = {"sizes 1, 2"};
  failed.repeat = "plughost validate 'a\tb.so'";
  plughost::TestOutcome warned = failed;
  warned.name = "a-name-longer-than-fifteen";
  warned.status = plughost::TestStatus::Warn;
  warned.repeat.clear();
  plughost::TestOutcome passed = warned;
  passed.status = plughost::TestStatus::Pass;
  passed.details.clear();
  // The tab in the repeat path is shown as \t, with a note that the JSON keeps it as it is.
  const std::string repeatLine =
      "            repeat: plughost validate 'a\\tb.so' (the path holds control characters, "
      "shown here as escapes; the JSON report holds it as it is)\n";
  // Names are padded to 15 characters, then three spaces come before the time. A longer name is
  // not cut. Quiet drops the measurements line but keeps details and repeat, and a quiet pass
  // prints nothing.
  struct Case {
    const plughost::TestOutcome &test;
    bool quiet;
    std::string text;
  } cases[] = {
      {failed, false,
       "  fail      block-sizes       0.25 s\n            wrote past the block\n"
       "            (sizes 1, 2)\n" +
           repeatLine},
      {failed, true,
       "  fail      block-sizes       0.25 s\n            wrote past the block\n" + repeatLine},
      {warned, true,
       "  warn      a-name-longer-than-fifteen   0.25 s\n            wrote past the block\n"},
      {passed, false,
       "  pass      a-name-longer-than-fifteen   0.25 s\n            (sizes 1, 2)\n"},
      {passed, true, ""},
  };
  for (const auto &c : cases) {
    CAPTURE(c.test.name);
    CAPTURE(c.quiet);
    CHECK(plughost::formatTestOutcome(c.test, c.quiet) == c.text);
  }
}

TEST_CASE("the JSON report is written whole, or an error says why not") {
  const fs::path work = freshFolder("validation-json");
  const std::string file = (work / "report.json").string();
  // The file must hold exactly the text given.
  plughost::writeValidationJson(file, "{}\n");
  std::ifstream in(file);
  CHECK(std::string(std::istreambuf_iterator<char>(in), {}) == "{}\n");
  // The folder "no" does not exist, so the write fails with that prefix and the reason after it.
  CHECK(contains(
      errorOf([&] { plughost::writeValidationJson((work / "no" / "r.json").string(), "{}\n"); }),
      "cannot write the JSON report: "));
}

// Only files with the library suffix are scanned, so notes.txt gives no entry. The subfolder
// "more" is searched too. A broken library becomes an entry with an error; the scan does not
// throw.
TEST_CASE("a scan lists the plug-ins of a folder and the libraries that are none") {
  const fs::path work = freshFolder("scan");
  const std::string suffix = fs::path(QERN_LIBRARY).extension().string();
  fs::copy_file(binFolder() / QERN_LIBRARY, work / QERN_LIBRARY);
  fs::create_directories(work / "more");
  fs::copy_file(binFolder() / GAIN_LIBRARY, work / "more" / GAIN_LIBRARY);
  std::ofstream(work / ("Broken" + suffix)) << "not a library";
  std::ofstream(work / "notes.txt") << "not looked at";

  plughost::ScanOptions options;
  options.program = toolProgram();
  const auto entries = plughost::scan({work.string()}, options);
  // Three entries: the broken library, QERN, and GAIN from the subfolder.
  REQUIRE(entries.size() == 3);
  // In path order: Broken, QERN, then the subfolder's GAIN.
  CHECK(entries[0].path == (work / ("Broken" + suffix)).string());
  CHECK_FALSE(entries[0].ok());
  CHECK(contains(entries[0].error, "cannot load plug-in library"));
  CHECK(entries[1].path == (work / QERN_LIBRARY).string());
  REQUIRE(entries[1].ok());
  CHECK(entries[1].name == "Wendaro");
  CHECK(entries[1].vendor == "QERN");
  CHECK(entries[1].uniqueId == "QER2");
  CHECK(entries[1].inputs == 2);
  CHECK(entries[1].outputs == 2);
  CHECK_FALSE(entries[1].instrument);
  CHECK(entries[1].takesMidi);
  CHECK(entries[2].path == (work / "more" / GAIN_LIBRARY).string());
  REQUIRE(entries[2].ok());
  // GAIN names itself nowhere: the file's name stands in.
  CHECK(entries[2].name == fs::path(GAIN_LIBRARY).stem().string());
  // The id scanned for GAIN equals the id its opened instance shows.
  CHECK(entries[2].uniqueId == Plugin::open("GAIN").uniqueId());

  // Giving a file where a folder is expected fails the whole scan, unlike a broken library inside
  // a folder.
  CHECK(contains(errorOf([&] { plughost::scan({(work / "notes.txt").string()}, options); }),
                 "is not a folder"));
}

TEST_CASE("a file is rendered through a plug-in, all outputs or none") {
  const fs::path work = freshFolder("render");
  plughost::RenderOptions silence;
  silence.plugin = "TRIM";
  silence.output = (work / "silence.wav").string();
  silence.length = 0.5;
  silence.progress = false;
  const plughost::RenderResult made = plughost::render(silence);
  // 0.5 s at the default 44100 Hz is 22050 frames.
  CHECK(made.frames == 22050);
  CHECK(made.sampleRate == 44100.0);
  CHECK(made.files == std::vector<std::string>{silence.output});
  // The bound is 22050 frames × 2 channels × 4 bytes = 176400 bytes.
  CHECK(fs::file_size(silence.output) > 22050 * 2 * 4);

  // That file through TRIM at -6 dB, with the timeline beside it.
  plughost::RenderOptions trim;
  trim.plugin = "TRIM";
  trim.input = silence.output;
  trim.output = (work / "trimmed.flac").string();
  trim.csv = (work / "trimmed.csv").string();
  // The setting names the parameter and gives display text, so "level" is matched by name and "-6
  // dB" parsed as TRIM shows it.
  trim.settings = {"level=-6 dB"};
  trim.progress = false;
  const plughost::RenderResult result = plughost::render(trim);
  CHECK(result.frames == 22050);
  // The output named .flac comes out as FLAC, 24-bit.
  CHECK(result.outputType == "FLAC, 24-bit");
  REQUIRE(result.settings.size() == 1);
  CHECK(contains(result.settings[0].display, "-6"));
  CHECK(contains(plughost::renderSummary(trim, result), "parameter 0 Level = -6"));
  CHECK(contains(plughost::renderJson(trim, result), "\"frames\":22050"));
  CHECK(fs::exists(trim.csv));

  // A failure throws with the reason and writes nothing: an output that is
  // the input, an input that does not exist.
  plughost::RenderOptions over = trim;
  over.output = silence.output;
  over.csv = (work / "never.csv").string();
  CHECK(contains(errorOf([&] { plughost::render(over); }), "input"));
  // The missing input is named in the error, and neither output file is created.
  plughost::RenderOptions missing = trim;
  missing.input = (work / "missing.wav").string();
  missing.output = (work / "never.wav").string();
  missing.csv.clear();
  CHECK(contains(errorOf([&] { plughost::render(missing); }), "missing.wav"));
  CHECK(!fs::exists(work / "never.wav"));
  CHECK(!fs::exists(work / "never.csv"));
}

TEST_CASE("the channel map a render chooses, for any counts, and its --channels lists") {
  using plughost::ChannelMap;
  using plughost::mapChannels;
  // A source is a file channel index from 0, or one of these two markers for silence and mixdown.
  constexpr int S = ChannelMap::kSilence, M = ChannelMap::kMixdown;
  struct Case {
    int channels, inputs;
    std::vector<int> sources;
    const char *note; // a part of the one note, or null for none
  };
  const Case cases[] = {
      {2, 2, {0, 1}, nullptr},
      {1, 1, {0}, nullptr},
      {1, 2, {0, 0}, nullptr},
      {1, 4, {0, 0, S, S}, "mono file feeds inputs 1 and 2; inputs 3 to 4 get silence"},
      {3, 1, {M}, "3 channels mixed down to one"},
      {2, 4, {0, 1, S, S}, "inputs 3 to 4 get silence"},
      {3, 2, {0, 1}, "channel 3 of the file is left out"},
      // No audio, or nothing that takes it: silence, without a note.
      {0, 1, {S}, nullptr},
      {0, 2, {S, S}, nullptr},
      {1, 0, {}, nullptr},
      {3, 0, {}, nullptr},
      {0, 0, {}, nullptr},
  };
  for (const Case &c : cases) {
    CAPTURE(c.channels);
    CAPTURE(c.inputs);
    // Each case maps file channels onto plug-in inputs. One channel into four inputs feeds the
    // first two and silences the rest, giving {0, 0, S, S}.
    const ChannelMap map = mapChannels(c.channels, c.inputs);
    CHECK(map.sources == c.sources);
    if (c.note == nullptr) {
      CHECK(map.notes.empty());
    } else {
      REQUIRE(map.notes.size() == 1);
      CHECK(contains(map.notes[0], c.note));
    }
  }
  // A --channels list names one file channel per input, counting from 1, with 0 for silence.
  // "2,0,1" gives input 1 channel index 1, input 2 silence, and input 3 index 0.
  CHECK(mapChannels(2, 3, "2,0,1").sources == std::vector<int>{1, S, 0});
  // A list shorter than the inputs leaves the rest silent.
  CHECK(mapChannels(2, 3, "1").sources == std::vector<int>{0, S, S});
  // A channel the file lacks, a list longer than the inputs, text that is not a number, and a
  // negative count are each refused.
  CHECK(contains(errorOf([] { mapChannels(2, 2, "3"); }), "no channel 3"));
  CHECK(contains(errorOf([] { mapChannels(2, 1, "1,2"); }), "names 2 inputs"));
  CHECK(contains(errorOf([] { mapChannels(2, 2, "one"); }), "--channels one"));
  CHECK(contains(errorOf([] { mapChannels(-1, 2); }), "-1 into 2"));
  CHECK(contains(errorOf([] { mapChannels(2, -1); }), "2 into -1"));
}

TEST_CASE("an automation's value at a time: linear between points, held outside them") {
  // Two points share time 3.0, and the later one, 1.0, holds from 3.0 on. At 2.0 the value is
  // halfway from 0.2 to 0.6, so 0.4. At 2.5 it is three quarters of the way, so 0.5.
  const std::vector<plughost::AutomationPoint> points = {{1.0, 0.2f}, {3.0, 0.6f}, {3.0, 1.0f}};
  const std::pair<double, float> expected[] = {{0.0, 0.2f}, {1.0, 0.2f}, {2.0, 0.4f},
                                               {2.5, 0.5f}, {3.0, 1.0f}, {60.0, 1.0f}};
  for (const auto &[seconds, value] : expected) {
    CAPTURE(seconds);
    CHECK(plughost::automationValueAt(points, seconds) == doctest::Approx(value));
  }
  // A single point holds its value at every time. An empty list gives 0.
  CHECK(plughost::automationValueAt({{0.5, 0.7f}}, 0.0) == 0.7f);
  CHECK(plughost::automationValueAt({}, 1.0) == 0.0f);
}

TEST_CASE("what a host sees of a plug-in, and a parameter's displays, as info prints them") {
  const plughost::PluginInfo qern = plughost::inspectPlugin("QERN");
  CHECK(qern.effectName == "Wendaro");
  CHECK(qern.inputs == 2);
  CHECK(qern.outputs == 2);
  // The reported parameter count matches the number of parameters listed.
  CHECK(qern.paramCount == static_cast<int32_t>(qern.params.size()));
  CHECK(contains(plughost::formatInfoText(qern), "Unique id       QER2"));
  CHECK(contains(plughost::formatInfoJson(qern), "\"uniqueId\": \"QER2\""));

  // The parameter is named "level" in lower case, and the displays TRIM gives for it include dB.
  CHECK(contains(plughost::parameterDisplays("TRIM", "level", false), "dB"));
  bool noSuchParameter = false;
  // An unknown parameter of a plug-in that loads throws NoSuchParameter.
  try {
    plughost::parameterDisplays("TRIM", "loudness", false);
  } catch (const plughost::NoSuchParameter &) {
    noSuchParameter = true;
  }
  CHECK(noSuchParameter);
  // A plug-in that is not there is an Error, not a missing parameter.
  bool otherError = false;
  // NoSuchParameter is caught first, so a missing plug-in reported as a missing parameter would
  // leave otherError false.
  try {
    plughost::parameterDisplays("no-such-plugin", "level", false);
  } catch (const plughost::NoSuchParameter &) {
  } catch (const Error &e) {
    otherError = contains(e.what(), "no-such-plugin");
  }
  CHECK(otherError);
  // inspectPlugin names the missing plug-in in its error.
  CHECK(contains(errorOf([] { plughost::inspectPlugin("no-such-plugin"); }), "no-such-plugin"));
}
