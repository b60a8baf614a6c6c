// Starting and waiting for programs on POSIX systems: fork and exec, each
// child the leader of a process group of its own.
#include "process/ProcessPlatform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace plughost {

namespace {

// The program and its arguments as execve takes them (pointing into
// the strings, which must outlive the vector).
std::vector<char *> argumentVector(const std::string &program,
                                   const std::vector<std::string> &args) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &arg : args) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// The programs running now, each the leader of a process group of its own,
// kept where a signal handler can read them: a slot is claimed and freed
// with atomic operations, and new slots go to the head of a list that never
// shrinks, so that any number of programs can run at once.
struct ChildSlot {
  std::atomic<long> id{0}; // 0: free; -1: claimed, the program not started yet
  ChildSlot *next = nullptr;
};
std::atomic<ChildSlot *> gChildren{nullptr};

ChildSlot *claimSlot() {
  for (ChildSlot *slot = gChildren.load(); slot != nullptr; slot = slot->next) {
    long unused = 0;
    if (slot->id.compare_exchange_strong(unused, -1)) {
      return slot;
    }
  }
  auto *slot = new ChildSlot;
  slot->id = -1;
  slot->next = gChildren.load();
  while (!gChildren.compare_exchange_weak(slot->next, slot)) {
  }
  return slot;
}

// The highest descriptor number a process may hold, for closing them all
// where the system cannot do it at once.
unsigned descriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 1u << 20;
  }
  return static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
}

// Opens a file for a child's standard stream, closed on exec in this
// process, at 3 or above so that moving it to 0, 1 or 2 in the child never
// overwrites another.
int openForChild(const char *name, int flags) {
  int fd = open(name, flags | O_CLOEXEC, 0600);
  if (fd >= 0 && fd < 3) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = high;
  }
  return fd;
}

struct ChildSetup {
  pid_t parent;
  int streams[3];     // become 0, 1 and 2
  int shared;         // becomes 3 when not -1
  const char *folder; // or null
  int report;         // where a failure before exec is told, as an errno
  sigset_t mask;      // the caller's signal mask
  unsigned limit;     // descriptorLimit()
  const char *program;
  char *const *argv;
  bool diesWithThread; // killed when the thread that started it ends (Linux)
};

// The child between fork and exec: system calls only (another thread of the
// parent may have held a lock at the fork). It leads a process group of its
// own, so that it and whatever it starts end together; on Linux the system
// kills it when the thread that started it ends (that thread waits for it,
// so this happens only when the tool itself ends, even by SIGKILL). It keeps
// descriptors 0, 1 and 2 only.
[[noreturn]] void becomeChild(const ChildSetup &setup) {
  setpgid(0, 0);
#if defined(__linux__)
  if (setup.diesWithThread) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
  }
#endif
  if (getppid() != setup.parent) {
    _exit(127); // the parent ended before the line above took effect
  }
  for (int target = 0; target < 3; ++target) {
    dup2(setup.streams[target], target);
  }
  const int kept = setup.shared >= 0 ? 4 : 3;
  if (setup.shared == 3) {
    fcntl(3, F_SETFD, 0); // already in place: kept open through exec
  } else if (setup.shared >= 0) {
    dup2(setup.shared, 3);
  }
  int error = 0;
  if (setup.folder != nullptr && chdir(setup.folder) != 0) {
    error = errno;
  } else {
    // Every other descriptor closes at exec (the report pipe stays open until then).
#if defined(__linux__)
    if (close_range(static_cast<unsigned>(kept), ~0u, CLOSE_RANGE_CLOEXEC) != 0)
#endif
    {
      for (unsigned fd = static_cast<unsigned>(kept); fd < setup.limit; ++fd) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      }
    }
    // The program starts with every signal at its default action (an
    // ignored one would stay ignored through exec) and the caller's mask.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
      sigaction(signal, &byDefault, nullptr);
    }
    sigprocmask(SIG_SETMASK, &setup.mask, nullptr); // one thread here
    execve(setup.program, setup.argv, environ);
    error = errno;
  }
  ssize_t written = write(setup.report, &error, sizeof error);
  (void)written;
  _exit(127);
}

