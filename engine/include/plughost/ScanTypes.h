// What a scan of plug-in folders found: the plain types shared by the
// engine's scan and its callers. The calls are in plughost/Scan.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plughost {

struct ScanEntry {
  std::string path;  // the library file (./NAME for a file named without a folder)
  std::string error; // why it could not be listed; empty when it was
  // What the plug-in says of itself (empty or 0 when `error` is set), as
  // valid UTF-8.
  std::string name;       // its effect name, else its product, else the file's name
  std::string effectName; // its effect name as it answers (may be empty)
  std::string vendor, product;
  std::string uniqueId; // "QER2", or 0x... when not printable
  int version = 0;
  int inputs = 0, outputs = 0;
  bool instrument = false;
  bool takesMidi = false;
  bool ok() const { return error.empty(); }
};

struct ScanReport {
  std::vector<std::string> folders; // those scanned, as named or chosen
  std::vector<ScanEntry> entries;   // every library found, in path order
  // Libraries of the other system in the folders (Windows DLLs for a Linux
  // build, Linux libraries for a Windows one): not probed, only counted.
  std::size_t otherSystemLibraries = 0;
};

} // namespace plughost
