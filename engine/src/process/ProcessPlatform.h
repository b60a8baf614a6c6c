// What Process.cpp asks of the system's own half (ProcessPosix.cpp or
// ProcessWindows.cpp, the build compiles one).
#pragma once

#include "process/Process.h"

#include <string>
#include <vector>

namespace plughost::detail {

// Where a started program's standard streams go, and how long it may run.
struct Launch {
  std::string workingFolder;   // empty: the caller's
  std::string outputFile;      // standard output; empty: discarded
  std::string errorFile;       // standard error; empty: discarded; the output file's name: shared
  double timeoutSeconds = 0.0; // 0: as long as it takes
  // After the timeout the program is asked to end (SIGTERM, so that it can
  // remove its temporary files) and killed this much later; 0: killed at once.
  double graceSeconds = 0.0;

  bool sharesOutput() const { return !errorFile.empty() && errorFile == outputFile; }
};

// Starts `program` with `args` as `launch` says and waits for it.
ChildOutcome startAndWait(const std::string &program, const std::vector<std::string> &args,
                          const Launch &launch);

// runProgram's status for a program that crashed with `code`.
int crashStatus(unsigned long code);

} // namespace plughost::detail
