// QERN ("Wendaro"): passes its stereo input through, measures one level per
// block from both channels and sends it as a MIDI control change whenever it
// changes.
#pragma once

#include "framework/Effect.h"
#include "framework/SharedValue.h"
#include "levelFollower.h"

#include <cstdint>
#include <memory>

namespace controller {

constexpr int kProgramCount = 16;
constexpr int kParamCount = 2;
constexpr int kProgramNameBytes = 24;
constexpr int kControllerNameCount = 127;

// The value nearest 74/127: controller 74, "Cut-off".
constexpr float kDefaultControllerValue = 74.0f / 127.0f;

struct ControllerProgram {
  float controllerValue = kDefaultControllerValue;
  float gainValue = 1.0f;
  char name[kProgramNameBytes] = "Init";
};

// Row r names controller r; there is no row for controller 127 (the display
// stops at row 126). Row 118 reads "#119".
extern const char *const controllerNames[kControllerNameCount];

class ControllerEffect : public fw::Effect<ControllerEffect, fw::Process::ByBlock> {
public:
  static constexpr fw::ParamRow kParams[kParamCount] = {
      {"Controler", "", fw::ParamDisplay::Own},          // a row of controllerNames
      {" Gain", "   dB   ", fw::ParamDisplay::Decibels}, // the factors 0 to 7
  };
  static constexpr fw::EffectShape kShape{2, 2, fw::fourCharCode('Q', 'E', 'R', '2'),
                                          fw::kFlagMonoCapable | fw::kFlagOverwriting};
  static constexpr const char *kCapabilities[] = {"sendVstMidiEvent", "sendVstEvents",
                                                  "receiveVstEvents", "receiveVstMidiEvent"};
  static constexpr fw::EffectIdentity kIdentity{"Wendaro", "QERN", "Ostrevin", 1,
                                                fw::capabilityList(kCapabilities)};

  explicit ControllerEffect(fw::HostCallback host);
  ~ControllerEffect() override;

  void setParamValue(int32_t index, float value) override;
  float getParamValue(int32_t index) override;
  void setProgramIndex(int32_t program) override;
  void renameProgram(char *text) override;
  void copyProgramName(char *text) override;
  void onSuspend() override;
  void onResume() override;

  // Real-time: one pass over the block (passBlock), then the block's level and
  // a control change when the level changed.
  template <bool Adding> void processBlock(float **inputs, float **outputs, int32_t frames) {
    const float sum = passBlock<Adding>(inputs[0], inputs[1], outputs[0], outputs[1], frames);
    const uint8_t level = blockLevel(gainValue, sum, frames);
    if (sendsControlChange(level, lastLevel)) {
      sendControlChange(level, controlChangeOffset(frames));
    }
    lastLevel = level; // whatever the host answered: the same level is not offered again
  }

  // The displays: the gain as its factor, the controller as its name.
  float shownValue(int32_t index);
  void copyOwnDisplay(int32_t index, char *text);

  // Builds one control change in automatic storage and hands it to the host.
  void sendControlChange(uint8_t level, int32_t frameOffset);

  uint8_t currentControllerNumber() const { return controllerNumber; }
  uint8_t previousLevel() const { return lastLevel; }

private:
  std::unique_ptr<ControllerProgram[]> programs;
  // Parameters: written by the request thread, read by processing once per
  // block (shared values: each read and write whole).
  fw::SharedValue<float> controllerValue{kDefaultControllerValue};
  fw::SharedValue<float> gainValue{1.0f};
  fw::SharedValue<uint8_t> controllerNumber{74}; // derived from controllerValue, 0..127
  uint8_t lastLevel = 0;                         // audio thread only
};

} // namespace controller
