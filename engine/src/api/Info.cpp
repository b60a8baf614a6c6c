// inspectPlugin and parameterDisplays over the engine's plug-in room.
#include "plughost/Info.h"

#include "plugin/LoadedPlugin.h"
#include "plugin/ParamText.h"
#include "plugin/PluginInfo.h"
#include "preset/Presets.h"
#include "scan/PluginNames.h"

namespace plughost {

namespace {

// Finds and loads the plug-in for the calls below, throwing the locator's or the loader's message
// on failure. No program folder is given to the search.
LoadedPlugin loaded(const std::string &pathOrName) {
  LoadedPlugin plugin;
  std::string error;
  const std::string file = locatePlugin(pathOrName, "", error);
  if (file.empty() || !loadPluginFile(file, pathOrName, plugin, error)) {
    throw Error(error);
  }
  return plugin;
}

} // namespace

PluginInfo inspectPlugin(const std::string &pathOrName) {
  LoadedPlugin plugin = loaded(pathOrName);
  return collectPluginInfo(*plugin.instance, plugin.library->path());
}

// Applies the preset file before collecting, so the info reflects the preset's state; force is
// passed straight to loadPresetFile.
PluginInfo inspectPlugin(const std::string &pathOrName, const std::string &preset, bool force) {
  LoadedPlugin plugin = loaded(pathOrName);
  std::string error;
  if (!loadPresetFile(*plugin.instance, preset, force, error)) {
    throw Error(error);
  }
  return collectPluginInfo(*plugin.instance, plugin.library->path());
}

std::string formatInfoText(const PluginInfo &info) { return infoText(info); }

std::string formatInfoJson(const PluginInfo &info) { return infoJson(info); }

// A name or index the plug-in lacks throws NoSuchParameter instead of Error, so callers can tell
// that case apart from a load failure.
std::string parameterDisplays(const std::string &pathOrName, const std::string &nameOrIndex,
                              bool json) {
  LoadedPlugin plugin = loaded(pathOrName);
  int32_t index = 0;
  std::string error;
  if (!findParameter(*plugin.instance, nameOrIndex, index, error)) {
    throw NoSuchParameter(error);
  }
  return displaysText(*plugin.instance, index, json);
}

} // namespace plughost
