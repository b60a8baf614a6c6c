#include "Process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

int runProgram(const std::string &program, const std::vector<std::string> &args,
               const std::string &workingFolder, const std::string &errorLog,
               const std::string &outputLog, double timeoutSeconds) {
#if defined(_WIN32)
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::string commandLine = windowsCommandLine(all);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nothingIn = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  HANDLE nothingOut = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE log = errorLog.empty() ? INVALID_HANDLE_VALUE
                                : CreateFileA(errorLog.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                              CREATE_ALWAYS, 0, nullptr);
  HANDLE output = outputLog.empty() ? INVALID_HANDLE_VALUE
                                    : CreateFileA(outputLog.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                                  CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothingIn;
  startup.hStdOutput = output != INVALID_HANDLE_VALUE ? output : nothingOut;
  startup.hStdError = log != INVALID_HANDLE_VALUE ? log : nothingOut;
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                     nullptr, workingFolder.c_str(), &startup, &child);
  for (HANDLE h : {nothingIn, nothingOut, log, output}) {
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
  }
  if (!started) {
    return -1;
  }
  const DWORD wait = timeoutSeconds > 0.0 ? static_cast<DWORD>(timeoutSeconds * 1000.0) : INFINITE;
  if (WaitForSingleObject(child.hProcess, wait) == WAIT_TIMEOUT) {
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    return kTimedOut;
  }
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return static_cast<int>(status);
#else
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &arg : args) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outputLog.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outputLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  if (!errorLog.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    return -1;
  }
  int status = 0;
  if (timeoutSeconds > 0.0) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration<double>(timeoutSeconds);
    bool asked = false;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        break;
      }
      if (done < 0 && errno != EINTR) {
        return -1;
      }
      const auto waited = std::chrono::steady_clock::now() - start;
      if (!asked && waited > limit) {
        kill(pid, SIGTERM);
        asked = true;
      } else if (asked && waited > limit + std::chrono::seconds(2)) {
        kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (asked) {
      return kTimedOut;
    }
  } else {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        return -1;
      }
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

} // namespace plughost
