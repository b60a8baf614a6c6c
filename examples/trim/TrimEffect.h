// TRIM, the example effect: a stereo trim with a level and a balance, written
// as its data and its processing on the framework (docs/writing-an-effect.md).
#pragma once

#include "framework/Effect.h"
#include "trimBlock.h"

namespace trim {

enum Param : int32_t { kLevel = 0, kBalance, kParamCount };

class TrimEffect : public fw::Effect<TrimEffect, fw::Process::ByBlock, kParamCount> {
public:
  static constexpr fw::ParamRow kParams[] = {
      {"Level", "dB", fw::ParamDisplay::Decibels, 0.5f},       // the factor 0 to 2
      {"Balance", "L -/+ R", fw::ParamDisplay::Integer, 0.5f}, // -100 to 100
  };
  static constexpr fw::EffectShape kShape{2, 2, fw::fourCharCode('T', 'r', 'i', 'm'),
                                          fw::kFlagMonoCapable | fw::kFlagOverwriting};
  static constexpr const char *kCapabilities[] = {"2in2out", "plugAsChannelInsert"};
  static constexpr fw::EffectIdentity kIdentity{"Trim", "QERN", "Stereo trim", 1,
                                                fw::capabilityList(kCapabilities)};
  static constexpr const char *kProgramName = "Default";

  explicit TrimEffect(fw::HostCallback host) : Effect(host) {}

  // The parameters read once per block, the block handed to trimBlock.
  template <bool Adding> void processBlock(float **inputs, float **outputs, int32_t frames) {
    trimBlock<Adding>(inputs, outputs, channelGains(param(kLevel), param(kBalance)), frames);
  }

  float shownValue(int32_t index);
  int32_t shownInteger(int32_t index);
};

} // namespace trim