// The descriptors a child is given, opened before the fork: its three
// standard streams and the pipe on which it reports a failure before exec.
// False when one of them could not be made.
bool openChildStreams(const detail::Launch &launch, ChildSetup &setup, int (&report)[2]) {
  const auto openOutput = [](const std::string &name) {
    return name.empty() ? openForChild("/dev/null", O_WRONLY)
                        : openForChild(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  };
  setup.streams[0] = openForChild("/dev/null", O_RDONLY);
  setup.streams[1] = openOutput(launch.outputFile);
  setup.streams[2] = launch.sharesOutput() ? setup.streams[1] : openOutput(launch.errorFile);
  const bool ready = setup.streams[0] >= 0 && setup.streams[1] >= 0 && setup.streams[2] >= 0 &&
                     pipe2(report, O_CLOEXEC) == 0;
  setup.report = report[1];
  return ready;
}

// Forks the child, which execs the program; in the parent, the child's id
// (in `slot` too), or -1.
pid_t forkChild(ChildSetup &setup, ChildSlot &slot) {
  // No signal handler of ours runs in this thread until the child is in
  // its slot, nor in the child before exec.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &setup.mask);
  const pid_t pid = fork();
  if (pid == 0) {
    becomeChild(setup);
  }
  if (pid > 0) {
    setpgid(pid, pid); // also here, so that the group exists before we signal it
    slot.id = pid;
  }
  pthread_sigmask(SIG_SETMASK, &setup.mask, nullptr);
  return pid;
}

// The parent's copies of the child's descriptors, closed once it has them.
void closeParentCopies(const ChildSetup &setup, bool shared) {
  for (int i = 0; i < 3; ++i) {
    if (setup.streams[i] >= 0 && (i < 2 || !shared)) {
      close(setup.streams[i]);
    }
  }
  if (setup.report >= 0) {
    close(setup.report);
  }
}

// Whether the child told of a failure before exec (the pipe closes at exec
// without a word). Closes the reading end.
bool failedBeforeExec(pid_t pid, int reading) {
  int childError = 0;
  ssize_t told = 0;
  if (pid > 0) {
    do {
      told = read(reading, &childError, sizeof childError);
    } while (told < 0 && errno == EINTR);
  }
  if (reading >= 0) {
    close(reading);
  }
  return told == static_cast<ssize_t>(sizeof childError);
}

struct Wait {
  int status = 0;        // as waitpid gives it
  bool timedOut = false; // it was stopped at the time limit
  bool lost = false;     // waitpid failed: how it ended is not known
};

// Waits for the child to end; past the time limit it is asked to end, then
// killed when the grace time is over.
Wait waitForChild(pid_t pid, const detail::Launch &launch,
                  const std::chrono::steady_clock::time_point start) {
  Wait wait;
  bool asked = false;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    const pid_t done = launch.timeoutSeconds > 0.0 ? waitpid(pid, &wait.status, WNOHANG)
                                                   : waitpid(pid, &wait.status, 0);
    if (done == pid) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      wait.lost = true;
      break;
    }
    if (launch.timeoutSeconds <= 0.0) {
      continue;
    }
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (waited >= launch.timeoutSeconds + launch.graceSeconds) {
      kill(-pid, SIGKILL);
      wait.timedOut = true;
    } else if (waited >= launch.timeoutSeconds && !asked) {
      kill(-pid, launch.graceSeconds > 0.0 ? SIGTERM : SIGKILL);
      asked = wait.timedOut = true;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  return wait;
}

void readEnd(const Wait &wait, ChildOutcome &outcome) {
  if (wait.timedOut) {
    outcome.kind = ChildOutcome::Kind::TimedOut;
  } else if (WIFSIGNALED(wait.status)) {
    outcome.kind = ChildOutcome::Kind::Crashed;
    outcome.code = static_cast<unsigned long>(WTERMSIG(wait.status));
  } else {
    outcome.kind = ChildOutcome::Kind::Exited;
    outcome.code = static_cast<unsigned long>(WEXITSTATUS(wait.status));
  }
}

} // namespace

