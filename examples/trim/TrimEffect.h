// TRIM, the example effect: a stereo trim with a level and a balance, written
// as its data and its processing on the framework (docs/writing-an-effect.md).
#pragma once

#include "framework/Effect.h"
#include "framework/SharedValue.h"
#include "trimBlock.h"

namespace trim {

enum Param : int32_t { kLevel = 0, kBalance };

class TrimEffect : public fw::Effect<TrimEffect> {
public:
  static constexpr fw::ParamRow kParams[] = {
      {"Level", "dB", fw::ParamDisplay::Decibels},       // the factor 0 to 2
      {"Balance", "L -/+ R", fw::ParamDisplay::Integer}, // -100 to 100
  };
  static constexpr const char *kCapabilities[] = {"2in2out", "plugAsChannelInsert"};
  static constexpr fw::EffectIdentity kIdentity{"Trim", "QERN", "Stereo trim", 1,
                                                fw::capabilityList(kCapabilities)};
  static constexpr const char *kProgramName = "Default";

  explicit TrimEffect(fw::HostCallback host);

  void setParamValue(int32_t index, float value) override;
  float getParamValue(int32_t index) override;
  void processAdding(float **inputs, float **outputs, int32_t frames) override;
  void processOverwriting(float **inputs, float **outputs, int32_t frames) override;

  float shownValue(int32_t index);
  int32_t shownInteger(int32_t index);

private:
  // Written by the request thread, read by processing once per block.
  fw::SharedValue<float> level{0.5f};
  fw::SharedValue<float> balance{0.5f};
};

} // namespace trim
