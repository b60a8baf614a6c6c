// plughost list: the plug-in libraries in some folders, each probed in a
// process of its own (the tool run again with a hidden command), so that a
// library that crashes or hangs while loading is reported and the scan goes on.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace plughost {

// The hidden command the scan starts for each library.
extern const char *const kProbeCommand;

struct ListOptions {
  std::vector<std::string> folders; // empty: the plug-in folders and the tool's own
  bool json = false;
  double timeout = 10.0; // seconds one library may take to load and answer
  int jobs = 2;          // libraries probed at once
};

// The library files (.so, or .dll on Windows) in `folders` and below, each
// once, in path order. Folders that do not exist are skipped.
std::vector<std::string> libraryFiles(const std::vector<std::string> &folders);

// Scans and prints the table (or JSON). Answers 0, or 1 when a folder
// named does not exist or nothing could be started.
int runList(const ListOptions &options, std::FILE *out);

// The child's side: loads `path` and prints one line of JSON about it.
// Answers 0, or 1 with the reason on standard error.
int runProbe(const std::string &path, std::FILE *out);

} // namespace plughost
