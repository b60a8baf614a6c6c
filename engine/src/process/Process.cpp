// What both systems share in starting programs: the program's own path,
// the PATH search, Windows command lines, and runProgram and runWithTimeout
// over the system's startAndWait (ProcessPosix.cpp, ProcessWindows.cpp).
#include "process/Process.h"

#include "process/ProcessPlatform.h"

#include "files/SearchPaths.h"
#include "host/PluginHost.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace plughost {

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

// The lock covers only the read of toolProgram. An empty name means no override is set, so the
// running executable's path is answered.
std::string currentProgramPath() {
  {
    const std::lock_guard<std::mutex> lock(toolProgramMutex);
    if (!toolProgram.empty()) {
      return toolProgram;
    }
  }
  return host::executablePath();
}

std::string findOnPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  if (path == nullptr) {
    return std::string();
  }
  // kProgramSuffix is added to the bare name. Folders are tried in PATH order and the first
  // regular file wins; a folder that cannot be checked is skipped.
  const std::string fileName = name + kProgramSuffix;
  for (const auto &folder : splitFolderList(path)) {
    const fs::path candidate = fs::path(folder) / fileName;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      return candidate.string();
    }
  }
  return std::string();
}

std::string windowsCommandLine(const std::vector<std::string> &args) {
  std::string line;
  for (const auto &arg : args) {
    if (!line.empty()) {
      line += ' ';
    }
    // An empty argument still gets quoted as "", or it would vanish from the command line.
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
  detail::Launch launch;
  launch.workingFolder = workingFolder;
  launch.outputFile = outputLog;
  launch.errorFile = errorLog;
  launch.timeoutSeconds = timeoutSeconds;
  // After the timeout the child gets SIGTERM, then SIGKILL two seconds later.
  launch.graceSeconds = 2.0;
  const ChildOutcome outcome = detail::startAndWait(program, args, launch);
  // Each outcome is folded into one int: -1 not started, kTimedOut, crashStatus for a crash (128
  // plus the signal on POSIX), else the exit code.
  switch (outcome.kind) {
  case ChildOutcome::Kind::NotStarted:
    return -1;
  case ChildOutcome::Kind::TimedOut:
    return kTimedOut;
  case ChildOutcome::Kind::Crashed:
    return detail::crashStatus(outcome.code);
  case ChildOutcome::Kind::Exited:
    break;
  }
  return static_cast<int>(outcome.code);
}

ChildOutcome outcomeOfStatus(int status) {
  ChildOutcome outcome;
  // kTimedOut is negative, so it must be tested before the general negative case. For example, a
  // status of 139 reads back as Crashed with code 11.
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
  detail::Launch launch;
  // With the same name for both streams, sharesOutput holds and the file is opened once.
  // graceSeconds stays 0, so a program past its time is killed at once.
  launch.outputFile = launch.errorFile = outputFile;
  launch.timeoutSeconds = timeoutSeconds;
  return detail::startAndWait(program, args, launch);
}

void prepareWine() {
#if !defined(_WIN32)
  // The overwrite argument 0 keeps any value the user has already set.
  setenv("WINEDEBUG", "-all", 0);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
  std::string server = findOnPath("wineserver");
  // A fixed install path is used only when wineserver is not on the PATH and is executable there.
  if (server.empty() && access("/usr/lib/wine/wineserver", X_OK) == 0) {
    server = "/usr/lib/wine/wineserver";
  }
  if (!server.empty()) {
    // Refused at once (status 2) where a server runs already: nothing to do.
    runProgram(server, {"-p" + std::to_string(kWineLingerSeconds)}, std::string(), "/dev/null",
               "/dev/null", 10.0);
  }
#endif
}

} // namespace plughost
