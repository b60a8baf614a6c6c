// Plug-ins hosted by another plughost in a child process: --isolated, the
// library kinds told from their first bytes, a crash or a hang reported
// without taking the caller down, and Windows DLLs rendered on Linux
// through wine (when the win64 build is there) exactly as the Linux build.
#include "ToolRun.h"

#include <doctest/doctest.h>

#include "audio/AudioFile.h"
#include "plughost/ChildHost.h"
#include "plughost/Plugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using toolrun::describe;
using toolrun::readText;
using toolrun::Run;
using toolrun::Work;

namespace {

void writeSwell(const std::string &path, int64_t frames) {
  plughost::AudioData audio;
  audio.sampleRate = 44100.0;
  for (int c = 0; c < 2; ++c) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
      samples[i] = static_cast<float>(0.9 * static_cast<double>(i) / static_cast<double>(frames) *
                                      std::sin(0.02 * static_cast<double>(i) * (c + 1)));
    }
    audio.channels.push_back(std::move(samples));
  }
  std::string error;
  REQUIRE_MESSAGE(
      plughost::writeAudioFile(path, path, audio, plughost::SampleFormat::Float32, error), error);
}

// A file far louder than any real signal, which the crashing fixture
// crashes on.
void writeLoud(const std::string &path) {
  plughost::AudioData audio;
  audio.sampleRate = 44100.0;
  audio.channels.assign(2, std::vector<float>(4410, 5000.0f));
  std::string error;
  REQUIRE_MESSAGE(
      plughost::writeAudioFile(path, path, audio, plughost::SampleFormat::Float32, error), error);
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The first bytes of a library of each kind, as a linker writes them.
std::string header(plughost::LibraryKind kind) {
  std::string bytes(512, '\0');
  if (kind == plughost::LibraryKind::Linux32 || kind == plughost::LibraryKind::Linux64) {
    bytes.replace(0, 4,
                  "\x7f"
                  "ELF");
    bytes[4] = kind == plughost::LibraryKind::Linux32 ? 1 : 2;
    return bytes;
  }
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3c] = static_cast<char>(0x80); // the PE header's offset
  bytes.replace(0x80, 4, std::string("PE\0\0", 4));
  bytes[0x80 + 24] = 0x0b;
  bytes[0x80 + 25] = kind == plughost::LibraryKind::Windows32 ? 0x01 : 0x02;
  return bytes;
}

} // namespace

TEST_CASE("a library's kind is read from its first bytes") {
  Work work("library-kinds");
  using plughost::LibraryKind;
  for (LibraryKind kind : {LibraryKind::Linux32, LibraryKind::Linux64, LibraryKind::Windows32,
                           LibraryKind::Windows64}) {
    CAPTURE(plughost::libraryKindName(kind));
    std::ofstream(work / "lib", std::ios::binary) << header(kind);
    CHECK(plughost::libraryKind(work / "lib") == kind);
  }
  std::string pe = header(LibraryKind::Windows64);
  pe[0x3c] = 0x7f; // the offset points nowhere near a PE header
  std::ofstream(work / "broken", std::ios::binary) << pe;
  std::ofstream(work / "text") << "not a library";
  std::ofstream(work / "short") << "MZ";
  for (const char *name : {"broken", "text", "short", "missing"}) {
    CAPTURE(name);
    CHECK(plughost::libraryKind(work / name) == LibraryKind::Unknown);
  }
  CHECK(plughost::libraryKind(PROBE_LIBRARY) == plughost::nativeLibraryKind());
}

TEST_CASE("--isolated: the same output as in the process, a crash or a hang reported, nothing "
          "written") {
  Work work("isolated");
  writeSwell(work / "in.wav", 20000);
  const Run here = work.tool(
      {"render", "QERN", work / "in.wav", "-o", work / "here.wav", "--midi", work / "here.mid"});
  REQUIRE_MESSAGE(here.status == 0, describe(here));
  const Run apart = work.tool({"render", "--isolated", "QERN", work / "in.wav", "-o",
                               work / "apart.wav", "--midi", work / "apart.mid"});
  REQUIRE_MESSAGE(apart.status == 0, describe(apart));
  CHECK(readText(work / "apart.wav") == readText(work / "here.wav"));
  CHECK(readText(work / "apart.mid") == readText(work / "here.mid"));
  CHECK(work.tool({"info", "--isolated", "QERN"}).out == work.tool({"info", "QERN"}).out);

  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *said;
  };
  const Case cases[] = {
      {"a library whose main crashes",
       {"render", "--isolated", CRASH_MAIN_LIBRARY, work / "in.wav", "-o", work / "out.wav"},
       "crashed (signal 11 (SIGSEGV)) in its child host"},
      {"info of it", {"info", "--isolated", CRASH_MAIN_LIBRARY}, "crashed (signal"},
      {"a library whose main hangs",
       {"render", "--isolated", HANG_MAIN_LIBRARY, work / "in.wav", "-o", work / "out.wav",
        "--timeout", "2"},
       "did not finish within 2 s and was stopped in its child host"},
  };
  for (const Case &c : cases) {
    CAPTURE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const Run run = work.tool(c.args);
    CHECK(run.status == 1);
    CHECK_MESSAGE(has(run.err, c.said), run.err);
    CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(20));
  }
  CHECK(work.listing() ==
        std::set<std::string>{"apart.mid", "apart.wav", "here.mid", "here.wav", "in.wav"});
}

