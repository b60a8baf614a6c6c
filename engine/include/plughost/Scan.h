// Scanning folders for plug-ins: what `plughost list` finds and prints. Each
// library is loaded in a process of its own (the plughost program, see
// ScanOptions::program), so that one that crashes or hangs while loading is
// reported and the scan goes on.
#pragma once

#include "plughost/Error.h"
#include "plughost/ScanTypes.h"

#include <string>
#include <vector>

namespace plughost {

// The folders a scan given none looks in, in a few words, for help texts.
const char *pluginFolderOrder();

struct ScanOptions {
  double timeout = 10.0; // seconds one library may take to load and answer
  int jobs = 2;          // libraries probed at once
  // Probe every library again. Otherwise a library that the scan cache (a
  // JSON file in the user's cache folder, shared with the lookup of plug-ins
  // by their shown names) holds with the size and time it has now is
  // answered from there. Either way the cache is brought up to date.
  bool rescan = false;
  // The plughost program that probes each library; empty: the running
  // program, which then must be plughost.
  std::string program;
};

// The plug-in libraries (.so; .dll on Windows) in `folders` and their
// subfolders, each once, in path order (folder by folder). No folders: the
// plug-in folders (pluginFolders()) and the running program's, as `plughost
// list` scans them. Throws Error when a folder named is not one, the timeout
// is not above 0, or the scan cannot start. Calls run one at a time in a
// process.
ScanReport scanFolders(const std::vector<std::string> &folders, const ScanOptions &options = {});
// scanFolders(folders, options).entries.
std::vector<ScanEntry> scan(const std::vector<std::string> &folders,
                            const ScanOptions &options = {});

// The report as `plughost list` prints it: a table of the plug-ins, then the
// libraries that could not be listed and those of the other system; or as
// its JSON document ("folders", "plugins", "failed").
std::string formatScanTable(const ScanReport &report);
std::string formatScanJson(const ScanReport &report);

// The probe's side, run in each child by the hidden command
// kScanProbeCommand: loads the library at `path` and answers one line of
// JSON about it. Throws Error when it cannot be loaded.
extern const char *const kScanProbeCommand;
std::string probeLibrary(const std::string &path);

} // namespace plughost
