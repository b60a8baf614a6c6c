// What a host sees of a plug-in, as `plughost info` prints it: identity,
// counts, flags, programs, parameters and capability answers.
#pragma once

#include "plughost/Error.h"
#include "plughost/InfoTypes.h"

#include <string>

namespace plughost {

// Loads the plug-in (found as findPlugin finds it), asks it everything above
// and closes it. Program names come from the indexed request, or else by
// selecting each program in turn. Throws Error when it cannot be loaded.
PluginInfo inspectPlugin(const std::string &pathOrName);
// The same after loading the preset file `preset` (.fxp or .fxb, as
// Plugin::loadPreset loads it, `force` past another plug-in identifier):
// what the plug-in shows with those settings. Throws Error naming the file
// when it is refused.
PluginInfo inspectPlugin(const std::string &pathOrName, const std::string &preset, bool force);

// The same as `plughost info` prints it: text, or one JSON object.
std::string formatInfoText(const PluginInfo &info);
std::string formatInfoJson(const PluginInfo &info);

// Thrown by parameterDisplays when the plug-in loads but has no parameter
// of that name or index (the message names the ones it has).
class NoSuchParameter : public Error {
public:
  using Error::Error;
};

// What `plughost info --values` prints: the displays of the parameter
// `nameOrIndex` across its range, as runs of values that show the same text
// (or 21 values evenly spaced for a parameter of more than 128 texts); as
// text or as JSON. Throws Error when the plug-in cannot be loaded,
// NoSuchParameter when it has no such parameter.
std::string parameterDisplays(const std::string &pathOrName, const std::string &nameOrIndex,
                              bool json);

} // namespace plughost
