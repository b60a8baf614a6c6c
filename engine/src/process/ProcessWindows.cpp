// Starting and waiting for programs on Windows: CreateProcess, each child in
// a job of its own.
#include "process/ProcessPlatform.h"

#include <chrono>
#include <cstdio>

#include <io.h>
#include <windows.h>

namespace plughost {

namespace {

std::string commandLineOf(const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return windowsCommandLine(all);
}

// The child's standard handles, inheritable: input from NUL, output and
// error to the launch's files (or NUL).
struct StandardHandles {
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  HANDLE error = INVALID_HANDLE_VALUE; // INVALID_HANDLE_VALUE when shared with the output
  std::vector<HANDLE> opened;          // the valid ones, which the child inherits

  HANDLE errorOrOutput(bool shared) const { return shared ? output : error; }
};

StandardHandles openStandardHandles(const detail::Launch &launch) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&inherit](const std::string &name) {
    return name.empty() ? CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr)
                        : CreateFileA(name.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      &inherit, CREATE_ALWAYS, 0, nullptr);
  };
  StandardHandles handles;
  handles.input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  handles.output = open(launch.outputFile);
  handles.error = launch.sharesOutput() ? INVALID_HANDLE_VALUE : open(launch.errorFile);
  for (HANDLE h : {handles.input, handles.output, handles.error}) {
    if (h != INVALID_HANDLE_VALUE) {
      handles.opened.push_back(h);
    }
  }
  return handles;
}

// A job that kills its processes when its last handle closes; null when it
// cannot be made.
HANDLE makeKillOnCloseJob() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  return job;
}

// Creates the process suspended, inheriting the standard handles and no
// other of ours; closes our copies of them.
bool createSuspended(const std::string &program, const std::vector<std::string> &args,
                     const detail::Launch &launch, StandardHandles &handles,
                     PROCESS_INFORMATION &child) {
  std::string commandLine = commandLineOf(program, args);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool listed =
      !handles.opened.empty() && InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  const bool restricted =
      listed && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                          handles.opened.data(),
                                          handles.opened.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = restricted ? sizeof(STARTUPINFOEXA) : sizeof(STARTUPINFOA);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.errorOrOutput(launch.sharesOutput());
  startup.lpAttributeList = restricted ? attributes : nullptr;
  const BOOL started = CreateProcessA(
      program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
      CREATE_NO_WINDOW | CREATE_SUSPENDED | (restricted ? EXTENDED_STARTUPINFO_PRESENT : 0),
      nullptr, launch.workingFolder.empty() ? nullptr : launch.workingFolder.c_str(),
      &startup.StartupInfo, &child);
  if (listed) {
    DeleteProcThreadAttributeList(attributes);
  }
  for (HANDLE h : handles.opened) {
    CloseHandle(h);
  }
  return started != 0;
}

// Waits for the child at most the launch's time; one still running then is
// ended at once (Windows has no polite request to end a console program
// that is not our own console's).
void waitForChild(const PROCESS_INFORMATION &child, HANDLE job, bool inJob, double timeoutSeconds,
                  ChildOutcome &outcome) {
  const double ms = timeoutSeconds * 1000.0;
  const DWORD wait = timeoutSeconds <= 0.0 ? INFINITE
                     : ms >= 4e9           ? INFINITE - 1
                                           : static_cast<DWORD>(ms);
  if (WaitForSingleObject(child.hProcess, wait) == WAIT_TIMEOUT) {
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
}

} // namespace

namespace detail {

ChildOutcome startAndWait(const std::string &program, const std::vector<std::string> &args,
                          const Launch &launch) {
  using Clock = std::chrono::steady_clock;
  ChildOutcome outcome;
  const auto start = Clock::now();
  StandardHandles handles = openStandardHandles(launch);
  // A job of its own ends the program with whatever it starts: on a time
  // out, when it is done, and when this process ends in any way (the
  // system closes our handle, and the job kills on close).
  HANDLE job = makeKillOnCloseJob();
  PROCESS_INFORMATION child{};
  if (!createSuspended(program, args, launch, handles, child)) {
    if (job != nullptr) {
      CloseHandle(job);
    }
    return outcome;
  }
  const bool inJob = job != nullptr && AssignProcessToJobObject(job, child.hProcess);
  ResumeThread(child.hThread);
  waitForChild(child, job, inJob, launch.timeoutSeconds, outcome);
  if (job != nullptr) {
    TerminateJobObject(job, 1); // what it started and left running
    CloseHandle(job);
  }
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return outcome;
}

int crashStatus(unsigned long code) { return static_cast<int>(code); }

} // namespace detail

// The system ends every child with this process: each is in a job that
// kills on close.
void endChildProcesses() {}

std::string describeCrash(unsigned long code) {
  char buffer[96];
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
  return buffer;
}

PipedChild startPiped(const std::string &, const std::vector<std::string> &, const std::string &,
                      int) {
  return PipedChild(); // the engine's Windows builds host plug-ins apart through whole commands
}

ChildOutcome endPiped(PipedChild &, double) { return ChildOutcome(); }

} // namespace plughost
