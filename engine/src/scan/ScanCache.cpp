/*
 * Keeps probe results between runs, keyed by absolute library path and stamped with size and
 * modification time, in a std::map that lives from load to save. The methods expect this order:
 * load, then find for each library with its current stamp, store for each one probed, dropStale,
 * and save. changed_ records whether the map differs from the file, so an unchanged cache is not
 * rewritten. The file holds a format string and an array of libraries. Any parse or field error
 * empties the map and marks it to be written anew.
 */
#include "scan/ScanCache.h"

#include "files/Json.h"
#include "files/OutputFiles.h"
#include "process/ChildPool.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace plughost {

namespace {

// Written into the file; a file of any other format is read as empty.
constexpr const char *kFormat = "plughost scan cache 1";

// One library of the file.
nlohmann::ordered_json entryJson(const std::string &key, const LibraryStamp &stamp,
                                 const ScanEntry &entry, double timedOutAfter) {
  return {{"path", key},
          {"size", stamp.size},
          {"modified", stamp.modified},
          {"name", entry.name},
          {"effectName", entry.effectName},
          {"vendor", entry.vendor},
          {"product", entry.product},
          {"uniqueId", entry.uniqueId},
          {"version", entry.version},
          {"inputs", entry.inputs},
          {"outputs", entry.outputs},
          {"instrument", entry.instrument},
          {"takesMidi", entry.takesMidi},
          {"error", jsonText(entry.error)},
          {"timedOutAfter", timedOutAfter}};
}

// One library of the file; throws nlohmann's exceptions when a field is
// missing or of another type.
void readLibrary(const nlohmann::json &j, std::string &key, LibraryStamp &stamp, ScanEntry &entry,
                 double &timedOutAfter) {
  // Every field is read with at(), so a missing field throws and load discards the whole file
  // instead of keeping a partial entry.
  key = j.at("path").get<std::string>();
  stamp.size = j.at("size").get<std::uintmax_t>();
  stamp.modified = j.at("modified").get<int64_t>();
  entry.path = key;
  entry.name = j.at("name").get<std::string>();
  entry.effectName = j.at("effectName").get<std::string>();
  entry.vendor = j.at("vendor").get<std::string>();
  entry.product = j.at("product").get<std::string>();
  entry.uniqueId = j.at("uniqueId").get<std::string>();
  entry.version = j.at("version").get<int>();
  entry.inputs = j.at("inputs").get<int>();
  entry.outputs = j.at("outputs").get<int>();
  entry.instrument = j.at("instrument").get<bool>();
  entry.takesMidi = j.at("takesMidi").get<bool>();
  entry.error = j.at("error").get<std::string>();
  timedOutAfter = j.at("timedOutAfter").get<double>();
}

// An unset variable reads as an empty string, which defaultFile treats the same as not set.
std::string variable(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

} // namespace

bool stampOf(const std::string &path, LibraryStamp &stamp) {
  std::error_code sizeError, timeError;
  // On error, the error_code overloads still fill the stamp (with size -1 cast to unsigned, or the
  // clock's minimum time), so callers must go by the return value, not the fields.
  stamp.size = fs::file_size(path, sizeError);
  const auto modified = fs::last_write_time(path, timeError);
  // Raw ticks of std::filesystem's file clock, compared only as counts; their unit and epoch
  // belong to the standard library.
  stamp.modified = static_cast<int64_t>(modified.time_since_epoch().count());
  return !sizeError && !timeError;
}

std::string cacheKey(const std::string &path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  // lexically_normal folds "." and ".." parts without resolving links, so "a/./b.so" and
  // "a/x/../b.so" share one key. If absolute fails, the path is used as given.
  return ec ? path : absolute.lexically_normal().string();
}

std::string ScanCache::defaultFile() {
  fs::path folder;
#if defined(_WIN32)
  folder = variable("LOCALAPPDATA");
#else
  // The XDG rule: a relative XDG_CACHE_HOME is ignored.
  const std::string xdg = variable("XDG_CACHE_HOME");
  const std::string home = variable("HOME");
  // HOME must also be absolute before ~/.cache is used.
  if (!xdg.empty() && xdg[0] == '/') {
    folder = xdg;
  } else if (!home.empty() && home[0] == '/') {
    folder = fs::path(home) / ".cache";
  }
#endif
  // With no folder the result is empty; save then returns false whenever anything changed.
  return folder.empty() ? std::string() : (folder / "plughost" / "libraries.json").string();
}

void ScanCache::load(const std::string &file) {
  libraries_.clear();
  changed_ = false;
  const std::string text = readWhole(file);
  if (text.empty()) {
    changed_ = true; // none yet, or unreadable: write one
    return;
  }
  // With exceptions off, bad JSON comes back as a discarded value. Checking it inside the try
  // sends every kind of bad file down the same catch.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  try {
    // A missing "format" reads as "", which differs from kFormat, so the file is rejected.
    if (j.is_discarded() || !j.is_object() || j.value("format", "") != kFormat) {
      throw std::runtime_error("not a cache of this format");
    }
    // If the file lists a path twice, the later entry wins.
    for (const auto &library : j.at("libraries")) {
      std::string key;
      Kept kept;
      readLibrary(library, key, kept.stamp, kept.entry, kept.timedOutAfter);
      libraries_[key] = kept;
    }
  } catch (const std::exception &) {
    libraries_.clear();
    changed_ = true;
  }
}

