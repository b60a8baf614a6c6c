// What a host sees of a plug-in: the plain types shared by the engine's
// plug-in room and its callers. The calls are in plughost/Info.h.
#pragma once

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

} // namespace plughost
