#include "process/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace fs = std::filesystem;

namespace plughost {

namespace {

#if defined(_WIN32)
std::string commandLineOf(const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return windowsCommandLine(all);
}
#else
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
#endif

} // namespace

namespace {

std::mutex toolProgramMutex;
std::string toolProgram; // guarded by toolProgramMutex

} // namespace

std::string setToolProgramPath(const std::string &path) {
  const std::lock_guard<std::mutex> lock(toolProgramMutex);
  std::string previous = toolProgram;
  toolProgram = path;
  return previous;
}

std::string currentProgramPath() {
  {
    const std::lock_guard<std::mutex> lock(toolProgramMutex);
    if (!toolProgram.empty()) {
      return toolProgram;
    }
  }
#if defined(_WIN32)
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, n);
#else
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
#endif
}

std::string findOnPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  if (path == nullptr) {
    return std::string();
  }
#if defined(_WIN32)
  const char separator = ';';
  const std::string fileName = name + ".exe";
#else
  const char separator = ':';
  const std::string &fileName = name;
#endif
  std::string list(path);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string::npos) {
      end = list.size();
    }
    const std::string folder = list.substr(start, end - start);
    if (!folder.empty()) {
      const fs::path candidate = fs::path(folder) / fileName;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) {
        return candidate.string();
      }
    }
    start = end + 1;
  }
  return std::string();
}

std::string windowsCommandLine(const std::vector<std::string> &args) {
  std::string line;
  for (const auto &arg : args) {
    if (!line.empty()) {
      line += ' ';
    }
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled and the quote escaped; any
      // others stand for themselves.
      line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, '\\'); // before the closing quote
    line += '"';
  }
  return line;
}

namespace {

// Where a started program's standard streams go, and how long it may run.
struct Launch {
  std::string workingFolder;   // empty: the caller's
  std::string outputFile;      // standard output; empty: discarded
  std::string errorFile;       // standard error; empty: discarded; the output file's name: shared
  double timeoutSeconds = 0.0; // 0: as long as it takes
  // After the timeout the program is asked to end (SIGTERM, so that it can
  // remove its temporary files) and killed this much later; 0: killed at once.
  double graceSeconds = 0.0;
};

#if !defined(_WIN32)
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
  const char *folder; // or null
  int report;         // where a failure before exec is told, as an errno
  sigset_t mask;      // the caller's signal mask
  unsigned limit;     // descriptorLimit()
  const char *program;
  char *const *argv;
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
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != setup.parent) {
    _exit(127); // the parent ended before the line above took effect
  }
