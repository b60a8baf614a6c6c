// The scan through the public API: the options checked, the plughost program
// the probes run chosen for the call.
#include "plughost/Scan.h"

#include "api/ToolRun.h"
#include "scan/PluginList.h"

namespace plughost {

ScanReport scanFolders(const std::vector<std::string> &folders, const ScanOptions &options) {
  if (!(options.timeout > 0.0)) {
    throw Error("the timeout must be a positive number of seconds");
  }
  if (options.jobs < 1) {
    throw Error("the scan needs at least one job at a time");
  }
  const api::ToolRun run(options.program);
  return scanLibraries(folders, options.timeout, options.jobs);
}

std::vector<ScanEntry> scan(const std::vector<std::string> &folders, const ScanOptions &options) {
  return scanFolders(folders, options).entries;
}

} // namespace plughost
