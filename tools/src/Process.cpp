/*
 * Starts another program and waits for it. Windows uses CreateProcess; elsewhere posix_spawn is
 * used. Standard input comes from the null device, and standard output and error go to files.
 * startAndWait does the work for both entry points. runProgram folds its outcome into one number
 * and gives the program two seconds after a timeout before killing it. runWithTimeout returns the
 * outcome itself, with both streams in one file. The helpers find a program on PATH, give the
 * running program's own path, quote arguments into one Windows command line and describe a crash
 * code in words.
 */
#include "Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace plughost {

namespace {

#if defined(_WIN32)
// Windows passes one command line rather than an argument array, so the program name goes first
// and is quoted by the same rules as the arguments.
std::string commandLineOf(const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return windowsCommandLine(all);
}
#else
// The program and its arguments as posix_spawn takes them (pointing into
// the strings, which must outlive the vector).
std::vector<char *> argumentVector(const std::string &program,
                                   const std::vector<std::string> &args) {
  // posix_spawn takes non-const pointers, hence the casts, and the array must end with the null
  // pointer pushed last.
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

// On failure both branches give an empty string, because the returned length is then 0 or
// negative.
std::string currentProgramPath() {
#if defined(_WIN32)
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, n);
#else
  char buffer[4096];
  // readlink does not add a terminating zero, so the string is built from the returned length
  // instead.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
#endif
}

// Checks the PATH folders in order and returns the first candidate that is a regular file. Only
// existence is checked, not whether the file may be run. Empty when PATH is unset or nothing
// matches.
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
      // The error_code form keeps an unreadable folder from throwing; such a folder simply does
      // not match.
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) {
        return candidate.string();
      }
    }
    start = end + 1;
  }
  return std::string();
}

// Joins arguments with spaces. An argument without whitespace or quotes goes in as it is,
// backslashes included. Any other argument is quoted: say "hi" becomes "say \"hi\"". An empty
// argument becomes "", so it still counts as one argument.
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

// Starts the program and waits under the limits of `launch`. If the program cannot be started, the
// outcome is returned as it was constructed. seconds counts from just before the start.
ChildOutcome startAndWait(const std::string &program, const std::vector<std::string> &args,
                          const Launch &launch) {
  using Clock = std::chrono::steady_clock;
  ChildOutcome outcome;
  const auto start = Clock::now();
  const auto elapsed = [&start] {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // Only when both names are set and equal is one file opened and used for both streams, so that
  // two separate opens cannot truncate each other.
  const bool shared = !launch.errorFile.empty() && launch.errorFile == launch.outputFile;
#if defined(_WIN32)
  std::string commandLine = commandLineOf(program, args);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // An empty name opens NUL, which discards the stream. The handles are made inheritable so that
  // the child can use them.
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
  // When the streams are shared, the error handle stays invalid and standard error reuses the
  // output handle.
  HANDLE error = shared ? INVALID_HANDLE_VALUE : open(launch.errorFile);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothingIn;
  startup.hStdOutput = output;
  startup.hStdError = shared ? output : error;
  PROCESS_INFORMATION child{};
  // The command line is passed as a writable buffer because CreateProcessA may modify it. The TRUE
  // lets the child inherit the three standard handles.
  const BOOL started = CreateProcessA(
      program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
      launch.workingFolder.empty() ? nullptr : launch.workingFolder.c_str(), &startup, &child);
  // The parent closes its own copies whether or not the start succeeded; the child keeps the
  // inherited ones.
  for (HANDLE h : {nothingIn, output, error}) {
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
  }
  if (!started) {
    return outcome;
  }
  // The timeout is converted to milliseconds, so 2.5 s waits 2500 ms. Values of 4e9 ms or more are
  // capped at INFINITE - 1, because INFINITE itself would remove the limit.
  const double ms = launch.timeoutSeconds * 1000.0;
  const DWORD wait = launch.timeoutSeconds <= 0.0 ? INFINITE
                     : ms >= 4e9                  ? INFINITE - 1
                                                  : static_cast<DWORD>(ms);
  if (WaitForSingleObject(child.hProcess, wait) == WAIT_TIMEOUT) {
    // Windows has no polite request to end a console program that is not
    // our own console's; it is ended at once.
    TerminateProcess(child.hProcess, 1);
    // Waiting after the termination makes the measured seconds include the process's actual end.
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
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
#else
  std::vector<char *> argv = argumentVector(program, args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null, so the child can never block on the caller's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const auto open = [&actions](int fd, const std::string &name) {
    if (name.empty()) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    } else {
      // New log files are created readable by their owner only and truncated when they already
      // exist.
      posix_spawn_file_actions_addopen(&actions, fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
  };
  open(1, launch.outputFile);
  if (shared) {
    // The duplicate makes standard error write into the same open file as standard output, so the
    // two streams interleave in one file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else if (!launch.errorFile.empty()) {
    open(2, launch.errorFile);
  }
  if (!launch.workingFolder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.workingFolder.c_str());
  }
  pid_t pid = 0;
  // Passing environ gives the child the caller's environment.
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    return outcome;
  }
  int status = 0;
  bool asked = false, timedOut = false;
  // Polling backs off from 200 µs, doubling to a 10 ms cap: 200, 400, 800 … 6400, then 10000 µs.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    const pid_t done =
        launch.timeoutSeconds > 0.0 ? waitpid(pid, &status, WNOHANG) : waitpid(pid, &status, 0);
    if (done == pid) {
      break;
    }
    // A wait failure other than an interruption returns an outcome whose only change is seconds.
    if (done < 0 && errno != EINTR) {
      outcome.seconds = elapsed();
      return outcome;
    }
    if (launch.timeoutSeconds <= 0.0) {
      continue;
    }
    const double waited = elapsed();
    // With a timeout of 5 s and a grace of 2 s, SIGTERM goes out at 5 s and SIGKILL at 7 s. With
    // no grace, SIGKILL goes out at 5 s. `asked` keeps the first signal from being repeated.
    if (waited >= launch.timeoutSeconds + launch.graceSeconds) {
      kill(pid, SIGKILL);
      timedOut = true;
    } else if (waited >= launch.timeoutSeconds && !asked) {
      kill(pid, launch.graceSeconds > 0.0 ? SIGTERM : SIGKILL);
      asked = timedOut = true;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  // A timed-out child is reported as TimedOut, however it then ended.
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

// Returns -1 when the program could not start and kTimedOut after a timeout. After a crash it
// returns the exception code cast to int on Windows, or 128 plus the signal elsewhere (signal 11
// gives 139). Otherwise it returns the exit code. The same name for both logs shares one file.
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

// Sends both streams to `outputFile`, shared when it is non-empty. There is no grace, so on
// timeout the program is killed at once. It runs in the caller's folder.
ChildOutcome runWithTimeout(const std::string &program, const std::vector<std::string> &args,
                            double timeoutSeconds, const std::string &outputFile) {
  Launch launch;
  launch.outputFile = launch.errorFile = outputFile;
  launch.timeoutSeconds = timeoutSeconds;
  return startAndWait(program, args, launch);
}

// Windows codes print as eight hex digits, e.g. "exception 0xC0000005 (access violation)". Signals
// print as a number and a name, e.g. "signal 11 (SIGSEGV)". Codes that are not listed get a
// generic name.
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
