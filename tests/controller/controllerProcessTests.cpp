// ControllerEffect's processing as sequences of blocks: the pass-through, the
// block level and the control-change message the host receives.
#include "ControllerEffect.h"
#include "FloatValues.h"
#include "RecordingHost.h"

#include <doctest/doctest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace fw;
using controller::ControllerEffect;

namespace {

// Copies the float's bit pattern out, so comparisons can tell −0 from +0 and one NaN payload from
// another, which == on floats cannot.
uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Chooses which of the effect's two process entries the helpers call; most tests loop over both.
enum class Mode { Overwriting, Adding };

// One effect on the recording host, with two input and two output channels.
struct Qern {
  // Bound to the shared recordingHost, so every message this effect sends lands in the global
  // recorder rather than in the fixture.
  ControllerEffect fx{recordingHost};
  // Kept as members so a test can change single samples between play and playAsIs and replay the
  // same block.
  std::vector<float> in[2];
  std::vector<float> out[2];

  // Members are initialised before this body runs, so the reset also clears anything recorded
  // while fx was built. sendEventsAnswer is what the recording host returns for each send-events
  // request: 1 by default, 0 or 2 to refuse.
  explicit Qern(IntPtr sendEventsAnswer = 1) {
    recorder = Recorder{};
    recorder.sendEventsAnswer = sendEventsAnswer;
  }

  // Plays one block with every input sample set to `sample`.
  void play(int32_t frames, float sample, Mode mode = Mode::Overwriting) {
    // A negative count leaves the buffers empty instead of converting to a huge size_t (−8 would
    // wrap). The effect still receives the signed count unchanged.
    const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    for (int c = 0; c < 2; ++c) {
      in[c].assign(n, sample);
      // Outputs start at 0, so in Adding mode the block's result is just the input.
      out[c].assign(n, 0.0f);
    }
    playAsIs(frames, mode);
  }

  void playAsIs(int32_t frames, Mode mode = Mode::Overwriting) {
    // Pointers are taken on every call because assign or resize may have moved the vectors'
    // storage.
    float *inputs[2] = {in[0].data(), in[1].data()};
    float *outputs[2] = {out[0].data(), out[1].data()};
    if (mode == Mode::Overwriting) {
      fx.processOverwriting(inputs, outputs, frames);
    } else {
      fx.processAdding(inputs, outputs, frames);
    }
  }
};

// The midi bytes of message n.
std::vector<int> bytesOf(std::size_t n) {
  // at() throws when fewer than n + 1 messages were recorded, so a missing message fails the test
  // instead of reading past the end. The four bytes are status, controller number, value and a
  // trailing 0.
  const unsigned char *b = recorder.sent.at(n).event.midiBytes;
  return {b[0], b[1], b[2], b[3]};
}

int32_t offsetOf(std::size_t n) { return recorder.sent.at(n).event.frameOffset; }

} // namespace

// Both channels hold `sample` for 64 frames, so the block sum is 64 × 2 × sample: 8 for 0.0625.
// The level is gain × 889 × sum / 64, truncated and limited to 127.
TEST_CASE("worked examples: level, bytes and the frame offset at the block's last frame") {
  struct Case {
    float sample;
    float gain;
    int level;
  };
  const Case cases[] = {
      {0.0625f, 1.0f, 111}, // sum 8, x = 889 × 8 / 64 = 111.125
      {0.0625f, 0.5f, 55},  // x = 55.5625
      {0.125f, 1.0f, 127},  // x = 222.25, clipped
  };
  for (Mode mode : {Mode::Overwriting, Mode::Adding}) {
    for (const Case &c : cases) {
      CAPTURE(static_cast<int>(mode));
      CAPTURE(c.sample);
      CAPTURE(c.gain);
      Qern q;
      // Parameter 1 is the gain that multiplies x.
      q.fx.setParamValue(1, c.gain);
      q.play(64, c.sample, mode);
      // REQUIRE stops the case here, so bytesOf(0) is never reached when no message went out.
      REQUIRE(recorder.sent.size() == 1);
      CHECK(recorder.count(kHostSendEvents) == 1);
      CHECK(bytesOf(0) == std::vector<int>{0xB0, 74, c.level, 0});
      CHECK(offsetOf(0) == 63);
      // The effect keeps the level it last computed; later blocks are compared against it.
      CHECK(q.fx.previousLevel() == c.level);
    }
  }
}

