/*
 * Turns what the user typed into a plug-in library file and an open instance, and words the
 * messages for when that fails. findPluginLibrary takes a name with a folder as it is, and
 * otherwise searches pluginFolders() with their subfolders, then the tool's own folders, then the
 * name with -vst added. notFoundReason explains an empty result, and loadPlugin chains the search
 * into loadPluginFile. A LoadedPlugin owns both the library and the instance, and close() resets
 * the instance while the library that made it is still loaded. textOverrunWarning reports the
 * texts an instance wrote past the host's fixed text field.
 */
#include "plugin/LoadedPlugin.h"

#include "files/SearchPaths.h"
#include "host/Guarded.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace plughost {

namespace {

bool isFile(const fs::path &path) {
  // The error_code overloads keep a permission or I/O error from throwing; a failed exists() gives
  // false.
  std::error_code ec;
  return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

} // namespace

// Calling it again after a close does nothing more, because both pointers are already empty; the
// destructor calls it too.
void LoadedPlugin::close() {
  instance.reset();
  library.reset();
}

// Joined from adjacent literals at compile time, so PLUGHOST_LIBRARY_SUFFIX and
// PLUGHOST_STANDARD_FOLDERS must expand to string literals; the wording has to follow
// findPluginLibrary's order by hand.
const char *const kPluginSearchOrder =
    "a path (with a folder, e.g. ./my-plugin" PLUGHOST_LIBRARY_SUFFIX
    ") is loaded as it is; a bare name "
    "(QERN, ZamComp-vst), with or without " PLUGHOST_LIBRARY_SUFFIX
    ", is looked up in the folders of "
    "VST_PATH and LXVST_PATH" PLUGHOST_STANDARD_FOLDERS " (each with its subfolders), then beside "
    "plughost and in ../lib/vst from there, then as NAME-vst" PLUGHOST_LIBRARY_SUFFIX
    " in the plug-in "
    "folders (Kars finds Kars-vst" PLUGHOST_LIBRARY_SUFFIX "), then as the name a plug-in "
    "shows in plughost list, case aside (Wendaro finds QERN" PLUGHOST_LIBRARY_SUFFIX
    "); never in the current folder";

const char *const kPluginFolderOrder =
    "the folders of VST_PATH and LXVST_PATH" PLUGHOST_STANDARD_FOLDERS
    ", then the folder of plughost and "
    "../lib/vst from there";

namespace {

// The library named `name` or `name` + suffix in the folder or below it; of
// several, the first path in alphabetical order, so the answer never depends
// on the order a folder lists its files.
std::string findBelow(const fs::path &folder, const fs::path &name) {
  // Both the bare name and the name plus suffix are compared with each entry's whole file name,
  // byte for byte, so "x" finds x.so but "X" does not.
  fs::path withSuffix = name;
  withSuffix += kLibrarySuffix;
  std::vector<fs::path> found;
  std::error_code ec;
  // skip_permission_denied passes over an unreadable subfolder instead of ending the walk; if
  // `folder` itself cannot be opened, ec is set and the loop never runs, giving an empty result.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path &candidate = it->path();
    if ((candidate.filename() == name || candidate.filename() == withSuffix) && isFile(candidate)) {
      found.push_back(candidate);
    }
  }
  // fs::path's operator< compares element by element: of /p/b/x.so and /p/a/sub/x.so the second
  // wins, as a sorts before b.
  return found.empty() ? std::string() : std::min_element(found.begin(), found.end())->string();
}

} // namespace

std::string findPluginLibrary(const std::string &given, const std::string &programFolder) {
  const fs::path path(given);
  // has_parent_path is true for ./x.so and dir/x.so but false for x.so, so only a bare name is
  // searched; a path is returned unchanged if it is a file, and is never normalized.
  if (path.has_parent_path()) {
    return isFile(path) ? given : std::string();
  }
  // Empty, "." and ".." are refused here, so they never reach the folder joins below.
  if (path.empty() || given == "." || given == "..") {
    return std::string();
  }
  // Folders are tried in pluginFolders() order, and the first one holding a match wins, even when
  // a later folder has an alphabetically earlier path.
  for (const auto &folder : pluginFolders()) {
    std::string found = findBelow(folder, path);
    if (!found.empty()) {
      return found;
    }
  }
  // These folders are not searched below: only folder/name, then folder/name plus suffix, are
  // tried. The result is lexically normalized, so a ../lib/vst step collapses.
  for (const fs::path folder : toolPluginFolders(programFolder)) {
    const fs::path beside = folder / path;
    if (isFile(beside)) {
      return beside.lexically_normal().string();
    }
    fs::path withSuffix = beside;
    withSuffix += kLibrarySuffix;
    if (isFile(withSuffix)) {
      return withSuffix.lexically_normal().string();
    }
  }
  // Debian names its libraries NAME-vst.so: "Kars" finds Kars-vst.so.
  if (path.extension() != kLibrarySuffix) {
    // A name that already ends in the library suffix skips this step, so x.so is never tried as
    // x.so-vst.
    fs::path debianName = path;
    debianName += "-vst";
    for (const auto &folder : pluginFolders()) {
      std::string found = findBelow(folder, debianName);
      if (!found.empty()) {
        return found;
      }
    }
  }
  return std::string();
}

