// The files the tool writes, tried as an attacker and as bad luck would:
// links planted where temporaries might go, devices, FIFOs and standard
// output as outputs, inputs named as outputs, read-only folders, full disks,
// plug-ins that exit or crash, racing renders and signals. The real
// plughost runs on small generated files; the cases that need root (devices
// made with mknod, tmpfs mounts) are skipped without it.
#include "ToolRun.h"

#include "audio/AudioFile.h"
#include "audio/WavFile.h"
#include "audio/WholeFile.h"

#include <doctest/doctest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

namespace {

using toolrun::Run;
using toolrun::Work;
namespace fs = std::filesystem;

// The mknod, mount and chown-to-another-user cases check this first.
bool isRoot() { return geteuid() == 0; }

// Half a second of a stereo tone at 44.1 kHz.
void writeInput(const std::string &path) {
  plughost::AudioData audio;
  // 22050 frames in two channels: a sine on the left, a constant 0.25 on the right.
  audio.channels.assign(2, std::vector<float>(22050));
  for (std::size_t i = 0; i < 22050; ++i) {
    audio.channels[0][i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    audio.channels[1][i] = 0.25f;
  }
  std::string error;
  REQUIRE_MESSAGE(
      plughost::writeAudioFile(path, path, audio, plughost::SampleFormat::Float32, error), error);
}

void writeText(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Fails the test if the file cannot be read as audio.
int64_t framesIn(const std::string &path) {
  plughost::AudioData audio;
  std::string error;
  REQUIRE_MESSAGE(plughost::readAudioFile(path, audio, error), error);
  return audio.frames();
}

// Names in `folder` that look like temporaries (".NAME....tmp").
std::vector<std::string> temporariesIn(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &name : Work::listingOf(folder)) {
    // The name must start with a dot and end in .tmp; the size test excludes ".tmp" itself.
    if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      names.push_back(name);
    }
  }
  return names;
}

// A small tmpfs of its own, mounted for one test.
struct Tmpfs {
  fs::path where;
  bool mounted = false;
  // mounted stays false when mount fails, for example without root, and callers check it before
  // relying on the mount.
  Tmpfs(const fs::path &folder, const std::string &options) : where(folder) {
    fs::create_directories(where);
    mounted = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted) {
      // MNT_DETACH unmounts even while the mount is busy, so the destructor does not fail on open
      // files.
      umount2(where.c_str(), MNT_DETACH);
    }
  }
};