TEST_CASE("the message: exact event bytes and list fields") {
  Qern q;
  q.play(64, 0.0625f);
  REQUIRE(recorder.sent.size() == 1);
  // A byte image of the whole 32-byte event, integer fields low byte first. 0x4A is 74 and 0x6F is
  // 111.
  const unsigned char expected[32] = {
      1,    0,    0,    0,                         // eventType: MIDI
      24,   0,    0,    0,                         // recordBytes
      63,   0,    0,    0,                         // frameOffset: the last frame of 64
      0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, // reserved
      0xB0, 0x4A, 0x6F, 0,                         // control change 74, level 111
      0,    0,    0,    0,                         // reserved
  };
  CHECK(std::memcmp(recorder.sent[0].eventBytes, expected, sizeof expected) == 0);
  const EventList &list = recorder.sent[0].list;
  CHECK(list.eventCount == 1);
  CHECK(list.reserved == 0);
  CHECK(list.events[0] != nullptr);
  // The list carries exactly one event pointer, and the slot after it is null.
  CHECK(list.events[1] == nullptr);
}

TEST_CASE("a block sequence: silence, equal levels, an empty block, a NaN sample") {
  Qern q;
  q.play(64, 0.0f); // level 0 after construction: nothing to say
  // No request of any kind is recorded, not merely no sent message.
  CHECK(recorder.requests.empty());
  CHECK(q.fx.previousLevel() == 0);

  q.play(64, 0.0625f);
  q.play(64, 0.0625f); // the same level again: no second message
  REQUIRE(recorder.sent.size() == 1);
  CHECK(bytesOf(0) == std::vector<int>{0xB0, 74, 111, 0});

  // The level drops from 111 to 0, so a message goes out even though the block has no frames. Its
  // offset is clamped to 0 rather than −1.
  q.play(0, 0.0625f); // no frames: 0 / 0 counts as level 0
  REQUIRE(recorder.sent.size() == 2);
  CHECK(bytesOf(1) == std::vector<int>{0xB0, 74, 0, 0});
  CHECK(offsetOf(1) == 0);

  q.play(1, 0.0625f); // one frame: x = 889 × 0.125 = 111.125, at frame 0
  REQUIRE(recorder.sent.size() == 3);
  CHECK(bytesOf(2) == std::vector<int>{0xB0, 74, 111, 0});
  CHECK(offsetOf(2) == 0);

  q.play(64, 0.0625f);
  // Frame 17 of the right channel is replaced after play filled the buffers. playAsIs then reuses
  // them, so the sum becomes NaN and the level falls from 111 to 0.
  q.in[1][17] = kNaN;
  q.playAsIs(64); // a not-a-number sample makes the block's level 0
  REQUIRE(recorder.sent.size() == 4);
  CHECK(bytesOf(3) == std::vector<int>{0xB0, 74, 0, 0});
  CHECK(offsetOf(3) == 63);

  // 4096 × 2 × 0.0625 = 512, and 889 × 512 / 4096 = 111.125, so the level is 111 again. It differs
  // from the 0 before, so a message goes out at frame 4095.
  q.play(4096, 0.0625f);
  REQUIRE(recorder.sent.size() == 5);
  CHECK(offsetOf(4) == 4095);
  CHECK(recorder.requests.size() == recorder.sent.size()); // nothing but the messages
}

