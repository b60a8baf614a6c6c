// The scan behind plughost list and plughost::scan: the plug-in libraries in
// some folders, each probed in a process of its own (the tool run again with
// a hidden command), so that a library that crashes or hangs while loading
// is reported and the scan goes on.
#pragma once

#include "plughost/ScanTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace plughost {

// The hidden command each probe runs (plughost::kScanProbeCommand).
constexpr const char *kProbeCommand = "probe-library";

// The library files (.so, or .dll on Windows) in `folders` and below, each
// once, in path order. Folders that do not exist are skipped.
std::vector<std::string> libraryFiles(const std::vector<std::string> &folders);

// How the libraries of a scan are probed.
struct ProbeSettings {
  double timeout = 10.0; // seconds one library may take
  int jobs = 2;          // libraries probed at once
  // Every library probed again, the cache only written; else a library the
  // cache holds unchanged (the same size and time) is not probed.
  bool rescan = false;
  // The plughost program each probe runs (empty: currentProgramPath()).
  std::string program;
  // Libraries of the other system (Windows DLLs on Linux): whether one is
  // probed, by the plughost built for its kind, and that probe, which
  // answers as runProgram does and fills in what the child printed. Unset:
  // they are only counted.
  std::function<bool(const std::string &path)> hostsForeign;
  std::function<int(const std::string &path, double timeout, std::string &out, std::string &err)>
      probeForeign;
};

// Fills in every entry (each with its `path` set) from the scan cache, or
// by probing the library in a child process when the cache does not hold it
// as it is now (or holds that it did not answer within a shorter timeout);
// the cache is then brought up to date (probed libraries kept, vanished or
// changed ones dropped) and written back. Throws Error when no child could
// be started.
// Entries from `foreignFrom` on are libraries of the other system, probed
// through settings.probeForeign.
void probeLibraries(std::vector<ScanEntry> &entries, const ProbeSettings &settings,
                    std::size_t foreignFrom = static_cast<std::size_t>(-1));

// The folders a scan given none looks in: pluginFolders(), then the tool's
// own (toolPluginFolders(programFolder)).
std::vector<std::string> defaultScanFolders(const std::string &programFolder = std::string());

// An entry for each library in `folders`, only its path set.
std::vector<ScanEntry> libraryEntries(const std::vector<std::string> &folders);

// Probes every library in `folders` (none: defaultScanFolders()). Throws
// Error when a folder named does not exist or nothing could be started.
ScanReport scanLibraries(const std::vector<std::string> &folders, const ProbeSettings &settings);

} // namespace plughost