std::string notFoundReason(const std::string &given, const std::string &more) {
  std::error_code ec;
  const fs::path path(given);
  // A bare folder name does not get the folder message, because such a name was searched for in
  // the plug-in folders, not taken as a path.
  if (fs::is_directory(path, ec) && path.has_parent_path()) {
    return "cannot load plug-in '" + given +
           "': it is a folder, not a library (a bundle of another plug-in format?)";
  }
  if (path.has_parent_path() || given.empty()) {
    return "cannot load plug-in '" + given + "': no such file";
  }
  std::string error = "cannot load plug-in '" + given +
                      "': no library of that name in the plug-in folders or beside plughost" + more;
  // Only a bare name reaches here; if the current folder holds a file of exactly that name (no
  // suffix added), the message points out that it must be written with ./.
  if (isFile(fs::path(".") / path)) {
    error += " (a file in the current folder is loaded only when named as a path: ./" + given + ")";
  }
  return error;
}

bool loadPlugin(const std::string &given, LoadedPlugin &plugin, std::string &error) {
  // Uses findPluginLibrary's default, empty programFolder.
  const std::string file = findPluginLibrary(given);
  if (file.empty()) {
    error = notFoundReason(given);
    return false;
  }
  return loadPluginFile(file, given, plugin, error);
}

bool loadPluginFile(const std::string &file, const std::string &given, LoadedPlugin &plugin,
                    std::string &error) {
  std::string reason;
  // The library's own reason is passed on unchanged, without the `given` name that the later
  // errors carry.
  plugin.library = host::PluginLibrary::load(file, reason);
  if (!plugin.library) {
    error = reason;
    return false;
  }
  plugin.instance = host::PluginInstance::open(plugin.library->mainFunction(), reason);
  if (!plugin.instance) {
    error = "'" + given + "': " + reason;
    plugin.close();
    return false;
  }
  const fw::EffectRecord *record = plugin.instance->record();
  if (record->dispatchEntry == nullptr) {
    error = "'" + given + "': the plug-in's record has no dispatcher entry";
    (void)plugin.instance.release(); // nothing can close it
    plugin.close();
    return false;
  }
  // The open request goes out only after every check passes, and its answer is ignored: success
  // rests on load, open and the dispatcher entry alone.
  plugin.instance->dispatch(fw::kReqOpen);
  return true;
}

std::string textOverrunWarning(const host::PluginInstance &instance) {
  if (instance.textOverruns() == 0) {
    return std::string();
  }
  const host::PluginInstance::TextOverrun &first = instance.firstTextOverrun();
  std::string what;
  switch (first.code) {
  case fw::kReqEffectName:
    what = "its effect name";
    break;
  case fw::kReqVendorText:
    what = "its vendor text";
    break;
  case fw::kReqProductText:
    what = "its product text";
    break;
  case fw::kReqParamName:
    what = "the name of parameter " + std::to_string(first.index);
    break;
  case fw::kReqParamLabel:
    what = "the label of parameter " + std::to_string(first.index);
    break;
  case fw::kReqParamDisplay:
    what = "the display of parameter " + std::to_string(first.index);
    break;
  default:
    what = "the text of request " + std::to_string(first.code);
  }
  // wroteBefore takes precedence over wroteTo: wroteBefore 3 reads "3 bytes before the buffer".
  const std::string how = first.wroteBefore > 0
                              ? std::to_string(first.wroteBefore) + " bytes before the buffer"
                              : std::to_string(first.wroteTo) + " bytes";
  // Only the first overrun is described; the count covers all of them. Two overruns read "wrote 2
  // texts beyond the N bytes … each is cut at N-1 bytes", where N is kTextField.
  return "the plug-in wrote " + std::to_string(instance.textOverruns()) +
         (instance.textOverruns() == 1 ? " text" : " texts") + " beyond the " +
         std::to_string(host::kTextField) + " bytes the host gives one (first " + what + ": " +
         how + "); each is cut at " + std::to_string(host::kTextField - 1) + " bytes";
}

} // namespace plughost