TEST_CASE("a negative frame count touches no sample and gives level 0") {
  for (Mode mode : {Mode::Overwriting, Mode::Adding}) {
    Qern q;
    q.play(64, 0.0625f, mode);
    // After play, in still holds 64 samples; the outputs hold 8 marker values that must survive
    // the −8 call untouched.
    q.out[0].assign(8, 5.0f);
    q.out[1].assign(8, 5.0f);
    q.playAsIs(-8, mode);
    CHECK(q.out[0] == std::vector<float>(8, 5.0f));
    CHECK(q.out[1] == std::vector<float>(8, 5.0f));
    REQUIRE(recorder.sent.size() == 2);
    CHECK(bytesOf(1) == std::vector<int>{0xB0, 74, 0, 0});
    // The level goes from 111 to 0, so there is a message, placed at offset 0.
    CHECK(offsetOf(1) == 0);
  }
}

TEST_CASE("infinite input: level 127 with a gain, 0 with a gain of 0") {
  Qern q;
  // Levels 111 and then 0 come first, so each later outcome differs from its predecessor and
  // produces a message.
  q.play(64, 0.0625f);
  q.play(64, 0.0f);
  // One infinite sample makes the sum infinite; with gain 1 the level clips to 127.
  q.in[0][3] = kInf;
  q.playAsIs(64);
  REQUIRE(recorder.sent.size() == 3);
  CHECK(bytesOf(2)[2] == 127);

  q.fx.setParamValue(1, 0.0f); // 0 × inf is not a number
  q.playAsIs(64);
  REQUIRE(recorder.sent.size() == 4);
  CHECK(bytesOf(3)[2] == 0);
  // Magnitudes are summed, so −inf also gives an infinite sum. With gain 1 the level is 127 again,
  // differing from the previous 0.
  q.in[0][3] = -kInf;
  q.fx.setParamValue(1, 1.0f);
  q.playAsIs(64);
  REQUIRE(recorder.sent.size() == 5);
  CHECK(bytesOf(4)[2] == 127);
}

TEST_CASE("gains outside 0..1 keep the level inside 0..127") {
  struct Case {
    float gain;
    int level;
  };
  const Case cases[] = {{-0.5f, 0}, {-kInf, 0}, {kNaN, 0}, {50.0f, 127}, {kInf, 127}};
  for (const Case &c : cases) {
    CAPTURE(c.gain);
    Qern q;
    q.play(64, 0.0625f); // level 111 first, so that every outcome is a message
    q.fx.setParamValue(1, c.gain);
    q.play(64, 0.0625f);
    REQUIRE(recorder.sent.size() == 2);
    CHECK(bytesOf(1)[2] == c.level);
  }
}

TEST_CASE("the block sum is rounded to single precision after every frame") {
  // 128 in the first frame, then 2^-17 per frame: each is half a unit of the
  // float 128 and rounds away (to even), so the float sum stays 128. Summed in
  // double, or in another order, the small parts add up to about 0.031 and the
  // level becomes 27 instead of 26.
  Qern q;
  const int32_t frames = 4096;
  // 2^−18 in each channel adds 2^−17 per frame.
  q.play(frames, std::ldexp(1.0f, -18));
  // The first frame's magnitudes add to 128, the value the comment above starts from.
  q.in[0][0] = 64.0f;
  q.in[1][0] = -64.0f;
  const float gain = 0.97185f;
  q.fx.setParamValue(1, gain);
  const double exact = 128.0 + (frames - 1) * std::ldexp(1.0, -17);
  // These two REQUIREs prove the inputs really separate the two ways of summing: the exact sum
  // gives 27 and the float sum gives 26.
  REQUIRE(static_cast<int>(static_cast<float>(gain * 889.0 * exact / frames)) == 27);
  REQUIRE(static_cast<int>(static_cast<float>(gain * 889.0 * 128.0 / frames)) == 26);
  for (Mode mode : {Mode::Overwriting, Mode::Adding}) {
    q.playAsIs(frames, mode);
    // The level depends only on the input, so Adding mode's growing outputs do not change it. The
    // second pass repeats 26.
    CHECK(q.fx.previousLevel() == 26);
  }
}

