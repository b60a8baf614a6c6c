#include "scan/PluginList.h"

#include "plughost/Error.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "files/OutputFiles.h"
#include "files/SearchPaths.h"
#include "process/ChildPool.h"
#include "process/Process.h"
#include "scan/ScanCache.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace plughost {

namespace {

// Libraries of the other system in the folders (Windows DLLs for the Linux
// build, Linux libraries for the Windows build), in path order: probed when
// the settings say how, else counted, so that a scan never passes over them
// in silence.
std::vector<std::string> otherSystemLibraries(const std::vector<std::string> &folders) {
  std::vector<std::string> found;
  for (const auto &folder : folders) {
    std::vector<std::string> here;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (int seen = 0; !ec && it != fs::recursive_directory_iterator() && seen < 1000000;
         it.increment(ec), ++seen) {
      std::error_code fileError;
      if (toLower(it->path().extension().string()) == kOtherSystemLibrarySuffix &&
          fs::is_regular_file(it->path(), fileError)) {
        here.push_back(it->path().string());
      }
    }
    std::sort(here.begin(), here.end());
    found.insert(found.end(), here.begin(), here.end());
  }
  return found;
}

// What the probe answered, read into `entry`; false when it is not the
// answer of a probe.
bool readProbeAnswer(const std::string &line, ScanEntry &entry) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return false;
  }
  try {
    entry.effectName = j.value("effectName", "");
    entry.product = j.value("product", "");
    entry.vendor = j.value("vendor", "");
    entry.uniqueId = j.value("uniqueId", "");
    entry.version = j.value("version", 0);
    entry.inputs = j.value("inputs", 0);
    entry.outputs = j.value("outputs", 0);
    entry.instrument = j.value("instrument", false);
    entry.takesMidi = j.value("takesMidi", false);
  } catch (const nlohmann::json::exception &) {
    return false;
  }
  // As the table names it.
  entry.name = !entry.effectName.empty() ? entry.effectName
               : entry.product.empty()   ? fs::path(entry.path).stem().string()
                                         : entry.product;
  return true;
}

// How a probe ended, for the cache: what it said of the library is kept,
// a library that hung as such (it may do better given longer), a child that
// could not be started not at all.
enum class ProbeEnd : char { Answered, TimedOut, NotStarted };

// Job `i` of the pool: the library probed in a child, its answer or what
// went wrong kept in `entry`.
ProbeEnd probe(const ChildPool &pool, std::size_t i, const ProbeSettings &settings, bool foreign,
               ScanEntry &entry) {
  const double timeout = settings.timeout;
  std::string out, err;
  const int status = foreign ? settings.probeForeign(entry.path, timeout, out, err)
                             : pool.runTool(i, {kProbeCommand, "--", entry.path}, timeout);
  if (!foreign) {
    out = readWhole(pool.outputLog(i));
    err = readWhole(pool.errorLog(i));
  }
  const ChildOutcome end = outcomeOfStatus(status);
  const auto said = [&] { return lastLine(err); };
  switch (end.kind) {
  case ChildOutcome::Kind::Exited:
    if (end.code == 0) {
      const std::string &text = out;
      if (!readProbeAnswer(text.substr(0, text.find('\n')), entry)) {
        ScanEntry unread;
        unread.path = entry.path;
        entry = unread;
        entry.error = "the probe's answer could not be read";
      }
    } else {
      const std::string words = said();
      entry.error = words.empty() ? "failed (exit status " + std::to_string(end.code) + ")" : words;
    }
    break;
  case ChildOutcome::Kind::TimedOut: {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeout);
    entry.error = std::string("did not answer within ") + seconds + " seconds (--timeout)";
    return ProbeEnd::TimedOut;
  }
  case ChildOutcome::Kind::NotStarted:
    entry.error = "could not start " + pool.program();
    return ProbeEnd::NotStarted;
  case ChildOutcome::Kind::Crashed: {
    const std::string words = said();
    entry.error =
        words.empty() ? "crashed while loading (signal " + std::to_string(end.code) + ")" : words;
    break;
  }
  }
  return ProbeEnd::Answered;
}

} // namespace

