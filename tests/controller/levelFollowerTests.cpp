// QERN's per-block arithmetic on its own: the block sum and its rounding, the
// pass-through of the samples (in place too), the level and the control-change
// decision.
#include "FloatValues.h"
#include "levelFollower.h"

#include <doctest/doctest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace controller;

namespace {

// Bit comparison distinguishes −0 and NaN payloads, which == cannot.
uint32_t bitsOf(float x) {
  uint32_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

} // namespace

TEST_CASE("addFrame: |L| + |R| in double, plus the sum, rounded to single precision each frame") {
  // 1 + 2^-24 + 2^-24: in double the frame adds 2^-23 to 1, which a float
  // holds; a float sum of the three would lose both halves.
  CHECK(addFrame(1.0f, 0x1p-24f, -0x1p-24f) == 1.0f + 0x1p-23f);
  // The result is rounded once: 2^-25 on 1 is lost.
  CHECK(addFrame(1.0f, 0x1p-25f, 0.0f) == 1.0f);
  // Magnitudes are taken, so the negative samples −0.25 and −0.5 add up to 0.75.
  CHECK(addFrame(0.0f, -0.25f, -0.5f) == 0.75f);
  CHECK(std::isnan(addFrame(0.0f, kNaN, 1.0f)));
  // kMax + kMax is finite in double but beyond float's range, so rounding to single precision
  // gives infinity.
  CHECK(addFrame(kMax, kMax, 0.0f) == kInf);
}

TEST_CASE("passBlock: the block sum, with the samples moved or added into the outputs") {
  // The NaN sits in frame 3, outside the 3-frame blocks below, so those sums stay finite.
  const std::vector<float> left = {0.5f, -0.25f, -0.0f, kNaN};
  const std::vector<float> right = {0.25f, 0.125f, 1.0f, 0.0f};
  SUBCASE("moved bit for bit") {
    std::vector<float> outLeft(4, 9.0f), outRight(4, 9.0f);
    const float sum =
        passBlock<false>(left.data(), right.data(), outLeft.data(), outRight.data(), 3);
    // −0.0 contributes nothing, so the sum is 2.125.
    CHECK(sum == 0.5f + 0.25f + 0.25f + 0.125f + 1.0f);
    for (int i = 0; i < 3; ++i) {
      CHECK(bitsOf(outLeft[i]) == bitsOf(left[i]));
      CHECK(bitsOf(outRight[i]) == bitsOf(right[i]));
    }
    CHECK(outLeft[3] == 9.0f); // nothing past the block
  }
  SUBCASE("added") {
    std::vector<float> outLeft(4, 1.0f), outRight(4, 2.0f);
    // Two frames: 1 + 0.5 = 1.5 and 1 − 0.25 = 0.75. Frames 2 and 3 keep their earlier values.
    passBlock<true>(left.data(), right.data(), outLeft.data(), outRight.data(), 2);
    CHECK(outLeft == std::vector<float>{1.5f, 0.75f, 1.0f, 1.0f});
    CHECK(outRight == std::vector<float>{2.25f, 2.125f, 2.0f, 2.0f});
  }
  SUBCASE("crossed in-place channels are measured from the input") {
    std::vector<float> a = {0.5f, 0.5f}, b = {0.25f, 0.25f};
    // The outputs are the inputs crossed. The swap comes out right only if both samples of a frame
    // are read before either is written; the 1.5 sum is taken from the original samples.
    const float sum = passBlock<false>(a.data(), b.data(), b.data(), a.data(), 2);
    CHECK(sum == 1.5f);
    CHECK(a == std::vector<float>{0.25f, 0.25f});
    CHECK(b == std::vector<float>{0.5f, 0.5f});
  }
  SUBCASE("no frame, no sample touched") {
    float out = 3.0f;
    // Null inputs are passed to show that zero or negative frame counts read no sample pointer.
    CHECK(passBlock<false>(nullptr, nullptr, &out, &out, 0) == 0.0f);
    CHECK(passBlock<true>(nullptr, nullptr, &out, &out, -5) == 0.0f);
    CHECK(out == 3.0f);
  }
}

TEST_CASE("blockLevel: x rounded to single precision, limited to 0..127 before conversion") {
  struct Case {
    const char *what;
    float gain;
    float sum;
    int32_t frames;
    int level;
  };
  // Zero and negative frame counts, even the most negative, give level 0 rather than a division
  // result.
  const Case cases[] = {
      {"worked example", 1.0f, 8.0f, 64, 111},
      {"half the gain", 0.5f, 8.0f, 64, 55},
      // x = 110.99999794 in double; its float is 111.0, and 111 it is.
      {"rounded before truncation", 1.0f, 112.37345123291016f, 900, 111},
      {"rounds up to 127.0, not clipped", 1.0f, 128.57142639160156f, 900, 127},
      {"exactly 127", 1.0f, 127.0f, 889, 127},
      {"just above 127", 1.0f, 127.00002f, 889, 127},
      {"below 1", 1.0f, 0.9999f, 889, 0},
      {"silence", 1.0f, 0.0f, 64, 0},
      {"gain 0", 0.0f, 8.0f, 64, 0},
      {"negative gain", -1.0f, 8.0f, 64, 0},
      {"huge gain: x far beyond the float range", kMax, kMax, 1, 127},
      {"huge negative gain", -kMax, kMax, 1, 0},
      {"infinite gain", kInf, 8.0f, 64, 127},
      {"infinite gain on silence (not a number)", kInf, 0.0f, 64, 0},
      {"infinite sum", 1.0f, kInf, 64, 127},
      {"infinite sum with gain 0 (not a number)", 0.0f, kInf, 64, 0},
      {"not-a-number gain", kNaN, 8.0f, 64, 0},
      {"not-a-number sum", 1.0f, kNaN, 64, 0},
      {"no frames", 1.0f, 8.0f, 0, 0},
      {"negative frames", 1.0f, 8.0f, -64, 0},
      {"most negative frame count", 1.0f, 8.0f, std::numeric_limits<int32_t>::min(), 0},
      {"a tiny level", 1.0f, 1e-30f, std::numeric_limits<int32_t>::max(), 0},
  };
  for (const Case &c : cases) {
    CAPTURE(c.what);
    CHECK(static_cast<int>(blockLevel(c.gain, c.sum, c.frames)) == c.level);
  }
}

TEST_CASE("the control-change decision: only a changed level, at the block's last frame") {
  // A message is due exactly when the new level differs from the previous one, in either
  // direction.
  CHECK(sendsControlChange(111, 0));
  CHECK(sendsControlChange(0, 111));
  CHECK_FALSE(sendsControlChange(111, 111));
  CHECK_FALSE(sendsControlChange(0, 0));
  struct Case {
    int32_t frames;
    int32_t offset;
  };
  // The offset is frames − 1, clamped to 0 for an empty or negative block.
  for (const Case c : {Case{64, 63}, Case{1, 0}, Case{0, 0}, Case{-8, 0}}) {
    CAPTURE(c.frames);
    CHECK(controlChangeOffset(c.frames) == c.offset);
  }
}
