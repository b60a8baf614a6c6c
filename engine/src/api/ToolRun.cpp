/*
 * Serialises runs on one process-wide mutex and puts in a ToolRun's program path, restoring the
 * previous one when the run ends.
 */
#include "api/ToolRun.h"

#include "process/Process.h"

namespace plughost::api {

namespace {

std::mutex runMutex;

} // namespace

ToolRun::ToolRun(const std::string &program) : lock_(runMutex) {
  if (!program.empty()) {
    previous_ = setToolProgramPath(program);
    replaced_ = true;
  }
}

ToolRun::~ToolRun() {
  if (replaced_) {
    setToolProgramPath(previous_);
  }
}

} // namespace plughost::api
