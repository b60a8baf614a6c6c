// What the probes of a scan answered, kept between runs in one small JSON
// file in the user's cache folder, so that a list or a plug-in found by its
// name probes only the libraries that are new or have changed. The cache is
// a convenience: one that cannot be read (missing, corrupt, of another
// format) is taken as empty, and one that cannot be written is left as it
// is; neither is an error.
#pragma once

#include "plughost/ScanTypes.h"

#include <cstdint>
#include <map>
#include <string>

namespace plughost {

// What tells a library changed: its size and modification time.
struct LibraryStamp {
  std::uintmax_t size = 0;
  int64_t modified = 0; // the file clock's ticks
  bool operator==(const LibraryStamp &other) const {
    return size == other.size && modified == other.modified;
  }
};

// The stamp of the file at `path`; false when it cannot be read.
bool stampOf(const std::string &path, LibraryStamp &stamp);

// The key a library is kept under: its absolute path, so that a scan from
// another folder or through another relative VST_PATH finds it.
std::string cacheKey(const std::string &path);

class ScanCache {
public:
  // The cache file: plughost/libraries.json in $XDG_CACHE_HOME (an absolute
  // path), else in ~/.cache; in %LOCALAPPDATA% on Windows. Empty when none
  // of these is set.
  static std::string defaultFile();

  // Reads `file`; anything that is not a whole cache of this format leaves
  // the cache empty (and marked to be written again).
  void load(const std::string &file);
  // The entry kept for the library `key` when it still has `stamp`, unless
  // it did not answer within a timeout shorter than `timeout` (seconds).
  bool find(const std::string &key, const LibraryStamp &stamp, double timeout,
            ScanEntry &entry) const;
  // Keeps `entry` for the library `key` as it is at `stamp`; `timedOutAfter`
  // is the timeout it did not answer within (0: it answered, or failed).
  void store(const std::string &key, const LibraryStamp &stamp, const ScanEntry &entry,
             double timedOutAfter = 0.0);
  // Drops the libraries that no longer exist or have changed since probed.
  void dropStale();
  // Writes the cache to `file` (its folder made when missing) through a
  // temporary renamed over it, when anything changed since it was loaded.
  // False when it could not be written.
  bool save(const std::string &file);

private:
  struct Kept {
    LibraryStamp stamp;
    ScanEntry entry;
    double timedOutAfter = 0.0;
  };
  std::map<std::string, Kept> libraries_;
  bool changed_ = false;
};

} // namespace plughost
