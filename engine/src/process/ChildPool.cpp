/*
 * Runs one child program per job index and keeps each child's standard output and error in log
 * files of its own. create must come first: it makes the log folder, names one .out and one .err
 * file per job, and fixes the program and working folder that runTool uses. run hands job indices
 * to threads through a shared counter, and each job usually calls runTool with its own index.
 * readWhole and lastLine read those logs once a child has ended.
 */
#include "process/ChildPool.h"

#include "files/Messages.h"
#include "process/Process.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace plughost {

bool ChildPool::create(std::size_t jobs, std::string &error, const std::string &program) {
  if (!logs_.create(error)) {
    return false;
  }
  for (std::size_t i = 0; i < jobs; ++i) {
    // The job count is fixed here; run takes its count from the size of outputLogs_.
    outputLogs_.push_back(logs_.file(std::to_string(i) + ".out"));
    errorLogs_.push_back(logs_.file(std::to_string(i) + ".err"));
  }
  program_ = program.empty() ? currentProgramPath() : program;
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  // An unreadable current folder falls back to ".", which still resolves against the children's
  // starting folder.
  folder_ = ec ? std::string(".") : current.string();
  return true;
}

void ChildPool::run(int workers, const std::function<void(std::size_t)> &job) {
  const std::size_t count = outputLogs_.size();
  std::atomic<std::size_t> next{0};
  const auto worker = [&]() {
    // The post-increment gives each index to exactly one thread; a thread stops once the counter
    // passes count.
    for (std::size_t i; (i = next++) < count;) {
      job(i);
    }
  };
  // Clamped to between 1 and count: with workers 8 and 3 jobs, 3 threads run; with 0 jobs, the
  // calling thread alone finds nothing to do.
  const int threads = std::max(1, std::min<int>(workers, static_cast<int>(count)));
  std::vector<std::thread> others;
  for (int t = 1; t < threads; ++t) {
    others.emplace_back(worker);
  }
  worker();
  for (auto &thread : others) {
    thread.join();
  }
}

int ChildPool::runTool(std::size_t job, const std::vector<std::string> &args,
                       double timeoutSeconds) const {
  return runProgram(program_, args, folder_, errorLogs_[job], outputLogs_[job], timeoutSeconds);
}

std::string readWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lastLine(const std::string &text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) {
    t.pop_back();
  }
  const auto n = t.rfind('\n');
  t = n == std::string::npos ? t : t.substr(n + 1);
  const std::string prefix = kErrorPrefix;
  // The prefix is removed only at the start of the last line: "a\nplughost: error: x\r\n" gives
  // "x".
  return t.rfind(prefix, 0) == 0 ? t.substr(prefix.size()) : t;
}

} // namespace plughost
