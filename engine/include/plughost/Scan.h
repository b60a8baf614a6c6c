// Scanning folders for plug-ins: what `plughost list` finds. Each library is
// loaded in a process of its own (the plughost program, see
// ScanOptions::program), so that one that crashes or hangs while loading is
// reported and the scan goes on.
#pragma once

#include "plughost/Error.h"

#include <string>
#include <vector>

namespace plughost {

struct ScanOptions {
  double timeout = 10.0; // seconds one library may take to load and answer
  int jobs = 2;          // libraries probed at once
  // The plughost program that probes each library; empty: the running
  // program, which then must be plughost.
  std::string program;
};

struct ScanEntry {
  std::string path;  // the library file
  std::string error; // why it could not be listed; empty when it was
  // What the plug-in says of itself (empty or 0 when `error` is set).
  std::string name; // its effect name, else its product, else the file's name
  std::string vendor, product;
  std::string uniqueId; // "QER2", or 0x... when not printable
  int version = 0;
  int inputs = 0, outputs = 0;
  bool instrument = false;
  bool takesMidi = false;
  bool ok() const { return error.empty(); }
};

// The plug-in libraries (.so; .dll on Windows) in `folders` and their
// subfolders, each once, in path order (folder by folder). No folders: the
// plug-in folders (pluginFolders()) and the running program's, as `plughost
// list` scans them. Throws Error when a folder named is not one, or when the
// scan cannot start. Calls run one at a time in a process.
std::vector<ScanEntry> scan(const std::vector<std::string> &folders,
                            const ScanOptions &options = {});

} // namespace plughost
