#include "scan/PluginList.h"

#include "plughost/Error.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "files/OutputFiles.h"
#include "files/SearchPaths.h"
#include "plugin/LoadedPlugin.h"
#include "plugin/PluginInfo.h"
#include "process/ChildPool.h"
#include "process/Process.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace plughost {

namespace {

// Libraries of the other system in the folders (Windows DLLs for the Linux
// build, Linux libraries for the Windows build): not probed, but counted, so
// that a scan never passes over them in silence.
std::size_t otherSystemLibraries(const std::vector<std::string> &folders) {
  std::size_t count = 0;
  for (const auto &folder : folders) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (int seen = 0; !ec && it != fs::recursive_directory_iterator() && seen < 1000000;
         it.increment(ec), ++seen) {
      std::error_code fileError;
      count += toLower(it->path().extension().string()) == kOtherSystemLibrarySuffix &&
                       fs::is_regular_file(it->path(), fileError)
                   ? 1
                   : 0;
    }
  }
  return count;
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

// Job `i` of the pool: the library probed in a child, its answer or what
// went wrong kept in `entry`.
void probe(const ChildPool &pool, std::size_t i, double timeout, ScanEntry &entry) {
  const int status = pool.runTool(i, {kProbeCommand, "--", entry.path}, timeout);
  const ChildOutcome end = outcomeOfStatus(status);
  const auto said = [&] { return lastLine(readWhole(pool.errorLog(i))); };
  switch (end.kind) {
  case ChildOutcome::Kind::Exited:
    if (end.code == 0) {
      std::string text = readWhole(pool.outputLog(i));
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
    break;
  }
  case ChildOutcome::Kind::NotStarted:
    entry.error = "could not start " + pool.program();
    break;
  case ChildOutcome::Kind::Crashed: {
    const std::string words = said();
    entry.error =
        words.empty() ? "crashed while loading (signal " + std::to_string(end.code) + ")" : words;
    break;
  }
  }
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

ScanReport scanLibraries(const std::vector<std::string> &folders, double timeout, int jobs) {
  ScanReport report;
  report.folders = folders;
  if (report.folders.empty()) {
    report.folders = pluginFolders();
    for (auto &folder : toolPluginFolders()) {
      report.folders.push_back(std::move(folder));
    }
  } else {
    for (const auto &folder : folders) {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) {
        throw Error("'" + folder + "' is not a folder");
      }
    }
  }
  for (const auto &file : libraryFiles(report.folders)) {
    ScanEntry entry;
    // A path with a folder in it, so that the child loads this very file.
    entry.path = fs::path(file).has_parent_path() ? file : (fs::path(".") / file).string();
    report.entries.push_back(entry);
  }
  ChildPool pool;
  std::string error;
  if (!pool.create(report.entries.size(), error)) {
    throw Error(error);
  }
  pool.run(jobs, [&](std::size_t i) { probe(pool, i, timeout, report.entries[i]); });
  report.otherSystemLibraries = otherSystemLibraries(report.folders);
  return report;
}

} // namespace plughost
