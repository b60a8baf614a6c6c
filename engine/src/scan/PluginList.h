// The scan behind plughost list and plughost::scan: the plug-in libraries in
// some folders, each probed in a process of its own (the tool run again with
// a hidden command), so that a library that crashes or hangs while loading
// is reported and the scan goes on.
#pragma once

#include "plughost/ScanTypes.h"

#include <string>
#include <vector>

namespace plughost {

// The hidden command each probe runs (plughost::kScanProbeCommand).
constexpr const char *kProbeCommand = "probe-library";

// The library files (.so, or .dll on Windows) in `folders` and below, each
// once, in path order. Folders that do not exist are skipped.
std::vector<std::string> libraryFiles(const std::vector<std::string> &folders);

// Probes every library in `folders` (none: the plug-in folders and the
// tool's own) with the tool program of the moment, `jobs` at once, each
// given `timeout` seconds. Throws Error when a folder named does not exist
// or nothing could be started.
ScanReport scanLibraries(const std::vector<std::string> &folders, double timeout, int jobs);

} // namespace plughost
