#include "TrimEffect.h"

#include <cmath>

namespace trim {

TrimEffect::TrimEffect(fw::HostCallback host) : Effect(host) {
  setInputCount(2);
  setOutputCount(2);
  setEffectId(fw::fourCharCode('T', 'r', 'i', 'm'));
  declareMonoCapable(true);
  declareOverwriting(true);
}

void TrimEffect::setParamValue(int32_t index, float value) {
  if (index == kLevel) {
    level = value;
  } else if (index == kBalance) {
    balance = value;
  }
}

float TrimEffect::getParamValue(int32_t index) {
  if (index == kLevel) {
    return level;
  }
  return index == kBalance ? static_cast<float>(balance) : 0.0f;
}

// The level as its factor (shown in dB); the balance from -100 (left only)
// to 100 (right only).
float TrimEffect::shownValue(int32_t) { return unitValue(level) * 2.0f; }
int32_t TrimEffect::shownInteger(int32_t) {
  return static_cast<int32_t>(std::lround((unitValue(balance) - 0.5f) * 200.0f));
}

void TrimEffect::processOverwriting(float **inputs, float **outputs, int32_t frames) {
  trimBlock<false>(inputs, outputs, channelGains(level, balance), frames);
}

void TrimEffect::processAdding(float **inputs, float **outputs, int32_t frames) {
  trimBlock<true>(inputs, outputs, channelGains(level, balance), frames);
}

} // namespace trim
