// What a host sees of a plug-in: identity, counts, flags, programs,
// parameters and capability answers, as text or as JSON.
#pragma once

#include "host/PluginHost.h"
#include "plughost/InfoTypes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plughost {

// Asks the open instance everything above. Program names come from the
// indexed request, or else by selecting each program in turn (the current
// program is selected again afterwards).
PluginInfo collectPluginInfo(host::PluginInstance &instance, const std::string &path);

// An instrument (by its flag), and whether it takes MIDI: an instrument, or
// a plug-in that answers yes to receiving events or MIDI events.
bool isInstrument(const PluginInfo &info);
bool takesMidi(const PluginInfo &info);

// The report `plughost info` prints: text, or one JSON object.
std::string infoText(const PluginInfo &info);
std::string infoJson(const PluginInfo &info);

std::string uniqueIdText(int32_t id); // 'QER2', or 0x... when not printable
std::vector<std::string> flagNames(uint32_t flags);
std::string categoryName(int32_t category);

} // namespace plughost
