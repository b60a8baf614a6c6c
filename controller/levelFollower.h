// QERN's per-block arithmetic as plain functions of their inputs: the block
// sum over both channels (with the pass-through of the samples), the block's
// level and the control-change decision. ControllerEffect's processing
// operations call them once per block with its members. They are inline, so
// that a short block pays no call for them.
// Real-time code: no allocation, no locks, no exceptions, no system calls.
#pragma once

#include <cmath>
#include <cstdint>

namespace controller {

// Adds one frame to the block sum: |L| + |R| widened to double, plus the sum,
// rounded back to single precision. The rounding after every frame is part of
// the result, so the chain must stay in order (no reassociation, no vectors).
inline float addFrame(float sum, float left, float right) {
  return static_cast<float>(
      (std::fabs(static_cast<double>(left)) + std::fabs(static_cast<double>(right))) +
      static_cast<double>(sum));
}

// One pass over the block: each frame added to the block sum and moved into
// the outputs (Adding: added to them). Each frame's input samples are read
// before its outputs are written, so in-place buffers (even crossed channels)
// are measured from the input. Answers the block sum; no branch per frame.
template <bool Adding>
inline float passBlock(const float *left, const float *right, float *outLeft, float *outRight,
                       int32_t frames) {
  float sum = 0.0f;
  for (int32_t i = 0; i < frames; ++i) {
    const float l = left[i];
    const float r = right[i];
    sum = addFrame(sum, l, r);
    if constexpr (Adding) {
      outLeft[i] += l;
      outRight[i] += r;
    } else {
      // A plain move: SSE loads and stores never change a bit, signalling NaNs
      // included (32-bit builds use SSE, not x87, for exactly this reason).
      outLeft[i] = l;
      outRight[i] = r;
    }
  }
  return sum;
}

// 2^-k for k = 0..31, each exact in double precision.
struct PowerOfTwoReciprocals {
  double values[32];
  constexpr PowerOfTwoReciprocals() : values() {
    double r = 1.0;
    for (double &v : values) {
      v = r;
      r *= 0.5;
    }
  }
};
inline constexpr PowerOfTwoReciprocals kPowerOfTwoReciprocals;

// total ÷ frames (frames > 0) in double precision. A block of 2^k frames, the
// usual case, multiplies by the exact 2^-k instead: both round the same exact
// quotient once, so the result is identical bit for bit, without the
// division's latency at the end of every block.
inline double perFrame(double total, int32_t frames) {
  const auto n = static_cast<uint32_t>(frames);
  if ((n & (n - 1)) == 0) {
    return total * kPowerOfTwoReciprocals.values[__builtin_ctz(n)];
  }
  return total / static_cast<double>(frames);
}

// The level of one block: 127 × (7 × gain) × mean(|L| + |R|), limited to
// 0..127 before it is converted (a not-a-number counts as 0).
inline uint8_t blockLevel(float gainValue, float sum, int32_t frames) {
  if (frames <= 0) {
    return 0;
  }
  const double x =
      perFrame(static_cast<double>(gainValue) * 889.0 * static_cast<double>(sum), frames);
  // Limited before any conversion: a huge gain would leave the float range,
  // and a level above 127 or below 0 fits no MIDI data byte.
  if (!(x > 0.0)) { // silence, a negative gain, or not a number (0 × inf, a NaN sample)
    return 0;
  }
  if (x > 127.0) {
    return 127;
  }
  // Rounded to single precision first, then truncated: 110.9999999 becomes 111.
  return static_cast<uint8_t>(static_cast<float>(x));
}

// A block sends a control change only when its level differs from the last
// block's.
inline bool sendsControlChange(uint8_t level, uint8_t lastLevel) { return level != lastLevel; }

// The frame a block's control change is sent at: the block's last frame, as
// hosts read an event's offset as a frame inside the current block
// (0 .. frames - 1); 0 for an empty block.
inline int32_t controlChangeOffset(int32_t frames) { return frames > 0 ? frames - 1 : 0; }

} // namespace controller
