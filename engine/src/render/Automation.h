// Parameters that change over a render: "V1@T1,V2@T2,..." read into times,
// and the value at any time, linear between the points.
#pragma once

#include "plughost/RenderTypes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plughost {

// One parameter setting resolved against the open plug-in: a value, or
// with automation the values at times (seconds from the render's start, in
// time order), linear between them, held before the first and after the last.
struct ParamSetting {
  int32_t index;
  float value; // the value at the start
  std::vector<AutomationPoint> points;
};

// The times of "V1@T1,V2@T2,...": seconds ("2", "2s") or beats ("4b", at
// `tempo` from the render's start). Fills `points` with the times and the
// values' texts. False with a one-line reason.
bool parseAutomation(const std::string &text, double tempo,
                     std::vector<std::pair<double, std::string>> &points, std::string &error);

// The automated value at `seconds`.
float automationValue(const std::vector<AutomationPoint> &points, double seconds);

} // namespace plughost