bool ScanCache::find(const std::string &key, const LibraryStamp &stamp, double timeout,
                     ScanEntry &entry) const {
  const auto kept = libraries_.find(key);
  // The stamp must match exactly; any change in size or time means a miss.
  if (kept == libraries_.end() || !(kept->second.stamp == stamp)) {
    return false;
  }
  // A library that hung gets another chance when given longer.
  if (kept->second.timedOutAfter > 0.0 && timeout > kept->second.timedOutAfter) {
    return false;
  }
  entry = kept->second.entry;
  return true;
}

void ScanCache::store(const std::string &key, const LibraryStamp &stamp, const ScanEntry &entry,
                      double timedOutAfter) {
  // A path that is not UTF-8 would not come back from JSON as the same
  // bytes: such a library is probed every time.
  if (jsonText(key) != key) {
    // A skipped key leaves changed_ alone, so the file is not rewritten because of it.
    return;
  }
  Kept &kept = libraries_[key];
  kept.stamp = stamp;
  kept.entry = entry;
  kept.timedOutAfter = timedOutAfter;
  changed_ = true;
}

void ScanCache::dropStale() {
  for (auto it = libraries_.begin(); it != libraries_.end();) {
    LibraryStamp now;
    // A path whose stamp can no longer be read (deleted, or no access) is dropped just like a
    // changed one.
    if (!stampOf(it->first, now) || !(now == it->second.stamp)) {
      it = libraries_.erase(it);
      changed_ = true;
    } else {
      ++it;
    }
  }
}

bool ScanCache::save(const std::string &file) {
  // An unchanged cache counts as saved even when `file` is empty.
  if (!changed_) {
    return true;
  }
  if (file.empty()) {
    return false;
  }
  nlohmann::ordered_json libraries = nlohmann::ordered_json::array();
  for (const auto &[key, kept] : libraries_) {
    libraries.push_back(entryJson(key, kept.stamp, kept.entry, kept.timedOutAfter));
  }
  const nlohmann::ordered_json j = {{"format", kFormat}, {"libraries", libraries}};
  const std::string text = j.dump(1) + "\n";
  std::error_code ec;
  // A failure here is ignored; opening the file then fails and save returns false.
  fs::create_directories(fs::path(file).parent_path(), ec);
  OutputFiles files;
  std::string error;
  const int index = files.open(file, false, error);
  if (index < 0 || !writeOutput(files, index, file, text.data(), text.size(), error) ||
      !files.commit(error)) {
    return false;
  }
  // Cleared only after a successful commit, so a failed save is retried by a later save.
  changed_ = false;
  return true;
}

} // namespace plughost