TEST_CASE("processOverwriting copies every sample bit for bit") {
  const uint32_t patterns[] = {
      0x00000000, 0x80000000,             // zero, negative zero
      0x7FC00000, 0xFFC00000, 0x7FC12345, // quiet NaNs, with sign and payload
      0x7F800001, 0xFF800001, 0x7FA00000, // signalling NaNs
      0x7F800000, 0xFF800000,             // infinities
      0x00000001, 0x807FFFFF, 0x00400000, // denormals
      0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, // smallest normal, largest finite
      0x3F800000, 0xBE000000,             // 1.0, -0.125
  };
  const std::size_t n = sizeof patterns / sizeof patterns[0];
  Qern q;
  for (int c = 0; c < 2; ++c) {
    q.in[c].resize(n);
    // 99 marks any output sample the effect leaves unwritten.
    q.out[c].assign(n, 99.0f);
    for (std::size_t i = 0; i < n; ++i) {
      // The right channel gets the patterns in reverse order, so no position holds the same bits
      // in both channels.
      const uint32_t bits = c == 0 ? patterns[i] : patterns[n - 1 - i];
      std::memcpy(&q.in[c][i], &bits, sizeof bits);
    }
  }
  q.playAsIs(static_cast<int32_t>(n));
  for (int c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      CAPTURE(c);
      CAPTURE(i);
      uint32_t inBits, outBits;
      std::memcpy(&inBits, &q.in[c][i], sizeof inBits);
      std::memcpy(&outBits, &q.out[c][i], sizeof outBits);
      CHECK(outBits == inBits);
    }
  }
  // NaN inputs give level 0, the value held since construction, so nothing is sent.
  CHECK(q.fx.previousLevel() == 0); // NaN samples in the block
}

TEST_CASE("processAdding adds the input to what the outputs hold") {
  Qern q;
  const float inputs[] = {0.5f, -0.25f, 1e-30f, 3.0f, -0.0f, 1e8f};
  const float before[] = {1.0f, 1.0f, 1.0f, -3.0f, 0.0f, 1.0f};
  const std::size_t n = sizeof inputs / sizeof inputs[0];
  for (int c = 0; c < 2; ++c) {
    q.in[c].assign(inputs, inputs + n);
    q.out[c].assign(before, before + n);
  }
  // One differing right-channel sample keeps the two channels' results apart.
  q.in[1][0] = 2.0f;
  q.playAsIs(static_cast<int32_t>(n), Mode::Adding);
  q.playAsIs(static_cast<int32_t>(n), Mode::Adding); // adds again
  for (int c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      CAPTURE(c);
      CAPTURE(i);
      // The expected value repeats the effect's float additions in the same order, before + in and
      // then + in once more. For example, 1.0 + 0.5 gives 1.5, then 2.0.
      const float once = before[i] + q.in[c][i];
      CHECK(bitsOf(q.out[c][i]) == bitsOf(once + q.in[c][i]));
    }
  }
}

TEST_CASE("in-place buffers: the level is measured from the input") {
  for (Mode mode : {Mode::Overwriting, Mode::Adding}) {
    CAPTURE(static_cast<int>(mode));
    Qern q;
    std::vector<float> left(64, 0.0625f), right(64, 0.0625f);
    float *channels[2] = {left.data(), right.data()};
    if (mode == Mode::Overwriting) {
      q.fx.processOverwriting(channels, channels, 64);
    } else {
      q.fx.processAdding(channels, channels, 64);
    }
    // In place, Adding doubles each sample to 0.125. The level must still be 111, from the 0.0625
    // input (sum 8); the doubled samples would clip it to 127.
    const float expected = mode == Mode::Overwriting ? 0.0625f : 0.125f;
    CHECK(left == std::vector<float>(64, expected));
    CHECK(right == std::vector<float>(64, expected));
    REQUIRE(recorder.sent.size() == 1);
    CHECK(bytesOf(0) == std::vector<int>{0xB0, 74, 111, 0});
  }
}

