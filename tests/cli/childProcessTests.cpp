// The processes plughost starts (list probes, validator tests, the files of a
// batch) get no descriptor of the caller's and never speak on its output;
// they and whatever they start end with plughost, and a signal to plughost
// ends them. The plug-in here prints, writes to descriptors 3 to 20, forks
// a process that sleeps and, when asked, hangs in main (NoisyEffect.cpp).
#include "audio/AudioFile.h"

#include <doctest/doctest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path freshFolder(const std::string &name) {
  const fs::path folder = fs::path(TEST_WORK_DIR) / "children" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// plughost running with its standard output on a pipe, and another pipe
// left open as its descriptor 9 (as a caller's shell may leave one).
struct Started {
  pid_t pid = -1;
  int out = -1;   // read end of its standard output
  int other = -1; // read end of its descriptor 9
};

Started start(const std::vector<std::string> &args, const std::vector<std::string> &variables,
              const fs::path &errorFile) {
  std::vector<char *> argv{const_cast<char *>(PLUGHOST_EXE)};
  for (const auto &a : args) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  env.insert(env.end(), variables.begin(), variables.end());
  std::vector<char *> envp;
  for (auto &e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  int out[2], other[2];
  REQUIRE(pipe2(out, O_CLOEXEC) == 0);
  REQUIRE(pipe2(other, O_CLOEXEC) == 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, other[1], 9);
  Started started;
  const int failed =
      posix_spawn(&started.pid, PLUGHOST_EXE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(other[1]);
  started.out = out[0];
  started.other = other[0];
  REQUIRE(failed == 0);
  return started;
}

// Reads `fd` until its end or until `seconds` have passed; true at its end.
bool readToEnd(int fd, double seconds, std::string &text) {
  const auto start = Clock::now();
  char buffer[4096];
  for (double left = seconds; left > 0.0; left = seconds - since(start)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000.0) + 1) <= 0) {
      continue;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) {
      return true;
    }
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return false;
}

