// Plug-ins hosted in a plughost child process through the same API: the
// same answers and output as in this process, and a child that crashes,
// hangs or breaks the protocol reported as PluginCrashed, never trusted.
#include "plughost/Error.h"
#include "plughost/Plugin.h"

#include <doctest/doctest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plughost::Error;
using plughost::MidiEvent;
using plughost::ParameterChange;
using plughost::Plugin;
using plughost::PluginCrashed;

namespace {

// Builds options that start the child program named PLUGHOST_NAME from the folder where findPlugin
// locates QERN_LIBRARY. The time limit is in seconds and defaults to 60. The hang and protocol
// tests pass short limits such as 1 or 5 so that their own elapsed-time checks can tell a stop at
// the limit from waiting out the child.
plughost::IsolationOptions served(double timeout = 60.0) {
  plughost::IsolationOptions options;
  options.program =
      (fs::path(plughost::findPlugin(QERN_LIBRARY)).parent_path() / PLUGHOST_NAME).string();
  options.timeoutSeconds = timeout;
  return options;
}

// What the call throws as PluginCrashed, "" when it throws nothing, "other:
// ..." for another error.
template <typename Call> std::string crashOf(Call call) {
  // PluginCrashed is caught before Error so that a crash returns its bare message. Any exception
  // type other than these two escapes and fails the test case.
  try {
    call();
  } catch (const PluginCrashed &e) {
    return e.what();
  } catch (const Error &e) {
    return std::string("other: ") + e.what();
  }
  // An empty result means the call returned. Comparing two crashOf results therefore also checks
  // that both sides either succeeded or failed alike.
  return std::string();
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Blocks of a stereo signal that rises and falls, with a MIDI note and
// parameter changes in the middle of some, through `plugin`; every output
// sample and event, in order.
struct Played {
  std::vector<float> audio;
  std::vector<MidiEvent> midi;
};
// Feeds `blocks` blocks of plugin.blockSize() frames through process. Each output channel's block
// is appended, channel after channel, to one vector, so two runs compare with a single ==.
Played play(Plugin &plugin, int blocks, float loudness = 0.5f) {
  const auto frames = static_cast<std::size_t>(plugin.blockSize());
  std::vector<std::vector<float>> in(static_cast<std::size_t>(plugin.inputs()),
                                     std::vector<float>(frames)),
      out(static_cast<std::size_t>(plugin.outputs()), std::vector<float>(frames));
  // The pointer arrays are built once and the channel vectors are never resized afterwards, so the
  // pointers stay valid for every block.
  std::vector<float *> ins, outs;
  for (auto &channel : in) {
    ins.push_back(channel.data());
  }
  for (auto &channel : out) {
    outs.push_back(channel.data());
  }
  Played played;
  for (int b = 0; b < blocks; ++b) {
    for (std::size_t c = 0; c < in.size(); ++c) {
      for (std::size_t i = 0; i < frames; ++i) {
        // The ramp counts 1 to 97 and starts again, divided by 98. With 256 frames, block 1 frame
        // 0 is position 256, and 256 % 97 = 62, giving 63/98 ≈ 0.643. Because 97 does not divide
        // the block size, each block starts at a different point of the ramp.
        const float rising = static_cast<float>((b * frames + i) % 97 + 1) / 98;
        // Even channels get the ramp and odd channels its negative, both scaled by loudness. The
        // crash test passes 1.0e6 as the loudness it expects to end in a crash.
        in[c][i] = loudness * (c % 2 == 0 ? rising : -rising);
      }
    }
    std::vector<MidiEvent> midi;
    std::vector<ParameterChange> changes;
    // Blocks 1, 4, 7 and 10 carry a note-on at mid-block and a change to parameter 0 at a quarter
    // block. For b = 4 the value is 0.125 * 4 = 0.5, and b % 8 keeps every value within 0 to
    // 0.875.
    if (b % 3 == 1) {
      midi.push_back(MidiEvent{static_cast<int>(frames / 2), {0x90, 60, 100}});
      changes.push_back(
          ParameterChange{static_cast<int>(frames / 4), 0, 0.125f * static_cast<float>(b % 8)});
    }
    // Output MIDI from every block is appended to the same vector, so event order covers the whole
    // run.
    plugin.process(ins.data(), outs.data(), static_cast<int>(frames), midi, &played.midi, changes);
    for (const auto &channel : out) {
      played.audio.insert(played.audio.end(), channel.begin(), channel.end());
    }
  }
  return played;
}

std::vector<char> bytesOf(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST_CASE(
    "an isolated plug-in answers, sets, saves and plays as the same plug-in in this process") {
  // Each fixture pairs an in-process instance with an isolated one at the same rate and block
  // size, so any difference comes from the isolation.
  for (const char *library : {QERN_LIBRARY, GAIN_LIBRARY}) {
    CAPTURE(library);
    Plugin here = Plugin::open(library, 48000, 256);
    Plugin apart = Plugin::openIsolated(library, 48000, 256, served());
    CHECK(apart.isolated());
    CHECK_FALSE(here.isolated());
    CHECK(apart.name() == here.name());
    CHECK(apart.uniqueId() == here.uniqueId());
    CHECK(apart.inputs() == here.inputs());
    CHECK(apart.outputs() == here.outputs());
    CHECK(apart.acceptsMidi() == here.acceptsMidi());
    CHECK(apart.latency() == here.latency());
    CHECK(apart.tailFrames() == here.tailFrames());
    REQUIRE(apart.parameterCount() == here.parameterCount());
    CHECK(apart.programName(2) == here.programName(2));
    // Both instances receive the same sequence of calls. The display text is read from `here` on
    // each pass, so both get the text `here` holds at that moment.
    for (Plugin *p : {&here, &apart}) {
      p->setProgram(1);
      p->setDisplay(p->findParameter("1"), here.parameter(1).display);
      p->setRaw(0, 0.75f);
      p->setTransport(133.0, 2.5);
    }
    for (int i = 0; i < here.parameterCount(); ++i) {
      CHECK(apart.parameter(i).name == here.parameter(i).name);
      CHECK(apart.display(i) == here.display(i));
      CHECK(apart.raw(i) == here.raw(i));
    }
    // Errors come back as the same lines, the plug-in usable after them.
    CHECK(crashOf([&] { apart.setDisplay(0, "no such display"); }) ==
          crashOf([&] { here.setDisplay(0, "no such display"); }));
    // Program 99 is out of range: both sides must fail with the same text, or both must succeed.
    CHECK(crashOf([&] { apart.setProgram(99); }) == crashOf([&] { here.setProgram(99); }));
    // Twelve blocks include the blocks carrying MIDI and parameter changes four times, so event
    // timing is compared as well as audio.
    const Played a = play(apart, 12), b = play(here, 12);
    CHECK(a.audio == b.audio);
    REQUIRE(a.midi.size() == b.midi.size());
    for (std::size_t i = 0; i < a.midi.size(); ++i) {
      CHECK(a.midi[i].frame == b.midi[i].frame);
      // Only the three message bytes are compared, the length play writes for a note-on.
      CHECK(std::equal(a.midi[i].bytes, a.midi[i].bytes + 3, b.midi[i].bytes));
    }
    // A preset saved by the child is the one this process saves.
    const fs::path work = fs::path(TEST_WORK_DIR) / "isolated";
    // The folder is not cleared, so the second fixture overwrites the first fixture's two files
    // before comparing them.
    fs::create_directories(work);
    apart.savePreset((work / "apart.fxp").string());
    here.savePreset((work / "here.fxp").string());
    CHECK(bytesOf(work / "apart.fxp") == bytesOf(work / "here.fxp"));
  }
}

TEST_CASE("a crash in the child is PluginCrashed until reopened with the settings it had") {
  // The parameter value and transport set here are what reopen must restore after the crash.
  Plugin plugin = Plugin::openIsolated(CRASH_LIBRARY, 44100, 64, served());
  plugin.setRaw(0, 0.25f);
  plugin.setTransport(90.0, 0.0);
  // One normal block first, so the crash comes after the child has already processed audio.
  CHECK_NOTHROW(play(plugin, 1));
  const std::string crash = crashOf([&] { play(plugin, 1, 1.0e6f); });
  CHECK(contains(crash, "crashed with signal 11 (SIGSEGV) while processing a block"));
  // Every call after it says so, and nothing is sent to a child that is gone.
  CHECK(contains(crashOf([&] { (void)plugin.name(); }), "reopen"));
  // A later block still reports the original signal rather than a new failure.
  CHECK(contains(crashOf([&] { play(plugin, 1); }), "SIGSEGV"));
  plugin.reopen();
  CHECK(plugin.raw(0) == 0.25f);
  CHECK(plugin.tempo() == 90.0);
  // An in-process instance with the same settings is the reference for the reopened child's audio.
  Plugin fresh = Plugin::open(CRASH_LIBRARY, 44100, 64);
  fresh.setRaw(0, 0.25f);
  fresh.setTransport(90.0, 0.0);
  CHECK(play(plugin, 3).audio == play(fresh, 3).audio);
  // A plug-in in this process has no child to reopen.
  CHECK(crashOf([&] { fresh.reopen(); }) == "other: only an isolated plug-in is reopened");
}

TEST_CASE("a child that hangs is stopped at the time limit") {
  // A one-second limit, so the stop is expected after about a second.
  Plugin plugin = Plugin::openIsolated(HANG_LIBRARY, 44100, 64, served(1.0));
  const auto start = std::chrono::steady_clock::now();
  const std::string crash = crashOf([&] { play(plugin, 1); });
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CHECK(contains(crash, "did not answer within 1 s while processing a block; it was stopped"));
  // The bound is far above the 1 s limit, to allow for process start and teardown, but it still
  // fails if the call waited for the child indefinitely.
  CHECK(waited < 10.0);
}

TEST_CASE("a plug-in that writes into the memory its child shares with us is stopped") {
  // The limit is 10 s but the check below allows 5 s, so the stop must come from detecting the
  // stray answers, not from the time limit.
  Plugin plugin = Plugin::openIsolated(SCRIBBLES_LIBRARY, 44100, 64, served(10.0));
  const auto start = std::chrono::steady_clock::now();
  const std::string crash = crashOf([&] { play(plugin, 1); });
  CHECK(contains(crash, "sent answers to requests never sent while processing a block; it was "
                        "stopped, nothing it sent is used"));
  CHECK(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < 5.0);
}

TEST_CASE("what a child sends that breaks the protocol is refused, never used") {
  // Servers that answer the opening request with these bytes (printf's
  // octal escapes): the magic "PHH1", the kind Done (100) and a length.
  struct Case {
    // `sent` is shell text that plays the server; `reported` is a fragment the error line must
    // contain.
    const char *sent, *reported;
  } cases[] = {
      {"printf 'not a message at all'; sleep 5", "does not start as the protocol's messages do"},
      {"printf 'PHH1d\\000\\000\\000\\377\\377\\377\\377'; sleep 5",
       "a message of 4294967295 bytes"},
      {"printf 'PHH1d\\000\\000\\000d\\000\\000\\000only this'", "in the middle of a message"},
      {"printf 'PHH1d\\000\\000\\000\\010\\000\\000\\000\\100\\102\\017\\000abcd'; sleep 5",
       "a message with 1000000 text (at most 65536)"},
      {"printf 'PHH1\\007\\000\\000\\000\\000\\000\\000\\000'; sleep 5", "an answer of kind 7"},
      {"exit 3", "ended with exit status 3 while opening the plug-in"},
      {"kill -SEGV $$", "crashed with signal 11 (SIGSEGV) while opening the plug-in"},
  };
  for (const Case &c : cases) {
    const std::string sent = c.sent;
    CAPTURE(sent);
    // The limit is 5 s and the check allows 4 s, so each refusal must come before both the limit
    // and the child's `sleep 5`.
    plughost::IsolationOptions options = served(5.0);
    // The shell replaces the usual child launch. `exec 0<&-` closes the shell's standard input
    // before the case's text runs.
    options.command = {"/bin/sh", "-c", std::string("exec 0<&-; ") + c.sent};
    const auto start = std::chrono::steady_clock::now();
    const std::string crash =
        crashOf([&] { Plugin::openIsolated(QERN_LIBRARY, 44100, 64, options); });
    CAPTURE(crash);
    CHECK(contains(crash, c.reported));
    // Refused at once, not after the child's sleep.
    CHECK(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < 4.0);
  }
}

TEST_CASE("a library that does not open in the child is the same error as in this process") {
  // A path inside the work folder that no step creates.
  const std::string missing = (fs::path(TEST_WORK_DIR) / "absent.so").string();
  const std::string apart = crashOf([&] { Plugin::openIsolated(missing, 44100, 64, served()); });
  // The error is compared whole, so the child must report a failed open with exactly the text this
  // process produces.
  CHECK(apart == crashOf([&] { Plugin::open(missing, 44100, 64); }));
  CHECK(contains(apart, "no such file"));
  // A library that exists but is not a plug-in is reported as an ordinary error, not as a crashed
  // child.
  CHECK(contains(crashOf([&] { Plugin::openIsolated(NOT_A_PLUGIN_LIBRARY, 44100, 64, served()); }),
                 "other: "));
}