TEST_CASE("a host that refuses the events: the level is kept, nothing is offered again") {
  // Any answer other than 1 is treated as a refusal here: both 0 and 2 are tried.
  for (IntPtr refusal : {IntPtr{0}, IntPtr{2}}) {
    CAPTURE(refusal);
    Qern q(refusal);
    q.play(64, 0.0625f);
    // The level is stored even though the host refused it, so the same level is not offered again
    // on the next block.
    CHECK(q.fx.previousLevel() == 111);
    q.play(64, 0.0625f);
    CHECK(recorder.count(kHostSendEvents) == 1);
    // A higher level (0.125 per sample, x = 222.25 → 127) is offered once more.
    q.play(64, 0.125f);
    CHECK(recorder.count(kHostSendEvents) == 2);
    CHECK(q.fx.previousLevel() == 127);
  }

  ControllerEffect withoutHost(nullptr);
  std::vector<float> buffer(64, 0.0625f);
  // Both channel pointers share one buffer, so the sum is 64 × 2 × 0.0625 = 8, giving level 111
  // even with no host to send to.
  float *channels[2] = {buffer.data(), buffer.data()};
  withoutHost.processOverwriting(channels, channels, 64);
  CHECK(withoutHost.previousLevel() == 111);
}

TEST_CASE("a new controller number sends nothing by itself and goes out with the next change") {
  Qern q;
  q.play(64, 0.0625f);
  REQUIRE(recorder.sent.size() == 1);
  CHECK(bytesOf(0)[1] == 74);

  // A normalised value of 1.5/127 selects controller 1, as the REQUIRE confirms.
  q.fx.setParamValue(0, 1.5f / 127.0f);
  REQUIRE(q.fx.currentControllerNumber() == 1);
  q.play(64, 0.0625f);
  q.fx.handleRequest(kReqSuspendResume, 0, 0, nullptr, 0.0f);
  q.fx.handleRequest(kReqSetProgram, 0, 2, nullptr, 0.0f); // program 2: controller 74 again
  q.fx.handleRequest(kReqSetProgram, 0, 0, nullptr, 0.0f); // back to controller 1
  q.play(64, 0.0625f);
  // Neither the new controller number, nor a suspend/resume request, nor program changes produce a
  // message while the level stays 111.
  CHECK(recorder.sent.size() == 1);

  q.fx.setParamValue(1, 0.5f);
  q.play(64, 0.0625f);
  REQUIRE(recorder.sent.size() == 2);
  // Gain 0.5 gives x = 55.5625, so level 55, sent with controller 1.
  CHECK(bytesOf(1) == std::vector<int>{0xB0, 1, 55, 0});
}

TEST_CASE("the block level at the edges of its steps, for every block size up to 4096") {
  // x = gain × 889 × sum ÷ frames in double, rounded to float, truncated;
  // sums placed on and beside the points where the level steps up.
  auto reference = [](float gain, float sum, int32_t frames) {
    const auto x = static_cast<float>(static_cast<double>(gain) * 889.0 * static_cast<double>(sum) /
                                      static_cast<double>(frames));
    // !(x > 0) also catches NaN, which fails every comparison.
    return !(x > 0.0f) ? 0 : x > 127.0f ? 127 : static_cast<int>(x);
  };
  int mismatches = 0;
  for (int32_t frames = 1; frames <= 4096; ++frames) {
    for (int step : {1, 55, 111, 127}) {
      for (float gain : {1.0f, 0.37f}) {
        // The sum at which x would equal `step` exactly. The sums one float below it, at it and
        // one float above it test both sides of the step.
        const auto onStep = static_cast<float>(frames * step / (889.0 * gain));
        for (float sum : {std::nextafter(onStep, 0.0f), onStep, std::nextafter(onStep, 1e9f)}) {
          // The CHECK runs only on a mismatch. This keeps 4096 × 4 × 2 × 3 = 98304 comparisons
          // from each recording an assertion.
          if (controller::blockLevel(gain, sum, frames) != reference(gain, sum, frames)) {
            ++mismatches;
            CAPTURE(frames);
            CAPTURE(sum);
            CHECK(controller::blockLevel(gain, sum, frames) == reference(gain, sum, frames));
          }
        }
      }
    }
  }
  CHECK(mismatches == 0);
}