namespace detail {

ChildOutcome startAndWait(const std::string &program, const std::vector<std::string> &args,
                          const Launch &launch) {
  using Clock = std::chrono::steady_clock;
  ChildOutcome outcome;
  const auto start = Clock::now();
  // Everything the child needs is made before the fork.
  std::vector<char *> argv = argumentVector(program, args);
  ChildSlot *slot = claimSlot(); // before anything is opened: the one step that may throw
  ChildSetup setup{};
  setup.parent = getpid();
  setup.folder = launch.workingFolder.empty() ? nullptr : launch.workingFolder.c_str();
  setup.limit = descriptorLimit();
  setup.program = program.c_str();
  setup.argv = argv.data();
  setup.diesWithThread = true;
  setup.shared = -1;
  int report[2] = {-1, -1};
  const bool ready = openChildStreams(launch, setup, report);
  const pid_t pid = ready ? forkChild(setup, *slot) : -1;
  closeParentCopies(setup, launch.sharesOutput());
  if (failedBeforeExec(pid, report[0]) || pid <= 0) {
    if (pid > 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    slot->id = 0;
    return outcome;
  }
  const Wait wait = waitForChild(pid, launch, start);
  // Whatever the program started and left running ends with it.
  kill(-pid, SIGKILL);
  slot->id = 0;
  if (!wait.lost) {
    readEnd(wait, outcome);
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return outcome;
}

int crashStatus(unsigned long code) { return 128 + static_cast<int>(code); }

} // namespace detail

namespace {

// A pipe whose two ends are closed on exec and numbered 3 or above.
bool highPipe(int (&ends)[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return false;
  }
  for (int &fd : ends) {
    if (fd < 3) {
      const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      close(fd);
      fd = high;
    }
  }
  return ends[0] >= 0 && ends[1] >= 0;
}

} // namespace

PipedChild startPiped(const std::string &program, const std::vector<std::string> &args,
                      const std::string &errorFile, int shared) {
  PipedChild child;
  std::vector<char *> argv = argumentVector(program, args);
  ChildSlot *slot = claimSlot();
  ChildSetup setup{};
  setup.parent = getpid();
  setup.folder = nullptr;
  setup.limit = descriptorLimit();
  setup.program = program.c_str();
  setup.argv = argv.data();
  // It lives as long as its pipes, not as the thread that opened it: a
  // host of the engine may open a plug-in in one thread and use it in others.
  setup.diesWithThread = false;
  setup.shared = shared;
  int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1}, report[2] = {-1, -1};
  setup.streams[2] = errorFile.empty()
                         ? openForChild("/dev/null", O_WRONLY)
                         : openForChild(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  const bool ready = highPipe(toChild) && highPipe(fromChild) && setup.streams[2] >= 0 &&
                     pipe2(report, O_CLOEXEC) == 0;
  setup.streams[0] = toChild[0];
  setup.streams[1] = fromChild[1];
  setup.report = report[1];
  const pid_t pid = ready ? forkChild(setup, *slot) : -1;
  closeParentCopies(setup, false);
  if (failedBeforeExec(pid, report[0]) || pid <= 0) {
    for (int fd : {toChild[1], fromChild[0]}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    if (pid > 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    slot->id = 0;
    return child;
  }
  child.id = pid;
  child.toChild = toChild[1];
  child.fromChild = fromChild[0];
  child.slot = slot;
  return child;
}

ChildOutcome endPiped(PipedChild &child, double graceSeconds) {
  ChildOutcome outcome;
  if (child.id <= 0) {
    return outcome;
  }
  for (int *fd : {&child.toChild, &child.fromChild}) {
    if (*fd >= 0) {
      close(*fd); // the child reads the end of its input and leaves
      *fd = -1;
    }
  }
  const auto pid = static_cast<pid_t>(child.id);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  bool ended = false, killed = false;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended = true;
      break;
    }
    if (done < 0 && errno != EINTR) {
      break;
    }
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
        graceSeconds) {
      kill(-pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ended = killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(-pid, SIGKILL); // whatever it started and left running
  static_cast<ChildSlot *>(child.slot)->id = 0;
  child.id = -1;
  child.slot = nullptr;
  if (ended && !killed) {
    Wait wait;
    wait.status = status;
    readEnd(wait, outcome);
  } else if (killed) {
    outcome.kind = ChildOutcome::Kind::TimedOut;
  }
  return outcome;
}

void endChildProcesses() {
  // Asked to end first, so that a render can remove its temporary files,
  // then, two seconds later at most, killed with whatever they started.
  for (ChildSlot *slot = gChildren.load(); slot != nullptr; slot = slot->next) {
    const long id = slot->id.load();
    if (id > 0) {
      kill(static_cast<pid_t>(-id), SIGTERM);
    }
  }
  const timespec pause{0, 10000000};
  for (int round = 0; round < 200; ++round) {
    bool running = false;
    for (ChildSlot *slot = gChildren.load(); slot != nullptr; slot = slot->next) {
      const long id = slot->id.load();
      siginfo_t info{};
      // Not reaped here: the thread that started it may be waiting for it.
      if (id > 0 && waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == 0) {
        running = true;
      }
    }
    if (!running) {
      break;
    }
    nanosleep(&pause, nullptr);
  }
  for (ChildSlot *slot = gChildren.load(); slot != nullptr; slot = slot->next) {
    const long id = slot->id.load();
    if (id > 0) {
      kill(static_cast<pid_t>(-id), SIGKILL);
    }
  }
}

std::string describeCrash(unsigned long code) {
  char buffer[96];
  const char *name = code == SIGSEGV   ? "SIGSEGV"
                     : code == SIGBUS  ? "SIGBUS"
                     : code == SIGFPE  ? "SIGFPE"
                     : code == SIGILL  ? "SIGILL"
                     : code == SIGABRT ? "SIGABRT"
                     : code == SIGKILL ? "SIGKILL"
                     : code == SIGTRAP ? "SIGTRAP"
                     : code == SIGTERM ? "SIGTERM"
                                       : "signal";
  std::snprintf(buffer, sizeof buffer, "signal %lu (%s)", code, name);
  return buffer;
}

} // namespace plughost
