// A plug-in as the tool uses it: its library and one open instance, found
// from what the user typed.
#pragma once

#include "files/SearchPaths.h"
#include "host/PluginHost.h"

#include <memory>
#include <string>
#include <vector>

namespace plughost {

// How a plug-in named on the command line is found, for the help texts.
extern const char *const kPluginSearchOrder;
// The folders that list scans when given none, as its help says them.
extern const char *const kPluginFolderOrder;

struct LoadedPlugin {
  std::unique_ptr<host::PluginLibrary> library;
  std::unique_ptr<host::PluginInstance> instance;

  LoadedPlugin() = default;
  LoadedPlugin(LoadedPlugin &&) = default;
  LoadedPlugin &operator=(LoadedPlugin &&) = default;
  ~LoadedPlugin() { close(); }
  // Closes the instance, then unloads the library.
  void close();
};

// The library file for `given`. A path (anything with a folder in it, such
// as ./x.so) is taken as it is. A bare name ("QERN" finds QERN.so or
// QERN.dll) is looked up in pluginFolders() with their subfolders, then
// beside this program (or in `programFolder`, see toolPluginFolders), then
// as NAME-vst in pluginFolders() (Debian's naming); never in the current
// folder, so that a library lying among the user's files is not loaded by
// accident. Empty when nothing is found.
std::string findPluginLibrary(const std::string &given,
                              const std::string &programFolder = std::string());

// Why findPluginLibrary found nothing for `given`, as one line; `more` (",
// and ...") is said after the folders searched.
std::string notFoundReason(const std::string &given, const std::string &more = std::string());

// Loads the library `file`, calls its main and sends the open request. On
// failure `error` holds one line, naming the plug-in as `given`.
bool loadPluginFile(const std::string &file, const std::string &given, LoadedPlugin &plugin,
                    std::string &error);
// The same for the file findPluginLibrary finds for `given` (file names
// only; locatePlugin in scan/ also finds plug-ins by the names they show).
bool loadPlugin(const std::string &given, LoadedPlugin &plugin, std::string &error);

// The most parameters and programs the tool asks about one by one (info,
// finding a parameter by name); a plug-in may declare up to 2^31 - 1.
constexpr int32_t kMaxListed = 16384;

// One line about the texts the plug-in wrote outside the host's field, empty
// when there were none.
std::string textOverrunWarning(const host::PluginInstance &instance);

} // namespace plughost