// The exit status (128 + the signal for a signal), or -1 when it still runs
// after `seconds` (it is killed then).
int waitFor(pid_t pid, double seconds) {
  const auto start = Clock::now();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (since(start) > seconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A process the plug-in marked: its id and start time, so that a process
// that later got the same id is not taken for it.
struct Marked {
  std::string kind;
  pid_t pid;
  std::string startTime;
};

std::vector<Marked> marks(const fs::path &folder) {
  std::vector<Marked> found;
  for (const auto &entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const auto dash = name.find('-');
    std::ifstream in(entry.path());
    std::string time;
    in >> time;
    found.push_back({name.substr(0, dash), std::stoi(name.substr(dash + 1)), time});
  }
  return found;
}

std::size_t count(const std::vector<Marked> &found, const std::string &kind) {
  std::size_t n = 0;
  for (const auto &m : found) {
    n += m.kind == kind ? 1 : 0;
  }
  return n;
}

// Running: neither gone nor a zombie, and started when it was marked.
bool running(const Marked &m) {
  std::ifstream in("/proc/" + std::to_string(m.pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return false;
  }
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; f.size() < 20 && fields >> field;) {
    f.push_back(field);
  }
  return f.size() == 20 && f[0] != "Z" && f[0] != "X" && f[19] == m.startTime;
}

// The marked processes of `kind` still running after up to `seconds`.
std::vector<pid_t> survivors(const fs::path &folder, const std::string &kind, double seconds) {
  const auto start = Clock::now();
  for (;;) {
    std::vector<pid_t> alive;
    for (const auto &m : marks(folder)) {
      if ((kind.empty() || m.kind == kind) && running(m)) {
        alive.push_back(m.pid);
      }
    }
    if (alive.empty() || since(start) > seconds) {
      return alive;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string pidList(const std::vector<pid_t> &pids) {
  std::string text;
  for (pid_t p : pids) {
    text += std::to_string(p) + " ";
  }
  return text;
}

// Whether process `pid` has a handler for `signal` (its SigCgt mask).
bool catches(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
  }
  return false;
}

void writeInput(const fs::path &path) {
  plughost::AudioData input;
  input.sampleRate = 44100.0;
  input.channels.assign(2, std::vector<float>(4410, 0.25f));
  std::string error;
  REQUIRE_MESSAGE(plughost::writeAudioFile(path.string(), path.string(), input,
                                           plughost::SampleFormat::Float32, error),
                  error);
}

} // namespace

TEST_CASE("list, validate and a batch on a plug-in that writes everywhere: clean JSON, nothing "
          "on the caller's other descriptors, both closed when plughost ends, no process left") {
  const fs::path folder = freshFolder("speaking");
  const fs::path plugins = folder / "plugins";
  const fs::path rendered = folder / "rendered";
  fs::create_directories(plugins);
  fs::create_directories(rendered);
  const std::string noisy = (plugins / "noisy.so").string();
  fs::copy_file(NOISY_LIBRARY, noisy);
  writeInput(folder / "a.wav");
  writeInput(folder / "b.wav");

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::size_t children; // processes that load the plug-in, at least
    bool hang = false;    // main hangs
  };
  const Case cases[] = {
      {"list", {"list", plugins.string(), "--json", "--timeout", "20"}, 1},
      {"validate", {"validate", noisy, "--json", "-", "--timeout", "20", "--level", "2"}, 5},
      {"validate timed out",
       {"validate", noisy, "--json", "-", "--timeout", "1", "--only", "^record$"},
       2,
       true},
      {"batch",
       {"render", noisy, (folder / "a.wav").string(), (folder / "b.wav").string(), "--out-dir",
        rendered.string(), "--json", "-j", "2"},
       2},
  };
  for (const auto &c : cases) {
    CAPTURE(c.name);
    const fs::path marked = freshFolder("speaking-marks-" + c.name);
    const fs::path errors = folder / (c.name + "-stderr.txt");
    const auto begin = Clock::now();
    std::vector<std::string> variables{"NOISY_PID_DIR=" + marked.string(), "NOISY_FORK=1"};
    if (c.hang) {
      variables.push_back("NOISY_HANG=1");
    }
    const Started run = start(c.args, variables, errors);
    // Every process the plug-in forked sleeps a minute: an end of file
    // sooner shows that none of them holds the pipe.
    std::string out, other;
    const bool outEnded = readToEnd(run.out, 40.0, out);
    const int status = waitFor(run.pid, 10.0);
    const bool otherEnded = readToEnd(run.other, 1.0, other);
    close(run.out);
    close(run.other);
    CAPTURE(out);
    CHECK(outEnded);
    CHECK(otherEnded);
    CHECK(since(begin) < 45.0);
    CHECK(other.empty());
    CHECK(out.find("injected") == std::string::npos);
    const auto j = nlohmann::json::parse(out, nullptr, false);
    REQUIRE(!j.is_discarded());

    const auto found = marks(marked);
    CHECK(count(found, "loaded") >= c.children); // it ran in the children, and forked there
    CHECK(count(found, "forked") >= count(found, "loaded"));
    const auto left = survivors(marked, "", 5.0);
    CHECK_MESSAGE(left.empty(), "still running: " << pidList(left));

    if (c.name == "list") {
      CHECK(status == 0);
      REQUIRE(j["plugins"].size() == 1);
      CHECK(j["plugins"][0]["effectName"] == "Noisy");
      CHECK(j["failed"].empty());
    } else if (c.name == "validate") {
      CHECK(j["exitStatus"] == status);
      REQUIRE(j["plugins"].size() == 1);
      CHECK(j["plugins"][0]["loaded"] == true);
      CHECK(j["plugins"][0]["tests"].size() >= 3);
    } else if (c.name == "validate timed out") {
      CHECK(status == 1);
      REQUIRE(j["plugins"][0]["tests"].size() == 1);
      CHECK(j["plugins"][0]["tests"][0]["status"] == "timed out");
      CHECK(count(found, "hanging") == 1);
    } else {
      CHECK(status == 0);
      CHECK(j["rendered"] == 2);
      CHECK(j["failed"] == 0);
    }
  }
}

TEST_CASE("a signal to validate, list or a batch ends the process it started, and what that "
          "process started") {
  const fs::path folder = freshFolder("signals");
  const fs::path plugins = folder / "plugins";
  fs::create_directories(plugins);
  const std::string noisy = (plugins / "noisy.so").string();
  fs::copy_file(NOISY_LIBRARY, noisy);
  writeInput(folder / "a.wav");
  fs::create_directories(folder / "out");
  const std::vector<std::string> validate{"validate", noisy,    "--timeout",
                                          "60",       "--only", "^record$"};
  const std::vector<std::string> list{"list", plugins.string(), "--timeout", "60"};
  const std::vector<std::string> batch{"render", noisy, (folder / "a.wav").string(), "--out-dir",
                                       (folder / "out").string()};
  struct Case {
    const std::vector<std::string> &args;
    int signal;
    // Caught, the tool's handler ends each child's process group; a signal
    // that is not caught ends the tool at once, and the system then kills
    // the child (Linux's parent-death signal) but nothing it started.
    bool mustCatch;
  };
  const Case cases[] = {{validate, SIGTERM, true}, {validate, SIGINT, true},
                        {validate, SIGHUP, false}, {validate, SIGKILL, false},
                        {list, SIGTERM, true},     {batch, SIGINT, true}};
  for (const auto &c : cases) {
    const std::string command = c.args[0] + " " + strsignal(c.signal);
    CAPTURE(command);
    const fs::path marked = freshFolder("signal-marks");
    const Started run =
        start(c.args, {"NOISY_PID_DIR=" + marked.string(), "NOISY_FORK=1", "NOISY_HANG=1"},
              folder / "err.txt");
    const auto begin = Clock::now();
    while (count(marks(marked), "hanging") == 0 && since(begin) < 30.0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto hanging = marks(marked);
    REQUIRE(count(hanging, "hanging") == 1);
    const bool groupEnds = catches(run.pid, c.signal);
    CHECK(groupEnds >= c.mustCatch);
    kill(run.pid, c.signal);
    const int status = waitFor(run.pid, 10.0);
    CHECK(status == 128 + c.signal);
    std::string out, other;
    CHECK(readToEnd(run.out, 10.0, out));
    CHECK(readToEnd(run.other, 1.0, other));
    close(run.out);
    close(run.other);

    const auto test = survivors(marked, "hanging", 5.0);
    CHECK_MESSAGE(test.empty(), "the test's process still runs: " << pidList(test));
    if (groupEnds) {
      const auto left = survivors(marked, "", 5.0);
      CHECK_MESSAGE(left.empty(), "still running: " << pidList(left));
    }
    for (const auto &m : marks(marked)) {
      if (running(m)) {
        kill(m.pid, SIGKILL); // what is left on purpose above
      }
    }
  }
}

TEST_CASE("a render in plughost's own process: what the plug-in writes to any descriptor never "
          "lands in an output") {
  const fs::path folder = freshFolder("render-outputs");
  const std::string noisy = (folder / "noisy.so").string();
  fs::copy_file(NOISY_LIBRARY, noisy);
  writeInput(folder / "a.wav");
  const auto file = [&](const char *name) { return (folder / name).string(); };
  Started run = start({"render", noisy, file("a.wav"), "-o", file("out.wav"), "--csv",
                       file("t.csv"), "--midi", file("m.mid"), "-q"},
                      {}, folder / "stderr.txt");
  std::string said;
  CHECK(readToEnd(run.out, 60.0, said));
  close(run.out);
  close(run.other);
  REQUIRE(waitFor(run.pid, 60.0) == 0);
  const auto whole = [](const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  CHECK(whole(file("t.csv")).rfind("block,", 0) == 0);
  CHECK(whole(file("m.mid")).rfind("MThd", 0) == 0);
  for (const char *name : {"out.wav", "t.csv", "m.mid"}) {
    CAPTURE(name);
    CHECK(whole(file(name)).find("injected") == std::string::npos);
  }
  plughost::AudioData in, out;
  std::string error;
  REQUIRE(plughost::readAudioFile(file("a.wav"), in, error));
  REQUIRE(plughost::readAudioFile(file("out.wav"), out, error));
  CHECK(out.frames() == in.frames());
}
