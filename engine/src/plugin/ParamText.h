// A parameter's value from what the user typed: what the plug-in displays
// ("-20dB", "+3 dB", "Volume"), or a raw value from 0 to 1 asked for by name
// ("raw:0.25").
#pragma once

#include "host/PluginHost.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// The prefix that asks for a raw value, in --set and in automation points.
constexpr const char *kRawPrefix = "raw:";

// The parameter named `key`: an index from 0, or a name (matched after
// trimming spaces, without regard to case). False with a one-line reason
// naming the known parameters.
bool findParameter(host::PluginInstance &instance, const std::string &key, int32_t &index,
                   std::string &error);

// What `info --values` prints: the displays across the range, as runs of
// values that show the same text (or, for a parameter that shows more than
// 128 texts, 21 values evenly spaced); as text or as JSON.
std::string displaysText(host::PluginInstance &instance, int32_t index, bool json);

// The parameter's display text across its range: `points` values evenly
// from 0 to 1 with what the plug-in shows for each. The parameter's value
// is set back afterwards.
std::vector<std::pair<float, std::string>> displaysAcrossRange(host::PluginInstance &instance,
                                                               int32_t index, int points);

// The value for `text`. "raw:V" is the raw value V (0 to 1) itself. Anything
// else, a bare number included, is what the parameter should display: the plug-in's own
// text-to-value request is asked first; otherwise the range is searched for
// a value whose display matches: a named step exactly (case and spaces
// aside), a number to the display's precision, with its unit (when given)
// matching the display's or the parameter's label. The parameter's value is
// set back afterwards. False with a one-line reason naming the nearest
// displays when nothing matches.
bool parameterValueFromText(host::PluginInstance &instance, int32_t index, const std::string &text,
                            float &value, std::string &error);

// What the parameter displays at `value`; its value is set back afterwards.
std::string displayAt(host::PluginInstance &instance, int32_t index, float value);

// A display as a person reads it: a number to four significant figures
// without padding zeros (29.999998 reads "30", 0.000000 reads "0"), followed
// by its own unit or the parameter's label; a named step as it is.
std::string readableDisplay(const std::string &display, const std::string &label);

} // namespace plughost
