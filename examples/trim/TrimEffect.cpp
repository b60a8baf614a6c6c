#include "TrimEffect.h"

#include <cmath>

namespace trim {

// The level as its factor (shown in dB); the balance from -100 (left only)
// to 100 (right only).
float TrimEffect::shownValue(int32_t) { return unitValue(param(kLevel)) * 2.0f; }
int32_t TrimEffect::shownInteger(int32_t) {
  return static_cast<int32_t>(std::lround((unitValue(param(kBalance)) - 0.5f) * 200.0f));
}

} // namespace trim