TEST_CASE("a batch goes on past a file whose render crashes: the others written, one error") {
  Work work("batch-crash");
  std::vector<std::string> args{"render", CRASH_ON_LOUD_LIBRARY};
  for (int i = 0; i < 10; ++i) {
    const std::string name = work / ("in" + std::to_string(i) + ".wav");
    if (i == 6) {
      writeLoud(name);
    } else {
      writeSwell(name, 4410);
    }
    args.push_back(name);
  }
  args.insert(args.end(), {"--out-dir", work / "out", "-j", "2"});
  const Run run = work.tool(args);
  CHECK(run.status == 1);
  std::set<std::string> written;
  for (const auto &entry : fs::directory_iterator(work.files / "out")) {
    written.insert(entry.path().filename().string());
  }
  CHECK(written.size() == 9);
  CHECK(written.count("in6.wav") == 0);
  CHECK_MESSAGE(has(run.out, "in6.wav: the render crashed (signal 11)"), run.out);
  CHECK_MESSAGE(has(run.out, "Rendered 9 of 10 files into"), run.out);
  CHECK_MESSAGE(has(run.out, "1 failed"), run.out);
}

TEST_CASE("a Windows DLL needs its plughost and wine: the error says what to install") {
  Work work("foreign-missing");
  std::ofstream(work / "Effect.dll", std::ios::binary) << header(plughost::LibraryKind::Windows64);
  work.environment.push_back("PLUGHOST_WIN64=" + work / "none.exe");
  const Run run = work.tool({"info", work / "Effect.dll"});
  CHECK(run.status == 1);
  CHECK_MESSAGE(has(run.err, "Effect.dll' is a 64-bit Windows DLL, which this plughost does not "
                             "load itself: hosting a 64-bit Windows DLL needs the win64 build of "
                             "plughost"),
                run.err);
  CHECK(has(run.err, "PLUGHOST_WIN64"));
}

// Run on its own (ctest's plughost_foreign_builds) once the win64 build is
// there: the test script builds it after this one.
// The engine's API on `foreign` (served by the build for its kind) and on
// `native` in this process: the same answers, output and events, block by block.
bool sameThroughTheApi(const std::string &foreign, const std::string &native) {
  plughost::IsolationOptions options;
  options.program = PLUGHOST_EXE;
  plughost::Plugin apart = plughost::Plugin::openIsolated(foreign, 44100, 256, options);
  plughost::Plugin here = plughost::Plugin::open(native, 44100, 256);
  CHECK(apart.isolated());
  CHECK(apart.name() == here.name());
  REQUIRE(apart.outputs() == here.outputs());
  bool same = true;
  std::vector<float> in(256), outA(256 * static_cast<std::size_t>(here.outputs())),
      outB(outA.size());
  std::vector<const float *> ins = {in.data(), in.data()};
  std::vector<float *> a, b;
  for (int c = 0; c < here.outputs(); ++c) {
    a.push_back(outA.data() + 256 * c);
    b.push_back(outB.data() + 256 * c);
  }
  for (plughost::Plugin *p : {&apart, &here}) {
    p->setTransport(132.0, 0.0);
    p->setRaw(0, 0.3f);
  }
  std::vector<plughost::MidiEvent> sentA, sentB;
  for (int block = 0; block < 40; ++block) {
    for (int i = 0; i < 256; ++i) {
      in[static_cast<std::size_t>(i)] =
          0.8f * static_cast<float>(std::sin(0.01 * (block * 256 + i))) * (block % 7) / 7.0f;
    }
    apart.process(ins.data(), a.data(), 256, {}, &sentA);
    here.process(ins.data(), b.data(), 256, {}, &sentB);
    same = same && outA == outB;
  }
  same = same && sentA.size() == sentB.size();
  for (std::size_t i = 0; same && i < sentA.size(); ++i) {
    same = sentA[i].frame == sentB[i].frame &&
           std::equal(sentA[i].bytes, sentA[i].bytes + 3, sentB[i].bytes);
  }
  return same;
}

