// FLIP: turns a stereo signal upside down (its polarity) when switched on.
// The smallest effect on the framework, with an on/off parameter.
#pragma once

#include "framework/Effect.h"
#include "framework/SharedValue.h"

namespace flip {

class FlipEffect : public fw::Effect<FlipEffect> {
public:
  static constexpr fw::ParamRow kParams[] = {
      {"Flip", "", fw::ParamDisplay::Own}, // off below 0.5, on from 0.5
  };
  static constexpr fw::EffectIdentity kIdentity{"Flip", "Example", "Polarity flip", 1};
  static constexpr const char *kProgramName = "Default";

  explicit FlipEffect(fw::HostCallback host);

  void setParamValue(int32_t index, float value) override;
  float getParamValue(int32_t index) override;
  void processAdding(float **inputs, float **outputs, int32_t frames) override;
  void processOverwriting(float **inputs, float **outputs, int32_t frames) override;

  void copyOwnDisplay(int32_t index, char *text);

private:
  // Written by the request thread, read by processing once per block.
  fw::SharedValue<float> flip{0.0f};
};

} // namespace flip
