/*
 * Turns a plug-in name or path into a loaded library and an opened instance. findPluginLibrary
 * resolves the name by the rules spelled out in kPluginSearchOrder. loadPlugin loads that library,
 * opens an instance from its main function, checks that the instance's record has a dispatcher
 * entry, and only then sends the open request. On each failure after the library loads, the
 * LoadedPlugin is left holding neither library nor instance, and the error names what was given.
 */
#include "LoadedPlugin.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

#if defined(_WIN32)
#define LIBRARY_SUFFIX ".dll"
#else
#define LIBRARY_SUFFIX ".so"
#endif

namespace plughost {

namespace {

// Any filesystem error reads as not a file, so an unreadable path is reported as missing.
bool isFile(const fs::path &path) {
  std::error_code ec;
  return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

} // namespace

void LoadedPlugin::close() {
  // The instance goes before the library that supplied its main function.
  instance.reset();
  library.reset();
}

// The suffix joins the text by literal concatenation, so the message names the same suffix the
// lookup below appends on this platform.
const char *const kPluginSearchOrder =
    "a path (with a folder, e.g. ./my-plugin" LIBRARY_SUFFIX ") is loaded as it is; a bare name "
    "(QERN, GAIN) is looked up beside plughost only, with or without " LIBRARY_SUFFIX
    ", never in the current folder";

std::string findPluginLibrary(const std::string &given) {
  const fs::path path(given);
  // Anything with a folder part, even ./GAIN, is checked as given and never searched for beside
  // the executable.
  if (path.has_parent_path()) {
    return isFile(path) ? given : std::string();
  }
  // An empty name has no parent path either, so it needs its own test before the lookup.
  if (path.empty()) {
    return std::string();
  }
  const fs::path beside = fs::path(host::executableDirectory()) / path;
  if (isFile(beside)) {
    return beside.string();
  }
  // Example on Linux: GAIN is tried as GAIN in the executable's folder, then as GAIN.so there; the
  // exact name wins when both exist.
  fs::path withSuffix = beside;
  withSuffix += LIBRARY_SUFFIX;
  if (isFile(withSuffix)) {
    return withSuffix.string();
  }
  return std::string();
}

bool loadPlugin(const std::string &given, LoadedPlugin &plugin, std::string &error) {
  const std::string file = findPluginLibrary(given);
  if (file.empty()) {
    error = "cannot load plug-in '" + given + "': no such file";
    // For a bare name only, the message adds where it looked, and points to ./name when such a
    // file sits in the current folder.
    if (!fs::path(given).has_parent_path() && !given.empty()) {
      error += isFile(fs::path(".") / given)
                   ? " beside plughost (a file in the current folder is loaded only when named "
                     "as a path: ./" +
                         given + ")"
                   : " beside plughost";
    }
    return false;
  }
  std::string reason;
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
  // A record without a dispatcher entry cannot be sent the open request below.
  if (record->dispatchEntry == nullptr) {
    error = "'" + given + "': the plug-in's record has no dispatcher entry";
    (void)plugin.instance.release(); // nothing can close it
    plugin.close();
    return false;
  }
  // The open request is sent only here, after every check has passed.
  plugin.instance->dispatch(fw::kReqOpen);
  return true;
}

} // namespace plughost
