#include "scan/PluginList.h"

#include "plughost/Scan.h"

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

const char *const kScanProbeCommand = "probe-library";

namespace {

// A table cell: cut to `width` bytes (never inside a UTF-8 character, nor
// inside an escape that printable() writes), then padded.
std::string column(const std::string &text, std::size_t width) {
  std::string t = printable(text);
  if (t.size() > width) {
    std::string cut;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t n = std::max<std::size_t>(1, utf8Length(text, i));
      const std::string next = printable(cut + text.substr(i, n));
      if (next.size() > width - 1) {
        break;
      }
      cut += text.substr(i, n);
      i += n - 1;
    }
    t = printable(cut) + "~";
  }
  return t + std::string(width + 2 - std::min(t.size(), width + 1), ' ');
}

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
  const int status = pool.runTool(i, {kScanProbeCommand, "--", entry.path}, timeout);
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

std::string probeLibrary(const std::string &path) {
  LoadedPlugin plugin;
  std::string error;
  if (!loadPlugin(path, plugin, error)) {
    throw Error(error);
  }
  const PluginInfo info = collectPluginInfo(*plugin.instance, plugin.library->path());
  plugin.close();
  nlohmann::ordered_json j;
  j["effectName"] = jsonText(trimmed(info.effectName));
  j["product"] = jsonText(trimmed(info.product));
  j["vendor"] = jsonText(trimmed(info.vendor));
  j["uniqueId"] = uniqueIdText(info.uniqueId);
  j["version"] = info.version;
  j["inputs"] = info.inputs;
  j["outputs"] = info.outputs;
  j["instrument"] = isInstrument(info);
  j["takesMidi"] = takesMidi(info);
  return j.dump() + "\n";
}

std::string formatScanJson(const ScanReport &report) {
  nlohmann::ordered_json plugins = nlohmann::ordered_json::array();
  nlohmann::ordered_json broken = nlohmann::ordered_json::array();
  for (const auto &entry : report.entries) {
    if (entry.ok()) {
      plugins.push_back({{"effectName", entry.effectName},
                         {"product", entry.product},
                         {"vendor", entry.vendor},
                         {"uniqueId", entry.uniqueId},
                         {"version", entry.version},
                         {"inputs", entry.inputs},
                         {"outputs", entry.outputs},
                         {"instrument", entry.instrument},
                         {"takesMidi", entry.takesMidi},
                         {"path", jsonText(entry.path)}});
    } else {
      broken.push_back({{"path", jsonText(entry.path)}, {"error", jsonText(entry.error)}});
    }
  }
  nlohmann::ordered_json folderList = nlohmann::ordered_json::array();
  for (const auto &folder : report.folders) {
    folderList.push_back(jsonText(folder));
  }
  nlohmann::ordered_json j;
  j["folders"] = folderList;
  j["plugins"] = plugins;
  j["failed"] = broken;
  return j.dump(2) + "\n";
}

namespace {

// `text` padded to `width`, as printf's %-Ns pads it.
std::string padded(const std::string &text, std::size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

std::string tableRow(const std::string &name, const std::string &vendor, const std::string &id,
                     const std::string &io, const char *kind, const char *midi,
                     const std::string &path) {
  return column(name, 24) + column(vendor, 18) + column(id, 10) + column(io, 6) + padded(kind, 10) +
         "  " + padded(midi, 10) + "  " + path + "\n";
}

// The libraries of the other system, when there are any.
std::string otherSystemNote(std::size_t others) {
  if (others == 0) {
    return "";
  }
#if defined(_WIN32)
  return plural(static_cast<long long>(others), "Linux library", "Linux libraries") +
         " not listed: this plughost loads Windows DLLs; use the Linux plughost\n";
#else
  return plural(static_cast<long long>(others), "Windows DLL", "Windows DLLs") +
         " not listed: this plughost loads Linux libraries; run the Windows plughost.exe of the "
         "win32 or win64 package under wine\n";
#endif
}

} // namespace

std::string formatScanTable(const ScanReport &report) {
  std::size_t failed = 0;
  std::string text = tableRow("name", "vendor", "id", "in/out", "kind", "MIDI", "path");
  for (const auto &entry : report.entries) {
    if (!entry.ok()) {
      ++failed;
      continue;
    }
    text += tableRow(entry.name, entry.vendor, entry.uniqueId,
                     std::to_string(entry.inputs) + "/" + std::to_string(entry.outputs),
                     entry.instrument ? "instrument" : "effect",
                     entry.takesMidi ? "takes MIDI" : "-", printable(entry.path));
  }
  text += plural(static_cast<long long>(report.entries.size() - failed), "plug-in", "plug-ins");
  if (failed > 0) {
    text += "; " + plural(static_cast<long long>(failed), "library", "libraries") +
            " could not be listed:\n";
    for (const auto &entry : report.entries) {
      if (!entry.ok()) {
        text += "  " + printable(entry.path) + ": " + printable(entry.error) + "\n";
      }
    }
  } else {
    text += "\n";
  }
  return text + otherSystemNote(report.otherSystemLibraries);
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