// The tool started without waiting for it: its output and errors in files
// named after `tag` beside the work folder.
pid_t startTool(const Work &work, const std::vector<std::string> &args, const std::string &tag) {
  // posix_spawn does not search PATH, so the first argument must be the tool's full path.
  std::vector<std::string> all = {PLUGHOST_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : all) {
    // data() gives the writable char* that argv needs; the strings live in all until the function
    // returns, past the spawn.
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    // Entries work.replaced reports are left out, and work.environment is appended after, so the
    // test's values take their place.
    if (!work.replaced(*e)) {
      env.emplace_back(*e);
    }
  }
  env.insert(env.end(), work.environment.begin(), work.environment.end());
  std::vector<char *> envp;
  for (auto &e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  const std::string out = (work.root / (tag + ".out")).string();
  const std::string err = (work.root / (tag + ".err")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null; output and errors go to tag files in work.root, outside the files
  // folder, so the listing checks never see them.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits at most `seconds` for `pid`; a program still running is killed.
int waitFor(pid_t pid, double seconds = 60.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  // WNOHANG returns 0 while the child runs, so this polls every 10 ms until it ends or time runs
  // out.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      // After SIGKILL a blocking wait reaps the child; -1 marks the timeout apart from any real
      // status.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exit status, or 128 plus the signal as a shell reports it: a death by SIGINT gives 130.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST_CASE("temporaries: links planted at every name we can guess leave their target untouched") {
  Work work("planted-links");
  const std::string input = work / "in.wav";
  writeInput(input);
  const fs::path secret = work.root / "secret.txt";
  writeText(secret.string(), "not to be written\n");
  // The names a temporary used to have (.NAME.plughost-PID-N.tmp) for the
  // next few hundred process ids, and the usual guesses.
  std::ifstream lastPid("/proc/sys/kernel/ns_last_pid");
  long last = 0;
  lastPid >> last;
  std::vector<std::string> planted;
  // Three counters for each of 300 process ids: 900 links, and 7 more names below.
  for (long pid = last + 1; pid <= last + 300; ++pid) {
    for (int n = 1; n <= 3; ++n) {
      planted.push_back(".out.wav.plughost-" + std::to_string(pid) + "-" + std::to_string(n) +
                        ".tmp");
    }
  }
  for (const char *name : {".out.wav.tmp", "out.wav.tmp", ".out.wav", "out.wav~", ".out.wav.swp",
                           ".t.csv.tmp", ".out.wav.XXXXXX.tmp"}) {
    planted.push_back(name);
  }
  for (const auto &name : planted) {
    // Every planted name is a link to the same secret file.
    fs::create_symlink(secret, work.files / name);
  }
  const Run run =
      work.tool({"render", ENDING_LIBRARY, input, "-o", work / "out.wav", "--csv", work / "t.csv"});
  REQUIRE_MESSAGE(run.status == 0, toolrun::describe(run));
  // The secret is unchanged, so no write went through any planted link.
  CHECK(toolrun::readText(secret) == "not to be written\n");
  // out.wav itself must be a regular file, not a link.
  CHECK(fs::is_regular_file(fs::symlink_status(work / "out.wav")));
  CHECK(framesIn(work / "out.wav") == 22050);
  for (const auto &name : planted) {
    // Each planted name is still a link: none was removed or replaced.
    CHECK_MESSAGE(fs::is_symlink(fs::symlink_status(work.files / name)), name);
  }
  // Nothing else: the planted links, the input and the two outputs.
  CHECK(work.listing().size() == planted.size() + 3);
}

TEST_CASE("outputs that are not regular files are written in place, links written through") {
  Work work("in-place");
  const std::string input = work / "in.wav";
  writeInput(input);

  SUBCASE("a FIFO delivers the audio to its reader") {
    const std::string fifo = work / "pipe";
    REQUIRE(mkfifo(fifo.c_str(), 0600) == 0);
    // The reader never blocks: at most 30 seconds, then it gives up.
    std::string received;
    std::thread reader([&] {
      // Opening a FIFO for reading with O_NONBLOCK succeeds without a writer, so the thread does
      // not hang if the tool never opens the pipe.
      const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool writerSeen = false;
      char buffer[65536];
      while (fd >= 0 && std::chrono::steady_clock::now() < end) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
          received.append(buffer, static_cast<std::size_t>(n));
          writerSeen = true;
        } else if (n == 0 && writerSeen) {
          break; // the writer closed it
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      close(fd);
    });
    const Run run = work.tool({"render", ENDING_LIBRARY, input, "-o", fifo, "--format", "wav"});
    // Joined before the checks so that received holds everything the tool wrote.
    reader.join();
    REQUIRE_MESSAGE(run.status == 0, toolrun::describe(run));
    struct stat status {};
    REQUIRE(lstat(fifo.c_str(), &status) == 0);
    // Still a FIFO: the tool wrote into it rather than replacing it with a file.
    CHECK(S_ISFIFO(status.st_mode));
    // A WAV stream: its sizes say "to the end", the samples all there.
    REQUIRE(received.size() > 100);
    CHECK(received.compare(0, 4, "RIFF") == 0);
    const std::string copy = work / "received.wav";
    writeText(copy, received);
    // Copied to a regular file so the reader can parse it; all 22050 frames must be there.
    CHECK(framesIn(copy) == 22050);
  }

  SUBCASE("standard output gets the audio, the summary goes to standard error") {
    const Run run =
        work.tool({"render", ENDING_LIBRARY, input, "-o", "/dev/stdout", "--format", "wav"});
    REQUIRE_MESSAGE(run.status == 0, toolrun::describe(run));
    CHECK(run.out.compare(0, 4, "RIFF") == 0);
    // The summary goes to standard error so that standard output carries only the audio.
    CHECK(run.err.find("Wrote /dev/stdout") != std::string::npos);
    const std::string copy = work / "stdout.wav";
    writeText(copy, run.out);
    CHECK(framesIn(copy) == 22050);
  }

  SUBCASE("a link to a regular file: the target is replaced, the link stays") {
    fs::create_directories(work.files / "elsewhere");
    const std::string target = work / "elsewhere/target.wav";
    writeText(target, "old");
    // The link's target is relative, so it resolves from the link's own folder.
    fs::create_symlink("elsewhere/target.wav", work.files / "link.wav");
    const Run run = work.tool({"render", ENDING_LIBRARY, input, "-o", work / "link.wav"});
    REQUIRE_MESSAGE(run.status == 0, toolrun::describe(run));
    // The link remains a link while its target gets the new audio.
    CHECK(fs::is_symlink(fs::symlink_status(work / "link.wav")));
    CHECK(framesIn(target) == 22050);
    // No temporary is left beside the link or beside its target.
    CHECK(temporariesIn(work.files).empty());
    CHECK(temporariesIn(work.files / "elsewhere").empty());
  }

  SUBCASE("a link to nothing is refused, nothing created at its target") {
    fs::create_symlink("missing.wav", work.files / "dangling.wav");
    const Run run = work.tool({"render", ENDING_LIBRARY, input, "-o", work / "dangling.wav"});
    CHECK(run.status == 1);
    CHECK(run.err.find("link to nothing") != std::string::npos);
    // The missing target is not created.
    CHECK(!fs::exists(work / "missing.wav"));
  }

  // doctest runs the test case once for each subcase, so without root every run stops here and the
  // device subcases below never run.
  if (!isRoot()) {
    return; // the devices need mknod
  }
  SUBCASE("a null device as --csv, --midi and a JSON report stays a device") {
    const std::string null = work / "null";
    REQUIRE(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0);
    const Run run = work.tool(
        {"render", ENDING_LIBRARY, input, "-o", work / "out.wav", "--csv", null, "--midi", null});
    REQUIRE_MESSAGE(run.status == 0, toolrun::describe(run));
    CHECK(framesIn(work / "out.wav") == 22050);
    const Run validate = work.tool({"validate", ENDING_LIBRARY, "--level", "1", "--json", null});
    // Only a command-line error, status 2, counts as failure here; the validation result itself is
    // not checked.
    CHECK_MESSAGE(validate.status != 2, toolrun::describe(validate));
    struct stat status {};
    REQUIRE(lstat(null.c_str(), &status) == 0);
    // The node is still a character device after both commands.
    CHECK(S_ISCHR(status.st_mode));
  }

  SUBCASE("a link in a shared sticky folder that another user owns is not followed") {
    const fs::path shared = work.files / "shared";
    fs::create_directories(shared);
    // 01777: writable by everyone, with the sticky bit set.
    REQUIRE(chmod(shared.c_str(), 01777) == 0);
    const std::string victim = work / "victim.txt";
    writeText(victim, "someone else's");
    const std::string link = (shared / "out.wav").string();
    fs::create_symlink(victim, link);
    // lchown changes the link itself, not its target, so the link belongs to another user.
    REQUIRE(lchown(link.c_str(), 65534, 65534) == 0);
    const Run run = work.tool({"render", ENDING_LIBRARY, input, "-o", link});
    CHECK(run.status == 1);
    CHECK(run.err.find("shared folder") != std::string::npos);
    // The link's target keeps its text and the link stays in place.
    CHECK(toolrun::readText(victim) == "someone else's");
    CHECK(fs::is_symlink(fs::symlink_status(link)));
  }

  SUBCASE("a full device as -o fails, and the other outputs are not written") {
    const std::string full = work / "full";
    REQUIRE(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0);
    const Run run = work.tool(
        {"render", ENDING_LIBRARY, input, "-o", full, "--format", "wav", "--csv", work / "t.csv"});
    CHECK(run.status == 1);
    CHECK(run.err.find("No space left") != std::string::npos);
    // The CSV is not written because the audio output failed.
    CHECK(!fs::exists(work / "t.csv"));
    CHECK(temporariesIn(work.files).empty());
  }
}

TEST_CASE("every file a render reads is kept from every file it writes") {
  Work work("inputs-kept");
  const std::string input = work / "in.wav";
  writeInput(input);
  // One note, a quarter note long.
  const std::string song = work / "song.mid";
  const std::string midiBytes =
      std::string("MThd\0\0\0\6\0\0\0\1\x01\xE0MTrk\0\0\0\x0D\x00\x90\x3C\x40\x83\x60\x80\x3C"
                  "\x00\x00\xFF\x2F\x00",
                  35);
  writeText(song, midiBytes);
  // A second name for the MIDI file, used by one case below.
  fs::create_symlink("song.mid", work.files / "song-link.mid");
  const std::string out = work / "out.wav";

  struct Case {
    const char *what;
    std::vector<std::string> args;
  };
  // Each case names an input under a path whose text differs from the one the render reads.
  const Case cases[] = {
      {"-o is the MIDI file", {"-o", song, "--format", "wav"}},
      {"--midi is the MIDI file", {"-o", out, "--midi", song}},
      {"--csv is the MIDI file by another path", {"-o", out, "--csv", work / "./song.mid"}},
      {"--csv is the MIDI file through a link", {"-o", out, "--csv", work / "song-link.mid"}},
      {"--plot is the audio input", {"-o", out, "--plot", work / "../files/in.wav"}},
  };
  SUBCASE("a render: the audio input and the MIDI file, under any name") {
    for (const auto &c : cases) {
      CAPTURE(std::string(c.what));
      std::vector<std::string> args = {"render", ENDING_LIBRARY, input, "--midi-in", song};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Run run = work.tool(args, FAKE_PLOTTER_DIR);
      CHECK(run.status == 1);
      CHECK(run.err.find("is the input file") != std::string::npos);
      // The MIDI file, the audio input and the absent output are checked after every case.
      CHECK(toolrun::readText(song) == midiBytes);
      CHECK(framesIn(input) == 22050);
      CHECK(!fs::exists(out));
    }
  }

  SUBCASE("a batch whose output folder holds one of its inputs") {
    fs::create_directories(work.files / "x");
    fs::create_directories(work.files / "od");
    writeInput(work / "x/b.wav");
    // Both inputs are called b.wav, so the batch would write od/b.wav, which is itself an input.
    writeText(work / "od/b.wav", "an input, not to be written over");
    const Run run = work.tool(
        {"render", ENDING_LIBRARY, work / "x/b.wav", work / "od/b.wav", "--out-dir", work / "od"});
    CHECK(run.status == 1);
    CHECK(toolrun::readText(work / "od/b.wav") == "an input, not to be written over");
  }

  SUBCASE("a batch with --split: an input named as a numbered output") {
    fs::create_directories(work.files / "od");
    writeInput(work / "a.wav");
    // With --split the batch would write od/a-2.wav for a.wav, which is also an input.
    writeInput(work / "od/a-2.wav");
    const std::string before = toolrun::readText(work / "od/a-2.wav");
    const Run run = work.tool({"render", ENDING_LIBRARY, work / "a.wav", work / "od/a-2.wav",
                               "--out-dir", work / "od", "--split"});
    CHECK(run.status == 1);
    // This report is checked on standard output, not standard error.
    CHECK(run.out.find("is the input file") != std::string::npos);
    CHECK(toolrun::readText(work / "od/a-2.wav") == before);
  }
}

TEST_CASE("a render writes all its outputs or none") {
  Work work("all-or-none");
  const std::string input = work / "in.wav";
  writeInput(input);
  const std::string out = work / "out.wav";
  writeText(out, "the previous output");
  // A folder nobody may write to: read-only for root too when mounted so.
  const fs::path locked = work.files / "locked";
  // A 64 KiB tmpfs, remounted read-only below so that writes fail even for root.
  Tmpfs readOnly(locked, "size=64k");
  if (readOnly.mounted) {
    REQUIRE(mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0);
  } else if (!isRoot()) {
    // Without a mount, owner read and execute only, enough for a user other than root.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  } else {
    // Root without a mount cannot make the folder unwritable, so the test ends here.
    return;
  }
  const Run run = work.tool({"render", ENDING_LIBRARY, input, "-o", out, "--midi", work / "m.mid",
                             "--csv", (locked / "t.csv").string()});
  CHECK(run.status == 1);
  CHECK(run.err.find("t.csv") != std::string::npos);
  // The failed CSV keeps the WAV at its previous content and the MIDI file from being made.
  CHECK(toolrun::readText(out) == "the previous output");
  CHECK(!fs::exists(work / "m.mid"));
  CHECK(temporariesIn(work.files).empty());
  if (!readOnly.mounted) {
    // Write permission is restored so the folder can be removed afterwards.
    fs::permissions(locked, fs::perms::owner_all);
  }
}

TEST_CASE("success is never reported while data is lost") {
  Work work("data-lost");
  const std::string input = work / "in.wav";
  writeInput(input);

  SUBCASE("an encoder on a full disk fails, and leaves nothing") {
    if (!isRoot()) {
      return;
    }
    const fs::path small = work.files / "small";
    // 8 KiB cannot hold a 30-second render in any of these formats.
    Tmpfs disk(small, "size=8k");
    REQUIRE(disk.mounted);
    for (const char *name : {"x.mp3", "x.flac", "x.wav"}) {
      CAPTURE(std::string(name));
      // The extension without its dot is looked up in the writable type names; absent formats are
      // skipped.
      if (plughost::writableTypeNames().find(fs::path(name).extension().string().substr(1)) ==
          std::string::npos) {
        continue; // not in this build's libsndfile
      }
      const Run run = work.tool(
          {"render", ENDING_LIBRARY, input, "-o", (small / name).string(), "--length", "30"});
      CHECK(run.status == 1);
      CHECK(run.err.find("No space left") != std::string::npos);
      // The full disk is left empty: no partial file and no temporary.
      CHECK(Work::listingOf(small).empty());
    }
  }

  SUBCASE("a plug-in that calls exit(0) ends the tool with status 1 and a message") {
    for (const char *when : {"exit-main", "exit-open", "exit-process"}) {
      CAPTURE(std::string(when));
      // ENDING_AT chooses the point at which the fixture calls exit(0).
      work.environment = {std::string("ENDING_AT=") + when};
      const Run run = work.tool(
          {"render", ENDING_LIBRARY, input, "-o", work / "out.wav", "--csv", work / "t.csv"});
      CHECK(run.status == 1);
      CHECK(run.err.find("called exit()") != std::string::npos);
      // Only the input remains: neither output nor any temporary.
      CHECK(work.listing() == std::set<std::string>{"in.wav"});
    }
    work.environment = {"ENDING_AT=exit-main"};
    // info fails with the same message when the library exits while loading.
    const Run info = work.tool({"info", ENDING_LIBRARY});
    CHECK(info.status == 1);
    CHECK(info.err.find("called exit()") != std::string::npos);
  }

  SUBCASE("two renders with -n to the same new name: one wins, one fails") {
    // Slow blocks keep both renders past the early check before either ends.
    work.environment = {"ENDING_SLOW_MS=100"};
    const std::vector<std::string> args = {"render",         ENDING_LIBRARY, input,     "-o",
                                           work / "out.wav", "-n",           "--block", "2048"};
    const pid_t first = startTool(work, args, "first");
    const pid_t second = startTool(work, args, "second");
    REQUIRE(first > 0);
    REQUIRE(second > 0);
    const int a = waitFor(first);
    const int b = waitFor(second);
    // Exactly one render succeeds, whichever finishes first.
    CHECK(((a == 0 && b == 1) || (a == 1 && b == 0)));
    // The loser is the one whose status was not 0; its standard error is read from its tag file.
    const std::string loser = toolrun::readText(work.root / (a == 0 ? "second.err" : "first.err"));
    CHECK(loser.find("exists (--no-clobber)") != std::string::npos);
    // The winner's file is complete.
    CHECK(framesIn(work / "out.wav") == 22050);
    CHECK(temporariesIn(work.files).empty());
  }

  SUBCASE("an error on standard output is an error") {
    if (!isRoot()) {
      return;
    }
    const std::string full = (work.root / "full").string();
    REQUIRE(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0);
    // With sh -c, the first extra argument becomes $0, so "$0" is the tool; exec makes the shell's
    // status the tool's.
    const Run run =
        work.run("/bin/sh", {"-c", std::string("exec \"$0\" info \"$1\" --json > \"$2\""),
                             PLUGHOST_EXE, ENDING_LIBRARY, full});
    CHECK(run.status == 1);
    CHECK(run.err.find("cannot write standard output") != std::string::npos);
  }
}

TEST_CASE("WAV files past 4 GiB become RF64 by themselves (the limit lowered for the test)") {
  Work work("rf64");
  plughost::AudioData audio;
  audio.sampleRate = 48000;
  audio.channels.assign(2, std::vector<float>(1000));
  for (std::size_t i = 0; i < 1000; ++i) {
    audio.channels[0][i] = static_cast<float>(i) / 1000.0f;
    audio.channels[1][i] = -0.5f;
  }
  // Little-endian: the loop takes the highest byte first, shifting each lower one in after it.
  const auto le32 = [](const std::string &b, std::size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) {
      v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
    }
    return v;
  };
  const auto le64 = [&](const std::string &b, std::size_t at) {
    // Two 32-bit halves, the low one first.
    return le32(b, at) | (static_cast<uint64_t>(le32(b, at + 4)) << 32);
  };
  struct Case {
    uint64_t limit;
    bool rf64;
  };
  // 8000 bytes of samples: over a limit of 7999 bytes, within one of 1 MB.
  for (const Case c : {Case{7999, true}, Case{1u << 20, false}}) {
    CAPTURE(c.limit);
    const std::string path = work / (c.rf64 ? "big.wav" : "small.wav");
    plughost::WavWriter writer;
    // The threshold at which the writer switches to RF64 is lowered from 4 GiB.
    writer.setRiffLimit(c.limit);
    std::string error;
    const bool written = writer.open(path, 2, 48000, plughost::WavEncoding::Float32, error) &&
                         writeAllFrames(writer, audio, error);
    REQUIRE_MESSAGE(written, error);
    CHECK(writer.wroteRf64() == c.rf64);
    const std::string bytes = toolrun::readText(path);
    CHECK(bytes.compare(0, 4, c.rf64 ? "RF64" : "RIFF") == 0);
    // The same offset holds ds64 in RF64 and JUNK in a plain file.
    CHECK(bytes.compare(12, 4, c.rf64 ? "ds64" : "JUNK") == 0);
    if (c.rf64) {
      // RF64 puts 0xFFFFFFFF in the 32-bit size; the real sizes sit in ds64 from byte 20.
      CHECK(le32(bytes, 4) == 0xFFFFFFFFu);
      CHECK(le64(bytes, 20) == bytes.size() - 8); // RIFF size
      // 1000 frames of 2 channels of 4-byte floats: 8000 bytes.
      CHECK(le64(bytes, 28) == 8000);             // data size
      CHECK(le64(bytes, 36) == 1000);             // frames
    } else {
      // A plain RIFF size counts the whole file but its first 8 bytes.
      CHECK(le32(bytes, 4) == bytes.size() - 8);
    }
    // libsndfile (and our reader) read the same samples back.
    plughost::AudioData back;
    REQUIRE_MESSAGE(plughost::readAudioFile(path, back, error), error);
    // Both libsndfile and the tool's own reader must read back exactly the samples written.
    CHECK(back.channels == audio.channels);
    plughost::AudioData ours;
    REQUIRE_MESSAGE(plughost::readWav(path, ours, error), error);
    CHECK(ours.channels == audio.channels);
  }
}

TEST_CASE("no temporary file survives a signal or a plug-in's crash") {
  Work work("signals");
  const std::string input = work / "in.wav";
  writeInput(input);
  const fs::path scratch = work.root / "tmp";
  fs::create_directories(scratch);
  struct Case {
    const char *what;
    int signal;           // sent once the temporaries exist; 0: none
    const char *endingAt; // how the plug-in ends the process
    int expectedSignal;   // what the tool dies of
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, "", SIGINT},    {"SIGTERM", SIGTERM, "", SIGTERM},
      {"SIGHUP", SIGHUP, "", SIGHUP},    {"SIGPIPE", SIGPIPE, "", SIGPIPE},
      {"SIGXFSZ", SIGXFSZ, "", SIGXFSZ}, {"crash", 0, "crash", SIGSEGV},
      {"abort", 0, "abort", SIGABRT},    {"SIGUSR1", SIGUSR1, "", SIGUSR1},
      {"SIGALRM", SIGALRM, "", SIGALRM},
  };
  for (const auto &c : cases) {
    CAPTURE(std::string(c.what));
    // 200 outputs, each a file with --split, and a picture's private folder.
    work.environment = {"ENDING_OUTPUTS=200", "ENDING_SLOW_MS=50",
                        std::string("ENDING_AT=") + c.endingAt, "TMPDIR=" + scratch.string(),
                        "PATH=" + std::string(FAKE_PLOTTER_DIR)};
    const pid_t pid =
        startTool(work,
                  {"render", ENDING_LIBRARY, input, "-o", work / "out.wav", "--split", "--csv",
                   work / "t.csv", "--plot", work / "p.png", "--length", "600"},
                  c.what);
    REQUIRE(pid > 0);
    if (c.signal != 0) {
      // Bounded: the temporaries appear within seconds, or a minute on a
      // loaded machine.
      for (int i = 0; i < 6000 && temporariesIn(work.files).size() < 202; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const bool ready = temporariesIn(work.files).size() == 202;
      CHECK(ready);
      // When not ready, SIGKILL still ends the run; the status check below then fails.
      kill(pid, ready ? c.signal : SIGKILL);
    }
    // 128 plus the signal, as waitFor reports: the tool dies of the signal it received, or of the
    // plug-in's crash, rather than exiting.
    CHECK(waitFor(pid, 30.0) == 128 + c.expectedSignal); // killed after 30 s
    // Neither the files folder nor scratch keeps anything but the input.
    CHECK(work.listing() == std::set<std::string>{"in.wav"});
    CHECK(Work::listingOf(scratch).empty());
  }
}

TEST_CASE("a replaced file keeps its mode, owner and group; a new one takes the umask's") {
  Work work("keeps-mode");
  writeInput(work / "in.wav");
  writeText(work / "out.csv", "an older timeline\n");
  REQUIRE(::chmod((work / "out.csv").c_str(), 0600) == 0);
  // Another owner shows that replacing the file keeps it rather than taking the tool's own.
  const uid_t owner = isRoot() ? 65534 : geteuid(); // nobody, where we may give it away
  const gid_t group = isRoot() ? 65534 : getegid();
  REQUIRE(::chown((work / "out.csv").c_str(), owner, group) == 0);
  const Run run = work.tool(
      {"render", "TRIM", work / "in.wav", "-o", work / "new.wav", "--csv", work / "out.csv", "-q"});
  REQUIRE_MESSAGE(run.status == 0, toolrun::describe(run));
  struct stat kept {
  }, made{};
  REQUIRE(::stat((work / "out.csv").c_str(), &kept) == 0);
  CHECK((kept.st_mode & 07777) == 0600);
  CHECK(kept.st_uid == owner);
  CHECK(kept.st_gid == group);
  REQUIRE(::stat((work / "new.wav").c_str(), &made) == 0);
  // umask can be read only by setting it, so it is set to 0 and restored at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A new file gets 0666 less the umask: with 022, 0644.
  CHECK((made.st_mode & 07777) == (0666 & ~mask));
}
