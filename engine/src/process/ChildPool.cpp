#include "process/ChildPool.h"

#include "process/Process.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace plughost {

bool ChildPool::create(std::size_t jobs, std::string &error) {
  if (!logs_.create(error)) {
    return false;
  }
  for (std::size_t i = 0; i < jobs; ++i) {
    outputLogs_.push_back(logs_.file(std::to_string(i) + ".out"));
    errorLogs_.push_back(logs_.file(std::to_string(i) + ".err"));
  }
  program_ = currentProgramPath();
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  folder_ = ec ? std::string(".") : current.string();
  return true;
}

void ChildPool::run(int workers, const std::function<void(std::size_t)> &job) {
  const std::size_t count = outputLogs_.size();
  std::atomic<std::size_t> next{0};
  const auto worker = [&]() {
    for (std::size_t i; (i = next++) < count;) {
      job(i);
    }
  };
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

} // namespace plughost
