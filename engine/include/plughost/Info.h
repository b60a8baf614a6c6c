// What a host sees of a plug-in, as `plughost info` prints it: identity,
// counts, flags, programs, parameters and capability answers.
#pragma once

#include "plughost/Error.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plughost {

struct ParamInfo {
  int32_t index = 0;
  std::string name, label, display; // as the plug-in wrote them, spaces included
  float value = 0.0f;
};

struct PluginInfo {
  std::string path;
  std::string effectName, vendor, product;
  int32_t vendorVersion = 0;
  int32_t uniqueId = 0;
  int32_t version = 0;
  int32_t inputs = 0, outputs = 0;
  std::vector<std::string> inputNames, outputNames; // empty when the plug-in does not answer
  uint32_t flags = 0;
  int32_t category = 0;
  int32_t delay = 0;
  int32_t currentProgram = 0;
  int32_t programCount = 0, paramCount = 0; // as declared; at most kMaxListed of each listed
  std::vector<std::string> programs;
  std::vector<ParamInfo> params;
  std::vector<std::string> warnings;                         // texts cut, lists cut
  std::vector<std::pair<std::string, int32_t>> capabilities; // every effect keyword
};

// Loads the plug-in (found as findPlugin finds it), asks it everything above
// and closes it. Program names come from the indexed request, or else by
// selecting each program in turn. Throws Error when it cannot be loaded.
PluginInfo inspectPlugin(const std::string &pathOrName);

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
