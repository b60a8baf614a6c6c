// TRIM's processing as plain functions: the two channel factors from the
// parameters, and one pass over the block. Real-time code: no allocation, no
// locks, no exceptions, no system calls.
#pragma once

#include <cstdint>

namespace trim {

// A host value limited to 0..1; not a number counts as 0.
inline float unitValue(float value) { return !(value > 0.0f) ? 0.0f : value > 1.0f ? 1.0f : value; }

struct ChannelGains {
  float left;
  float right;
};

// Level 0..1 is the factor 0..2 (silence to +6 dB, 0 dB in the middle).
// Balance 0.5 leaves both sides; below it the right side is turned down,
// above it the left, down to silence at 0 and 1.
inline ChannelGains channelGains(float level, float balance) {
  const float factor = unitValue(level) * 2.0f;
  const float b = unitValue(balance);
  const float left = b <= 0.5f ? 1.0f : (1.0f - b) * 2.0f;
  const float right = b >= 0.5f ? 1.0f : b * 2.0f;
  return {factor * left, factor * right};
}

// Each channel times its factor, moved into the outputs (Adding: added to
// them). Both inputs of a frame are read before its outputs are written, so
// the host may pass the same buffers, even crossed.
template <bool Adding>
inline void trimBlock(float *const *inputs, float *const *outputs, ChannelGains gains,
                      int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    const float l = inputs[0][i] * gains.left;
    const float r = inputs[1][i] * gains.right;
    if constexpr (Adding) {
      outputs[0][i] += l;
      outputs[1][i] += r;
    } else {
      outputs[0][i] = l;
      outputs[1][i] = r;
    }
  }
}

} // namespace trim
