#include "scan/PluginList.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "files/Messages.h"
#include "files/OutputFiles.h"
#include "files/SearchPaths.h"
#include "plugin/LoadedPlugin.h"
#include "plugin/PluginInfo.h"
#include "process/ChildPool.h"
#include "process/Process.h"
#include "render/Batch.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace plughost {

const char *const kProbeCommand = "probe-library";

namespace {

struct Entry {
  std::string path;
  int status = -1;
  nlohmann::ordered_json info; // what the child printed
  std::string error;
};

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

// Job `i` of the pool: the library probed in a child, its answer or what
// went wrong kept in `entry`.
void probe(const ChildPool &pool, std::size_t i, double timeout, Entry &entry) {
  entry.status = pool.runTool(i, {kProbeCommand, "--", entry.path}, timeout);
  const ChildOutcome end = outcomeOfStatus(entry.status);
  const auto said = [&] { return lastLine(readWhole(pool.errorLog(i))); };
  switch (end.kind) {
  case ChildOutcome::Kind::Exited:
    if (end.code == 0) {
      std::string text = readWhole(pool.outputLog(i));
      text = text.substr(0, text.find('\n'));
      entry.info = nlohmann::ordered_json::parse(text, nullptr, false);
      if (entry.info.is_discarded() || !entry.info.is_object()) {
        entry.status = 1;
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

int runProbe(const std::string &path, std::FILE *out) {
  LoadedPlugin plugin;
  std::string error;
  if (!loadPlugin(path, plugin, error)) {
    printError(error);
    return 1;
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
  std::fprintf(out, "%s\n", j.dump().c_str());
  return 0;
}

namespace {

// `list --json`: the plug-ins, the libraries that failed and the folders.
void printJson(const std::vector<Entry> &entries, const std::vector<std::string> &folders,
               std::FILE *out) {
  nlohmann::ordered_json plugins = nlohmann::ordered_json::array();
  nlohmann::ordered_json broken = nlohmann::ordered_json::array();
  for (const auto &entry : entries) {
    if (entry.status == 0) {
      nlohmann::ordered_json j = entry.info;
      j["path"] = jsonText(entry.path);
      plugins.push_back(j);
    } else {
      broken.push_back({{"path", jsonText(entry.path)}, {"error", jsonText(entry.error)}});
    }
  }
  nlohmann::ordered_json folderList = nlohmann::ordered_json::array();
  for (const auto &folder : folders) {
    folderList.push_back(jsonText(folder));
  }
  nlohmann::ordered_json j;
  j["folders"] = folderList;
  j["plugins"] = plugins;
  j["failed"] = broken;
  std::fprintf(out, "%s\n", j.dump(2).c_str());
}

// The table of plug-ins, then the libraries that failed and those of the
// other system.
void printTable(const std::vector<Entry> &entries, const std::vector<std::string> &folders,
                std::FILE *out) {
  std::size_t failed = 0;
  for (const auto &entry : entries) {
    failed += entry.status != 0 ? 1 : 0;
  }
  std::fprintf(out, "%s%s%s%s%-10s  %-10s  %s\n", column("name", 24).c_str(),
               column("vendor", 18).c_str(), column("id", 10).c_str(), column("in/out", 6).c_str(),
               "kind", "MIDI", "path");
  for (const auto &entry : entries) {
    if (entry.status != 0) {
      continue;
    }
    const auto &i = entry.info;
    std::string name = i.value("effectName", "");
    const std::string product = i.value("product", "");
    if (name.empty()) {
      name = product.empty() ? fs::path(entry.path).stem().string() : product;
    }
    const std::string io =
        std::to_string(i.value("inputs", 0)) + "/" + std::to_string(i.value("outputs", 0));
    std::fprintf(out, "%s%s%s%s%-10s  %-10s  %s\n", column(name, 24).c_str(),
                 column(i.value("vendor", ""), 18).c_str(),
                 column(i.value("uniqueId", ""), 10).c_str(), column(io, 6).c_str(),
                 i.value("instrument", false) ? "instrument" : "effect",
                 i.value("takesMidi", false) ? "takes MIDI" : "-", printable(entry.path).c_str());
  }
  std::fprintf(
      out, "%s",
      plural(static_cast<long long>(entries.size() - failed), "plug-in", "plug-ins").c_str());
  if (failed > 0) {
    std::fprintf(out, "; %s could not be listed:\n",
                 plural(static_cast<long long>(failed), "library", "libraries").c_str());
    for (const auto &entry : entries) {
      if (entry.status != 0) {
        std::fprintf(out, "  %s: %s\n", printable(entry.path).c_str(),
                     printable(entry.error).c_str());
      }
    }
  } else {
    std::fprintf(out, "\n");
  }
  if (const std::size_t others = otherSystemLibraries(folders); others > 0) {
#if defined(_WIN32)
    std::fprintf(
        out, "%s not listed: this plughost loads Windows DLLs; use the Linux plughost\n",
        plural(static_cast<long long>(others), "Linux library", "Linux libraries").c_str());
#else
    std::fprintf(out,
                 "%s not listed: this plughost loads Linux libraries; run the Windows "
                 "plughost.exe of the win32 or win64 package under wine\n",
                 plural(static_cast<long long>(others), "Windows DLL", "Windows DLLs").c_str());
#endif
  }
}

} // namespace

int runList(const ListOptions &options, std::FILE *out) {
  std::vector<std::string> folders = options.folders;
  if (folders.empty()) {
    folders = pluginFolders();
    for (auto &folder : toolPluginFolders()) {
      folders.push_back(std::move(folder));
    }
  } else {
    for (const auto &folder : folders) {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) {
        printError("'" + folder + "' is not a folder");
        return 1;
      }
    }
  }
  std::vector<Entry> entries;
  for (const auto &file : libraryFiles(folders)) {
    Entry entry;
    // A path with a folder in it, so that the child loads this very file.
    entry.path = fs::path(file).has_parent_path() ? file : (fs::path(".") / file).string();
    entries.push_back(entry);
  }
  ChildPool pool;
  std::string error;
  if (!pool.create(entries.size(), error)) {
    printError(error);
    return 1;
  }
  pool.run(options.jobs, [&](std::size_t i) { probe(pool, i, options.timeout, entries[i]); });

  if (options.json) {
    printJson(entries, folders, out);
  } else {
    printTable(entries, folders, out);
  }
  return 0;
}

} // namespace plughost