#endif
  for (int target = 0; target < 3; ++target) {
    dup2(setup.streams[target], target);
  }
  int error = 0;
  if (setup.folder != nullptr && chdir(setup.folder) != 0) {
    error = errno;
  } else {
    // Every other descriptor closes at exec (the report pipe stays open until then).
#if defined(__linux__)
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
#endif
    {
      for (unsigned fd = 3; fd < setup.limit; ++fd) {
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
#endif

ChildOutcome startAndWait(const std::string &program, const std::vector<std::string> &args,
                          const Launch &launch) {
  using Clock = std::chrono::steady_clock;
  ChildOutcome outcome;
  const auto start = Clock::now();
  const auto elapsed = [&start] {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const bool shared = !launch.errorFile.empty() && launch.errorFile == launch.outputFile;
#if defined(_WIN32)
  std::string commandLine = commandLineOf(program, args);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&inherit](const std::string &name) {
    return name.empty() ? CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr)
                        : CreateFileA(name.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      &inherit, CREATE_ALWAYS, 0, nullptr);
  };
  HANDLE nothingIn = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  HANDLE output = open(launch.outputFile);
  HANDLE error = shared ? INVALID_HANDLE_VALUE : open(launch.errorFile);
  // The child inherits these three handles and no other of ours.
  std::vector<HANDLE> handles;
  for (HANDLE h : {nothingIn, output, error}) {
    if (h != INVALID_HANDLE_VALUE) {
      handles.push_back(h);
    }
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool listed =
      !handles.empty() && InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  const bool restricted =
      listed &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                handles.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = restricted ? sizeof(STARTUPINFOEXA) : sizeof(STARTUPINFOA);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothingIn;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = shared ? output : error;
  startup.lpAttributeList = restricted ? attributes : nullptr;
  // A job of its own ends the program with whatever it starts: on a time
  // out, when it is done, and when this process ends in any way (the
  // system closes our handle, and the job kills on close).
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessA(
      program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
      CREATE_NO_WINDOW | CREATE_SUSPENDED | (restricted ? EXTENDED_STARTUPINFO_PRESENT : 0),
      nullptr, launch.workingFolder.empty() ? nullptr : launch.workingFolder.c_str(),
      &startup.StartupInfo, &child);
  if (listed) {
    DeleteProcThreadAttributeList(attributes);
  }
  for (HANDLE h : handles) {
    CloseHandle(h);
  }
  if (!started) {
    if (job != nullptr) {
      CloseHandle(job);
    }
    return outcome;
  }
  const bool inJob = job != nullptr && AssignProcessToJobObject(job, child.hProcess);
  ResumeThread(child.hThread);
  const double ms = launch.timeoutSeconds * 1000.0;
  const DWORD wait = launch.timeoutSeconds <= 0.0 ? INFINITE
                     : ms >= 4e9                  ? INFINITE - 1
                                                  : static_cast<DWORD>(ms);
  if (WaitForSingleObject(child.hProcess, wait) == WAIT_TIMEOUT) {
    // Windows has no polite request to end a console program that is not
    // our own console's; it is ended at once.
    if (!inJob || !TerminateJobObject(job, 1)) {
      TerminateProcess(child.hProcess, 1);
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    outcome.kind = ChildOutcome::Kind::TimedOut;
  } else {
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    outcome.code = status;
    // An unhandled exception ends the process with the exception's code.
    outcome.kind =
        status >= 0xC0000000UL ? ChildOutcome::Kind::Crashed : ChildOutcome::Kind::Exited;
  }
  if (job != nullptr) {
    TerminateJobObject(job, 1); // what it started and left running
    CloseHandle(job);
  }
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
#else
  // Everything the child needs is made before the fork.
  std::vector<char *> argv = argumentVector(program, args);
  const auto openOutput = [](const std::string &name) {
    return name.empty() ? openForChild("/dev/null", O_WRONLY)
                        : openForChild(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  };
  ChildSlot *slot = claimSlot(); // before anything is opened: the one step that may throw
  ChildSetup setup{};
  setup.parent = getpid();
  setup.streams[0] = openForChild("/dev/null", O_RDONLY);
  setup.streams[1] = openOutput(launch.outputFile);
  setup.streams[2] = shared ? setup.streams[1] : openOutput(launch.errorFile);
  setup.folder = launch.workingFolder.empty() ? nullptr : launch.workingFolder.c_str();
  setup.limit = descriptorLimit();
  setup.program = program.c_str();
  setup.argv = argv.data();
  int report[2] = {-1, -1};
  const bool ready = setup.streams[0] >= 0 && setup.streams[1] >= 0 && setup.streams[2] >= 0 &&
                     pipe2(report, O_CLOEXEC) == 0;
  setup.report = report[1];
  pid_t pid = -1;
  if (ready) {
    // No signal handler of ours runs in this thread until the child is in
    // its slot, nor in the child before exec.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &setup.mask);
    pid = fork();
    if (pid == 0) {
      becomeChild(setup);
    }
    if (pid > 0) {
      setpgid(pid, pid); // also here, so that the group exists before we signal it
      slot->id = pid;
    }
    pthread_sigmask(SIG_SETMASK, &setup.mask, nullptr);
  }
  for (int i = 0; i < 3; ++i) {
    if (setup.streams[i] >= 0 && (i < 2 || !shared)) {
      close(setup.streams[i]);
    }
  }
  if (report[1] >= 0) {
    close(report[1]);
  }
  int childError = 0;
  ssize_t told = 0;
  if (pid > 0) {
    do {
      told = read(report[0], &childError, sizeof childError);
    } while (told < 0 && errno == EINTR);
  }
  if (report[0] >= 0) {
    close(report[0]);
  }
  if (pid <= 0 || told == static_cast<ssize_t>(sizeof childError)) {
    if (pid > 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    slot->id = 0;
    return outcome;
  }
  int status = 0;
  bool asked = false, timedOut = false, lost = false;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    const pid_t done =
        launch.timeoutSeconds > 0.0 ? waitpid(pid, &status, WNOHANG) : waitpid(pid, &status, 0);
    if (done == pid) {
      break;
    }
    if (done < 0 && errno != EINTR) {
      lost = true;
      break;
    }
    if (launch.timeoutSeconds <= 0.0) {
      continue;
    }
    const double waited = elapsed();
    if (waited >= launch.timeoutSeconds + launch.graceSeconds) {
      kill(-pid, SIGKILL);
      timedOut = true;
    } else if (waited >= launch.timeoutSeconds && !asked) {
      kill(-pid, launch.graceSeconds > 0.0 ? SIGTERM : SIGKILL);
      asked = timedOut = true;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  // Whatever the program started and left running ends with it.
  kill(-pid, SIGKILL);
  slot->id = 0;
  if (lost) {
    outcome.seconds = elapsed();
    return outcome;
  }
  if (timedOut) {
    outcome.kind = ChildOutcome::Kind::TimedOut;
  } else if (WIFSIGNALED(status)) {
    outcome.kind = ChildOutcome::Kind::Crashed;
    outcome.code = static_cast<unsigned long>(WTERMSIG(status));
  } else {
    outcome.kind = ChildOutcome::Kind::Exited;
    outcome.code = static_cast<unsigned long>(WEXITSTATUS(status));
  }
#endif
  outcome.seconds = elapsed();
  return outcome;
}

} // namespace

int runProgram(const std::string &program, const std::vector<std::string> &args,
               const std::string &workingFolder, const std::string &errorLog,
               const std::string &outputLog, double timeoutSeconds) {
  Launch launch;
  launch.workingFolder = workingFolder;
  launch.outputFile = outputLog;
  launch.errorFile = errorLog;
  launch.timeoutSeconds = timeoutSeconds;
  launch.graceSeconds = 2.0;
  const ChildOutcome outcome = startAndWait(program, args, launch);
  switch (outcome.kind) {
  case ChildOutcome::Kind::NotStarted:
    return -1;
  case ChildOutcome::Kind::TimedOut:
    return kTimedOut;
  case ChildOutcome::Kind::Crashed:
#if defined(_WIN32)
    return static_cast<int>(outcome.code);
#else
    return 128 + static_cast<int>(outcome.code);
#endif
  case ChildOutcome::Kind::Exited:
    break;
  }
  return static_cast<int>(outcome.code);
}

ChildOutcome outcomeOfStatus(int status) {
  ChildOutcome outcome;
  if (status == kTimedOut) {
    outcome.kind = ChildOutcome::Kind::TimedOut;
  } else if (status < 0) {
    outcome.kind = ChildOutcome::Kind::NotStarted;
  } else if (status > 128) {
    outcome.kind = ChildOutcome::Kind::Crashed;
    outcome.code = static_cast<unsigned long>(status - 128);
  } else {
    outcome.kind = ChildOutcome::Kind::Exited;
    outcome.code = static_cast<unsigned long>(status);
  }
  return outcome;
}

ChildOutcome runWithTimeout(const std::string &program, const std::vector<std::string> &args,
                            double timeoutSeconds, const std::string &outputFile) {
  Launch launch;
  launch.outputFile = launch.errorFile = outputFile;
  launch.timeoutSeconds = timeoutSeconds;
  return startAndWait(program, args, launch);
}

void endChildProcesses() {
#if !defined(_WIN32)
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
#endif
}

int privateDuplicate(int fd) {
#if defined(_WIN32)
  return _dup(fd);
#else
  // Somewhere from 100 to the limit (at most 1024), by the clock and the
  // process id: far from the low numbers a stray write hits, and not the
  // same in every process.
  const unsigned top = std::min(descriptorLimit(), 1024u);
  int copy = -1;
  if (top > 101) {
    uint64_t z =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 32);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    copy = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(100 + z % (top - 100)));
  }
  return copy >= 0 ? copy : fcntl(fd, F_DUPFD_CLOEXEC, 3);
#endif
}

std::FILE *openPrivateFile(const std::string &path) {
#if defined(_WIN32)
  return std::fopen(path.c_str(), "wb");
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return nullptr;
  }
  const int copy = privateDuplicate(fd);
  close(fd);
  std::FILE *file = copy < 0 ? nullptr : fdopen(copy, "wb");
  if (file == nullptr && copy >= 0) {
    close(copy);
  }
  return file;
#endif
}

std::string describeCrash(unsigned long code) {
  char buffer[96];
#if defined(_WIN32)
  const char *name = code == 0xC0000005UL   ? "access violation"
                     : code == 0xC00000FDUL ? "stack overflow"
                     : code == 0xC0000094UL ? "integer division by zero"
                     : code == 0xC000001DUL ? "illegal instruction"
                     : code == 0xC0000409UL ? "stack buffer overrun"
                     : code == 0xC0000374UL ? "heap corruption"
                     : code == 0xC0000090UL ? "floating-point invalid operation"
                     : code == 0x80000003UL ? "breakpoint"
                                            : "unhandled exception";
  std::snprintf(buffer, sizeof buffer, "exception 0x%08lX (%s)", code, name);
#else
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
#endif
  return buffer;
}

} // namespace plughost