std::vector<std::string> libraryFiles(const std::vector<std::string> &folders) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  for (const auto &folder : folders) {
    std::vector<std::string> here;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path &path = it->path();
      std::error_code fileError;
      if (toLower(path.extension().string()) != kLibrarySuffix ||
          !fs::is_regular_file(path, fileError)) {
        continue;
      }
      const fs::path canonical = fs::weakly_canonical(path, fileError);
      if (seen.insert(fileError ? path.string() : canonical.string()).second) {
        here.push_back(path.string());
      }
    }
    std::sort(here.begin(), here.end());
    files.insert(files.end(), here.begin(), here.end());
  }
  return files;
}

void probeLibraries(std::vector<ScanEntry> &entries, const ProbeSettings &settings,
                    std::size_t foreignFrom) {
  ScanCache cache;
  const std::string cacheFile = ScanCache::defaultFile();
  if (!cacheFile.empty()) {
    cache.load(cacheFile);
  }
  // The libraries the cache does not answer for, with their stamps.
  std::vector<std::size_t> probed;
  std::vector<LibraryStamp> stamps(entries.size());
  std::vector<bool> stamped(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    stamped[i] = stampOf(entries[i].path, stamps[i]);
    ScanEntry kept;
    if (!settings.rescan && stamped[i] &&
        cache.find(cacheKey(entries[i].path), stamps[i], settings.timeout, kept)) {
      kept.path = entries[i].path;
      entries[i] = kept;
    } else {
      probed.push_back(i);
    }
  }
  if (!probed.empty()) {
    ChildPool pool;
    std::string error;
    if (!pool.create(probed.size(), error, settings.program)) {
      throw Error(error);
    }
    std::vector<ProbeEnd> ends(probed.size(), ProbeEnd::NotStarted);
    pool.run(settings.jobs, [&](std::size_t job) {
      ends[job] = probe(pool, job, settings, probed[job] >= foreignFrom, entries[probed[job]]);
    });
    for (std::size_t job = 0; job < probed.size(); ++job) {
      const std::size_t i = probed[job];
      LibraryStamp after;
      // A library replaced while it was probed is probed again next time.
      if (ends[job] != ProbeEnd::NotStarted && stamped[i] && stampOf(entries[i].path, after) &&
          after == stamps[i]) {
        cache.store(cacheKey(entries[i].path), stamps[i], entries[i],
                    ends[job] == ProbeEnd::TimedOut ? settings.timeout : 0.0);
      }
    }
  }
  cache.dropStale();
  if (!cacheFile.empty()) {
    cache.save(cacheFile); // a cache that cannot be written is no error
  }
}

std::vector<std::string> defaultScanFolders(const std::string &programFolder) {
  std::vector<std::string> folders = pluginFolders();
  for (auto &folder : toolPluginFolders(programFolder)) {
    folders.push_back(std::move(folder));
  }
  return folders;
}

std::vector<ScanEntry> libraryEntries(const std::vector<std::string> &folders) {
  std::vector<ScanEntry> entries;
  for (const auto &file : libraryFiles(folders)) {
    ScanEntry entry;
    // A path with a folder in it, so that the child loads this very file.
    entry.path = fs::path(file).has_parent_path() ? file : (fs::path(".") / file).string();
    entries.push_back(entry);
  }
  return entries;
}

ScanReport scanLibraries(const std::vector<std::string> &folders, const ProbeSettings &settings) {
  ScanReport report;
  report.folders = folders;
  if (report.folders.empty()) {
    report.folders = defaultScanFolders();
  } else {
    for (const auto &folder : folders) {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) {
        throw Error("'" + folder + "' is not a folder");
      }
    }
  }
  const auto hosted = [&settings](const std::string &path) {
    return settings.hostsForeign && settings.probeForeign && settings.hostsForeign(path);
  };
  // Libraries of this system's kind first; those of the other width (a
  // 32-bit .so beside 64-bit ones) go with the other systems' libraries to
  // the plughost built for them.
  std::vector<ScanEntry> foreign;
  for (ScanEntry &entry : libraryEntries(report.folders)) {
    (hosted(entry.path) ? foreign : report.entries).push_back(std::move(entry));
  }
  const std::size_t foreignFrom = report.entries.size();
  report.entries.insert(report.entries.end(), foreign.begin(), foreign.end());
  for (const std::string &path : otherSystemLibraries(report.folders)) {
    if (hosted(path)) {
      ScanEntry entry;
      entry.path = path;
      report.entries.push_back(entry);
    } else {
      ++report.otherSystemLibraries;
    }
  }
  probeLibraries(report.entries, settings, foreignFrom);
  return report;
}

} // namespace plughost
