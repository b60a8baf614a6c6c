// TRIM, the example effect, through our host code: what a host sees of it and
// what it does to a stereo block.
#include "PluginFixture.h"
#include "StereoBlock.h"

#include "framework/EffectRecord.h"
#include "framework/RequestCodes.h"

#include <cstdint>
#include <vector>

using namespace fw;

namespace {

// Left 0.5 and right -0.25 in every frame; outputs start at `outputStart`.
struct TrimBlock : StereoBlock {
  explicit TrimBlock(int32_t frames, float outputStart = 0.0f)
      : StereoBlock(frames, 0.5f, -0.25f, outputStart) {}
  bool all(int channel, float expected) const {
    return out[channel] == std::vector<float>(out[channel].size(), expected);
  }
};

} // namespace

TEST_CASE("TRIM shows a host its record, identity, parameters and displays") {
  LoadedPlugin plugin(TRIM_LIBRARY);
  const EffectRecord &record = *plugin->record();
  CHECK(record.inputCount == 2);
  CHECK(record.outputCount == 2);
  CHECK(record.programCount == 1);
  CHECK(record.paramCount == 2);
  CHECK(record.flags == (kFlagMonoCapable | kFlagOverwriting));
  CHECK(record.effectId == fourCharCode('T', 'r', 'i', 'm'));
  CHECK(plugin->text(kReqEffectName) == "Trim");
  CHECK(plugin->text(kReqVendorText) == "QERN");
  CHECK(plugin->text(kReqProductText) == "Stereo trim");
  CHECK(plugin->dispatch(kReqVendorVersion) == 1);
  CHECK(plugin->capability("2in2out") == 1);
  CHECK(plugin->capability("plugAsChannelInsert") == 1);
  CHECK(plugin->capability("receiveVstMidiEvent") == 0);
  CHECK(plugin->programName() == "Default");

  CHECK(plugin->paramName(0) == "Level");
  CHECK(plugin->paramLabel(0) == "dB");
  CHECK(plugin->paramName(1) == "Balance");
  CHECK(plugin->paramLabel(1) == "L -/+ R");
  CHECK(plugin->getParam(0) == 0.5f);
  CHECK(plugin->getParam(1) == 0.5f);

  struct Case {
    int32_t index;
    float value;
    const char *display;
  };
  const Case cases[] = {
      {0, 0.5f, "0.000000"}, // the factor 1: 0 dB
      {0, 1.0f, "6.020599"}, // the factor 2: 6.0205999 dB, cut
      {0, 0.0f, "  -oo   "}, {1, 0.5f, "      0"}, {1, 0.0f, "   -100"}, {1, 0.7f, "     40"},
      {1, 1.0f, "    100"},  {1, 5.0f, "    100"}, // values outside 0..1 are shown limited
  };
  for (const Case &c : cases) {
    CAPTURE(c.index);
    CAPTURE(c.value);
    plugin->setParam(c.index, c.value);
    CHECK(plugin->getParam(c.index) == c.value);
    CHECK(plugin->paramDisplay(c.index) == c.display);
  }
}

TEST_CASE("TRIM scales each channel by the level and the balance, overwriting or adding") {
  LoadedPlugin plugin(TRIM_LIBRARY);
  plugin->setSampleRate(48000.0f);
  plugin->setBlockSize(32);
  plugin->resume();
  struct Case {
    float level;
    float balance;
    float left;  // output for the input 0.5
    float right; // output for the input -0.25
  };
  const Case cases[] = {
      {0.5f, 0.5f, 0.5f, -0.25f},    // unchanged
      {1.0f, 0.5f, 1.0f, -0.5f},     // twice
      {0.25f, 0.5f, 0.25f, -0.125f}, // half
      {0.5f, 0.25f, 0.5f, -0.125f},  // right side half down
      {0.5f, 1.0f, 0.0f, -0.25f},    // right only
      {0.0f, 0.5f, 0.0f, 0.0f},      // silence
  };
  for (const Case &c : cases) {
    CAPTURE(c.level);
    CAPTURE(c.balance);
    plugin->setParam(0, c.level);
    plugin->setParam(1, c.balance);
    TrimBlock overwritten(32, 9.0f);
    plugin->processOverwriting(overwritten.inputs, overwritten.outputs, 32);
    CHECK(overwritten.all(0, c.left));
    CHECK(overwritten.all(1, c.right));
    TrimBlock added(32, 1.0f);
    plugin->processAdding(added.inputs, added.outputs, 32);
    CHECK(added.all(0, 1.0f + c.left));
    CHECK(added.all(1, 1.0f + c.right));
  }
  // In place: the inputs are the outputs.
  plugin->setParam(0, 1.0f);
  plugin->setParam(1, 0.5f);
  TrimBlock inPlace(16);
  plugin->processOverwriting(inPlace.inputs, inPlace.inputs, 16);
  CHECK(inPlace.in[0] == std::vector<float>(16, 1.0f));
  CHECK(inPlace.in[1] == std::vector<float>(16, -0.5f));
  // An empty block touches nothing.
  plugin->processOverwriting(nullptr, nullptr, 0);
  CHECK(plugin->close() == 1);
}
