// A parameter's automation as a render plays it (--set NAME=V1@T1,...), for
// hosts that play blocks through a Plugin themselves and want the same values.
#pragma once

#include "plughost/RenderTypes.h"

#include <vector>

namespace plughost {

// The value of the automation `points` (in time order) at `seconds` from the
// start: linear between two points, the first point's value before it, the
// last point's after it; 0 when there are no points. A render sets each
// block's value from its first frame's time.
float automationValueAt(const std::vector<AutomationPoint> &points, double seconds);

} // namespace plughost
