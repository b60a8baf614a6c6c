// ControllerEffect at its limits: the level arithmetic with values no MIDI
// byte can carry, buffers that a host shares between channels, and text
// requests without a buffer.
#include "ControllerEffect.h"
#include "FloatValues.h"
#include "RecordingHost.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace fw;
using controller::ControllerEffect;

TEST_CASE("huge parameter values reach the message limited") {
  recorder = Recorder{};
  ControllerEffect fx(recordingHost);
  fx.setParamValue(0, kMax); // controller number limited to 127
  fx.setParamValue(1, kMax);
  std::vector<float> left(32, 0.5f), right(32, -0.5f);
  std::vector<float> outLeft(32), outRight(32);
  float *inputs[2] = {left.data(), right.data()};
  float *outputs[2] = {outLeft.data(), outRight.data()};
  fx.processOverwriting(inputs, outputs, 32);
  REQUIRE(recorder.sent.size() == 1);
  const unsigned char *bytes = recorder.sent[0].event.midiBytes;
  CHECK(bytes[0] == 0xB0);
  CHECK(bytes[1] == 127);
  CHECK(bytes[2] == 127);
  CHECK(bytes[3] == 0);
  CHECK(recorder.sent[0].event.frameOffset == 31);
  CHECK(fx.getParamValue(0) == kMax); // stored as set
}

TEST_CASE("shared buffers: each output carries its own input channel") {
  // In place, and crossed (output 0 is input 1's buffer and the other way
  // round): every frame reads both inputs before it writes an output.
  struct Layout {
    const char *what;
    bool crossed;
  };
  for (const Layout layout : {Layout{"in place", false}, Layout{"crossed", true}}) {
    for (bool adding : {false, true}) {
      CAPTURE(layout.what);
      CAPTURE(adding);
      recorder = Recorder{};
      ControllerEffect fx(recordingHost);
      std::vector<float> a(64), b(64);
      for (std::size_t i = 0; i < 64; ++i) {
        a[i] = 0.0625f + static_cast<float>(i) * 0x1p-12f; // a rising left channel
        b[i] = -0.0625f;
      }
      const std::vector<float> left = a, right = b;
      float *inputs[2] = {a.data(), b.data()};
      float *outputs[2] = {a.data(), b.data()};
      if (layout.crossed) {
        outputs[0] = b.data();
        outputs[1] = a.data();
      }
      if (adding) {
        fx.processAdding(inputs, outputs, 64);
      } else {
        fx.processOverwriting(inputs, outputs, 64);
      }
      const std::vector<float> &out0 = layout.crossed ? b : a;
      const std::vector<float> &out1 = layout.crossed ? a : b;
      for (std::size_t i = 0; i < 64; ++i) {
        CAPTURE(i);
        // Adding to a buffer that holds the other channel adds both channels.
        const float base0 = adding ? (layout.crossed ? right[i] : left[i]) : 0.0f;
        const float base1 = adding ? (layout.crossed ? left[i] : right[i]) : 0.0f;
        CHECK(out0[i] == base0 + left[i]);
        CHECK(out1[i] == base1 + right[i]);
      }
      // Sum = 64 × 0.125 + (0 + 1 + ... + 63) / 4096 = 8.4921875;
      // x = 889 × 8.4921875 / 64 = 117.96..., measured from the inputs.
      REQUIRE(recorder.sent.size() == 1);
      CHECK(recorder.sent[0].event.midiBytes[2] == 117);
    }
  }
}

TEST_CASE("text requests without a buffer write nothing and do not fail") {
  recorder = Recorder{};
  ControllerEffect fx(recordingHost);
  for (int32_t code : {kReqSetProgramName, kReqGetProgramName}) {
    CAPTURE(code);
    CHECK(fx.handleRequest(code, 0, 0, nullptr, 0.0f) == 0);
  }
  for (int32_t code : {kReqParamName, kReqParamLabel, kReqParamDisplay}) {
    for (int32_t index : {0, 1}) {
      CAPTURE(code);
      CAPTURE(index);
      CHECK(fx.handleRequest(code, index, 0, nullptr, 0.0f) == 0);
    }
  }
  // The identity texts answer "not given" when there is nowhere to write.
  for (int32_t code : {kReqEffectName, kReqVendorText, kReqProductText}) {
    CAPTURE(code);
    CHECK(fx.handleRequest(code, 0, 0, nullptr, 0.0f) == 0);
  }
  char name[32];
  fx.handleRequest(kReqGetProgramName, 0, 0, name, 0.0f);
  CHECK(std::string(name) == "Init 1");
  CHECK(recorder.requests.empty());
}