// The other builds' plug-ins, each hosted by that build's plughost for this
// one: their renders (audio and MIDI) and their calls through the API equal
// this build's own plug-ins'. PLUGHOST_FOREIGN_TESTS names what to try: "1"
// the linux32 build (under qemu on kernels without i386 support) and the
// win64 build under wine; "win32" the win32 build, where 32-bit wine runs
// (the virtual machine of the win32 stage on such kernels).
TEST_CASE("Windows DLLs rendered on Linux through wine and 32-bit Linux libraries equal the "
          "Linux build's output") {
  const char *asked = std::getenv("PLUGHOST_FOREIGN_TESTS");
  if (asked == nullptr || (std::string(asked) != "1" && std::string(asked) != "win32")) {
    MESSAGE("skipped: run by the tests plughost_foreign_builds and plughost_foreign_win32");
    return;
  }
  struct Build {
    const char *preset;
    const char *program;
    const char *suffix;
  };
  const std::vector<Build> builds =
      std::string(asked) == "win32"
          ? std::vector<Build>{{"win32", "plughost.exe", ".dll"}}
          : std::vector<Build>{{"linux32", "plughost", ".so"}, {"win64", "plughost.exe", ".dll"}};
  const fs::path tree = fs::path(PLUGHOST_EXE).parent_path() / ".." / "..";
  Work work("foreign");
  writeSwell(work / "in.wav", 30000);
  // This build's renders, once, that every other build's must equal.
  const std::vector<std::string> plugins = {"QERN", "GAIN"};
  for (const std::string &plugin : plugins) {
    const Run native = work.tool({"render", plugin, work / "in.wav", "-o", work / (plugin + ".wav"),
                                  "--midi", work / (plugin + ".mid"), "--tempo", "132"});
    REQUIRE_MESSAGE(native.status == 0, describe(native));
  }
  int tried = 0;
  for (const Build &build : builds) {
    const std::string preset = build.preset;
    CAPTURE(preset);
    const fs::path bin = tree / build.preset / "bin";
    if (!fs::exists(bin / build.program) ||
        !fs::exists(bin / (std::string("QERN") + build.suffix))) {
      MESSAGE("no " << build.preset << " build beside this one: its plug-ins not tried");
      continue;
    }
    ++tried;
    for (const std::string &plugin : plugins) {
      CAPTURE(plugin);
      const std::string library = (bin / (plugin + build.suffix)).string();
      const Run foreign = work.tool({"render", library, work / "in.wav", "-o", work / "foreign.wav",
                                     "--midi", work / "foreign.mid", "--tempo", "132"});
      REQUIRE_MESSAGE(foreign.status == 0, describe(foreign));
      CHECK(readText(work / "foreign.wav") == readText(work / (plugin + ".wav")));
      CHECK(readText(work / "foreign.mid") == readText(work / (plugin + ".mid")));
      fs::remove(work.files / "foreign.wav");
      fs::remove(work.files / "foreign.mid");
      const Run info = work.tool({"info", library, "--json"});
      CHECK_MESSAGE(info.status == 0, describe(info));
      CHECK(sameThroughTheApi(library, plugin));
    }
    // list probes another build's plug-ins through that build's plughost.
    const fs::path listed = work.files / (std::string("listed-") + build.preset);
    fs::create_directories(listed);
    fs::copy_file(bin / (std::string("QERN") + build.suffix),
                  listed / (std::string("QERN") + build.suffix),
                  fs::copy_options::overwrite_existing);
    // The probe's time limit is for a hanging library; wine under an
    // emulated processor may start slower than the default allows.
    const Run list = work.tool({"list", listed.string(), "--rescan", "--timeout", "120"});
    CHECK_MESSAGE(list.status == 0, describe(list));
    CHECK_MESSAGE(has(list.out, "Wendaro"), describe(list));
    CHECK(has(list.out, std::string("QERN") + build.suffix));
    CHECK_FALSE(has(list.out, "could not be listed"));
    CHECK_FALSE(has(list.out, "not listed"));
  }
  if (tried == 0) {
    MESSAGE("skipped: none of the other builds is here");
  }
}
