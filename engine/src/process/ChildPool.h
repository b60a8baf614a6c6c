// Running many children of this tool side by side (a list's probes, a
// batch's renders): up to a number of them at once, each with its standard
// output and error in files of its own, the results kept in job order.
#pragma once

#include "files/OutputFiles.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace plughost {

class ChildPool {
public:
  // Makes the temporary folder for the logs of `jobs` jobs; false with a
  // reason. The children run `program` (empty: currentProgramPath()).
  bool create(std::size_t jobs, std::string &error, const std::string &program = std::string());

  // Calls job(0) … job(jobs - 1), each once, in index order, on up to
  // `workers` threads at a time (the calling thread among them); returns
  // when every call has. A job keeps what it learns in a slot of its own
  // (its index into the caller's results), so the results stay in job order
  // whichever child ends first.
  void run(int workers, const std::function<void(std::size_t job)> &job);

  // Starts this tool with `args` for job `job`, in our current folder, its
  // standard output and error into the job's logs, and waits for it:
  // runProgram's status.
  int runTool(std::size_t job, const std::vector<std::string> &args, double timeoutSeconds) const;

  const std::string &program() const { return program_; } // the tool the children run
  const std::string &outputLog(std::size_t job) const { return outputLogs_[job]; }
  const std::string &errorLog(std::size_t job) const { return errorLogs_[job]; }

private:
  TemporaryFolder logs_;
  std::string program_; // the tool the children run
  std::string folder_;  // where the children run: ours, or "." when it cannot be read
  std::vector<std::string> outputLogs_, errorLogs_;
};

// For reading what a child left: a file's whole text, and the last line of
// what a child said on standard error (without our "plughost: error: ").
std::string readWhole(const std::string &path);
std::string lastLine(const std::string &text);

} // namespace plughost
