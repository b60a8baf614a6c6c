// Peaks of blocks of samples, computed on the bits: the absolute value of a
// float is its bit pattern without the sign bit, and those patterns order
// as unsigned integers the way the values do (infinity and not-a-number
// above every finite value), so the loops are plain integer maxima that the
// compiler vectorizes. Levels are measured over the finite samples; the
// others are counted apart.
#pragma once

#include <cstdint>
#include <cstring>

namespace plughost {

constexpr uint32_t kFullScaleBits = 0x3F800000u; // 1.0f

constexpr uint32_t kInfinityBits = 0x7F800000u; // and above: not finite

// The largest finite absolute sample's bits; samples that are not finite
// are added to `nonFinite`.
inline uint32_t peakBits(const float *samples, int32_t n, int64_t &nonFinite) {
  uint32_t peak = 0;
  int32_t others = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    bits &= 0x7FFFFFFFu;
    const uint32_t finite = bits < kInfinityBits ? bits : 0u;
    peak = finite > peak ? finite : peak;
    others += bits >= kInfinityBits ? 1 : 0;
  }
  nonFinite += others;
  return peak;
}

// The same, and the count of finite samples beyond full scale.
inline uint32_t peakBits(const float *samples, int32_t n, int64_t &beyondFullScale,
                         int64_t &nonFinite) {
  uint32_t peak = 0;
  int32_t beyond = 0, others = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    bits &= 0x7FFFFFFFu;
    const uint32_t finite = bits < kInfinityBits ? bits : 0u;
    peak = finite > peak ? finite : peak;
    beyond += finite > kFullScaleBits ? 1 : 0;
    others += bits >= kInfinityBits ? 1 : 0;
  }
  beyondFullScale += beyond;
  nonFinite += others;
  return peak;
}

inline float fromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

} // namespace plughost
