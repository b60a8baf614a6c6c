/*
 * Finds a plug-in library from what the user typed: first as a file through findPluginLibrary,
 * then by the name a probed plug-in shows. locatePlugin drives this. It picks a probing program
 * with lookupProgram, builds entries for the default scan folders and fills them through
 * probeLibraries, which uses the scan cache. It then matches them with entriesNamed. One match
 * gives its path, several give an error listing each, and none gives an error with suggestions
 * from nearestNames. Names are compared after trimming and lowering case (folded).
 */
#include "scan/PluginNames.h"

#include "plughost/Error.h"

#include "files/FileNames.h"
#include "files/SearchPaths.h"
#include "plugin/LoadedPlugin.h"
#include "process/Process.h"
#include "scan/PluginList.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace plughost {

namespace {

// A name as the lookup compares it.
std::string folded(const std::string &name) { return toLower(trimmed(name)); }

// Quotes each name, putting commas between them and " or " before the last: {"A","B","C"} gives
// 'A', 'B' or 'C'. A single name gets no separator, and an empty list gives an empty string.
std::string quotedList(const std::vector<std::string> &names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("'" + names[i] + "'");
  }
  return text;
}

} // namespace

std::string lookupProgram(const std::string &programFolder) {
#if defined(PLUGHOST_VALIDATE_ONLY)
  // The validate-only plughost cannot probe a library.
  static_cast<void>(programFolder);
  return std::string();
#else
  // When a folder is named, only that folder is checked, and the running program is not used as a
  // fallback even if it is plughost.
  if (!programFolder.empty()) {
    const fs::path program = fs::path(programFolder) / (std::string("plughost") + kProgramSuffix);
    std::error_code ec;
    return fs::is_regular_file(program, ec) ? program.string() : std::string();
  }
  const std::string current = currentProgramPath();
  // The stem is lowered before comparing, so "PlugHost.exe" counts as well as "plughost".
  return toLower(fs::path(current).stem().string()) == "plughost" ? current : std::string();
#endif
}

std::vector<const ScanEntry *> entriesNamed(const std::vector<ScanEntry> &entries,
                                            const std::string &given) {
  const std::string wanted = folded(given);
  std::vector<const ScanEntry *> found;
  for (const ScanEntry &entry : entries) {
    // A blank `given` folds to empty and matches nothing, rather than every entry whose name
    // fields are empty.
    if (!entry.ok() || wanted.empty()) {
      continue;
    }
    // The break keeps an entry whose name and product both match from being listed twice.
    for (const std::string *name : {&entry.name, &entry.effectName, &entry.product}) {
      if (folded(*name) == wanted) {
        found.push_back(&entry);
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> nearestNames(const std::vector<ScanEntry> &entries,
                                      const std::string &given) {
  const std::string wanted = folded(given);
  // Half the letters typed may be wrong or missing ("3 band" for "3 Band
  // EQ"), two in a short name.
  const std::size_t limit = std::max<std::size_t>(2, wanted.size() / 2);
  // Ordered by distance and then by name, so ties come out in string order. `seen` keeps two
  // libraries showing the same folded name from being suggested twice.
  std::set<std::pair<std::size_t, std::string>> near;
  std::set<std::string> seen;
  for (const ScanEntry &entry : entries) {
    const std::string name = folded(entry.name);
    if (!entry.ok() || name.empty() || !seen.insert(name).second) {
      continue;
    }
    const std::size_t distance = editDistance(wanted, name);
    // Never a name that is all edits ("A" for "xy").
    if (distance <= limit && distance < name.size()) {
      near.emplace(distance, entry.name);
    }
  }
  std::vector<std::string> names;
  for (auto it = near.begin(); it != near.end() && names.size() < 3; ++it) {
    names.push_back(it->second);
  }
  return names;
}

std::string locatePlugin(const std::string &given, const std::string &programFolder,
                         std::string &error) {
  // A file found this way always wins over a plug-in that shows the same name, and no library is
  // probed for it.
  const std::string file = findPluginLibrary(given, programFolder);
  if (!file.empty()) {
    return file;
  }
  const std::string program = lookupProgram(programFolder);
  // A path, or a library's file name ("probe.so"), is never a shown name.
  const fs::path path(given);
  // These cases fail with the plain not-found reason without scanning anything: no probing
  // program, a path, a library file name, a blank name, "." or "..".
  if (program.empty() || path.has_parent_path() ||
      toLower(path.extension().string()) == kLibrarySuffix || folded(given).empty() ||
      given == "." || given == "..") {
    error = notFoundReason(given);
    return std::string();
  }
  std::vector<ScanEntry> entries = libraryEntries(defaultScanFolders(programFolder));
  // Apart from the program, the settings keep their defaults, so the cache is used and only new or
  // changed libraries are probed.
  ProbeSettings settings;
  settings.program = program;
  try {
    // This throws only when no child could be started. Libraries that fail to probe stay in
    // `entries` as not ok, and entriesNamed skips them.
    probeLibraries(entries, settings);
  } catch (const Error &e) {
    error = notFoundReason(
        given, " (and its shown name could not be looked for: " + std::string(e.what()) + ")");
    return std::string();
  }
  const std::vector<const ScanEntry *> named = entriesNamed(entries, given);
  if (named.size() == 1) {
    return named.front()->path;
  }
  if (named.size() > 1) {
    // Example text: cannot load plug-in 'EQ': 2 plug-ins show that name: EQ (/a/eq.so), EQ
    // (/b/eq.so); name one by its path.
    error = "cannot load plug-in '" + given + "': " + std::to_string(named.size()) +
            " plug-ins show that name:";
    for (const ScanEntry *entry : named) {
      error += " " + entry->name + " (" + entry->path + ")" + (entry == named.back() ? ";" : ",");
    }
    error += " name one by its path";
    return std::string();
  }
  // Suggestions are computed only when nothing matched, from the same probed entries.
  const std::vector<std::string> near = nearestNames(entries, given);
  error = notFoundReason(
      given, ", and no plug-in there shows that name" +
                 (near.empty() ? std::string() : "; did you mean " + quotedList(near) + "?"));
  return std::string();
}

} // namespace plughost
