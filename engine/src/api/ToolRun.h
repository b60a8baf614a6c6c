// What validatePlugin and scan share: they run one at a time in a process,
// each with the plughost program its children run.
#pragma once

#include <mutex>
#include <string>

namespace plughost::api {

class ToolRun {
public:
  // Waits for any other run to end; `program`, when not empty, is the
  // plughost program started for the children until this run ends.
  explicit ToolRun(const std::string &program);
  ~ToolRun();
  ToolRun(const ToolRun &) = delete;
  ToolRun &operator=(const ToolRun &) = delete;

private:
  std::unique_lock<std::mutex> lock_;
  bool replaced_ = false;
  std::string previous_;
};

} // namespace plughost::api
