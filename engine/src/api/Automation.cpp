// The automation value over the render's own rule.
#include "plughost/Automation.h"

#include "render/Automation.h"

namespace plughost {

float automationValueAt(const std::vector<AutomationPoint> &points, double seconds) {
  return automationValue(points, seconds);
}

} // namespace plughost
