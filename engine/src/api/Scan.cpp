// The scan through the public API: the options checked, the plughost program
// the probes run chosen for the call; the probe's answer; the report as a
// table or as JSON.
#include "plughost/Scan.h"

#include "plughost/ChildHost.h"

#include "api/ToolRun.h"
#include "files/FileNames.h"
#include "files/Json.h"
#include "plugin/LoadedPlugin.h"
#include "plugin/PluginInfo.h"
#include "process/Process.h"
#include "scan/PluginList.h"

#include <algorithm>

namespace plughost {

// The command word that probeForeign passes to the child plughost, ahead of "--" and the library's
// path.
const char *const kScanProbeCommand = kProbeCommand;

const char *pluginFolderOrder() { return kPluginFolderOrder; }

namespace {

// A table cell: cut to `width` bytes (never inside a UTF-8 character, nor
// inside an escape that printable() writes), then padded.
std::string column(const std::string &text, std::size_t width) {
  // The width is measured on the printable form, so an escaped byte counts as every character its
  // escape takes.
  std::string t = printable(text);
  if (t.size() > width) {
    std::string cut;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A UTF-8 sequence is taken whole; when utf8Length answers 0, the max with 1 still moves the
      // loop on by one byte.
      const std::size_t n = std::max<std::size_t>(1, utf8Length(text, i));
      const std::string next = printable(cut + text.substr(i, n));
      // width - 1 leaves room for the "~" that marks the cut, so a cut cell is at most `width`
      // bytes.
      if (next.size() > width - 1) {
        break;
      }
      cut += text.substr(i, n);
      // Skips the character's remaining bytes; the loop's ++i then steps past it.
      i += n - 1;
    }
    t = printable(cut) + "~";
  }
  // Each cell is width + 2 bytes; with width 10, a 4-byte text gets 8 spaces, and a full 10-byte
  // one still gets the two-space gap.
  return t + std::string(width + 2 - std::min(t.size(), width + 1), ' ');
}

} // namespace

ScanReport scanFolders(const std::vector<std::string> &folders, const ScanOptions &options) {
  // Written as a negation so that NaN, which fails every comparison, is refused along with zero
  // and negatives.
  if (!(options.timeout > 0.0)) {
    throw Error("the timeout must be a positive number of seconds");
  }
  if (options.jobs < 1) {
    throw Error("the scan needs at least one job at a time");
  }
  // Held until scanFolders returns: no validation or other scan runs meanwhile, and
  // options.program stays the plughost started for every probe.
  const api::ToolRun run(options.program);
  ProbeSettings settings;
  settings.timeout = options.timeout;
  settings.jobs = options.jobs;
  settings.rescan = options.rescan;
  // A library of another kind (a Windows DLL on Linux) is probed by the
  // plughost built for it, under wine for a DLL, when there is one.
  settings.hostsForeign = [](const std::string &path) {
    // Unknown or native libraries are never taken as foreign; a foreign one counts only when
    // findChildHost finds a host, and its Error means none.
    const LibraryKind kind = libraryKind(path);
    if (kind == LibraryKind::Unknown || kind == nativeLibraryKind()) {
      return false;
    }
    try {
      (void)findChildHost(kind);
      return true;
    } catch (const Error &) {
      return false;
    }
  };
  settings.probeForeign = [](const std::string &path, double timeout, std::string &out,
                             std::string &err) {
    const ChildHost host = findChildHost(libraryKind(path));
    // The child sees the library's path as childPath makes it for that host, after "--" so the
    // path is not read as an option.
    const ChildResult result =
        runChildHost(host, {kScanProbeCommand, "--", childPath(host, path)}, timeout);
    out = result.out;
    err = result.err;
    // A timeout is reported as kTimedOut, whatever output the child left.
    if (result.timedOut) {
      return kTimedOut;
    }
    if (result.crashed) {
      // The crash's own words are appended as err's last line, and a fixed nonzero status marks
      // the probe as failed.
      err += "\ncrashed while loading in " + host.described + " (" + result.crash + ")";
      return 128 + 11; // a crash; its words are the last line above
    }
    // Otherwise the child's own exit status.
    return result.status;
  };
  return scanLibraries(folders, settings);
}

std::vector<ScanEntry> scan(const std::vector<std::string> &folders, const ScanOptions &options) {
  return scanFolders(folders, options).entries;
}

std::string probeLibrary(const std::string &path) {
  LoadedPlugin plugin;
  std::string error;
  // The library is loaded into this process; a load failure throws an Error with loadPlugin's
  // reason.
  if (!loadPlugin(path, plugin, error)) {
    throw Error(error);
  }
  const PluginInfo info = collectPluginInfo(*plugin.instance, plugin.library->path());
  // Closed once its details are copied into `info`, before the JSON is built.
  plugin.close();
  nlohmann::ordered_json j;
  // Text fields are trimmed before jsonText; ordered_json keeps the keys in this order, and dump()
  // with no indent gives one line.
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
    // ok() sorts each entry into "plugins" with its details or "failed" with its path and error.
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
  // Indented by 2, with keys in the order set: folders, plugins, failed.
  return j.dump(2) + "\n";
}

namespace {

// `text` padded to `width`, as printf's %-Ns pads it.
std::string padded(const std::string &text, std::size_t width) {
  // Longer text is returned whole, never cut, unlike column().
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

std::string tableRow(const std::string &name, const std::string &vendor, const std::string &id,
                     const std::string &io, const char *kind, const char *midi,
                     const std::string &path) {
  // Four cut columns of 26, 20, 12 and 8 bytes, then kind and MIDI padded to 10 with two spaces
  // each, and the path last, unpadded.
  return column(name, 24) + column(vendor, 18) + column(id, 10) + column(io, 6) + padded(kind, 10) +
         "  " + padded(midi, 10) + "  " + path + "\n";
}

// The libraries of the other system, when there are any.
std::string otherSystemNote(std::size_t others) {
  // No note at all when no library of the other system was found.
  if (others == 0) {
    return "";
  }
#if defined(_WIN32)
  return plural(static_cast<long long>(others), "Linux library", "Linux libraries") +
         " not listed: this plughost loads Windows DLLs; use the Linux plughost\n";
#else
  return plural(static_cast<long long>(others), "Windows DLL", "Windows DLLs") +
         " not listed: no plughost here hosts them (a 32-bit or 64-bit DLL is listed through "
         "the win32 or win64 build of plughost.exe under wine, when they are installed)\n";
#endif
}

} // namespace

std::string formatScanTable(const ScanReport &report) {
  // Failed entries are counted in this pass but left out of the table; they are listed after the
  // count.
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
  // The listed count is entries minus failures: 5 entries with 2 failures counts 3 plug-ins,
  // followed by the 2 failed paths, each on an indented line.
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
    // With no failures, the count line ends here.
    text += "\n";
  }
  return text + otherSystemNote(report.otherSystemLibraries);
}

} // namespace plughost
