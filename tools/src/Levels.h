// Peaks of blocks of samples, computed on the bits: the absolute value of a
// float is its bit pattern without the sign bit, and those patterns order
// as unsigned integers the way the values do (not-a-number above infinity),
// so the loops are plain integer maxima that the compiler vectorizes.
#pragma once

#include <cstdint>
#include <cstring>

namespace plughost {

constexpr uint32_t kFullScaleBits = 0x3F800000u; // 1.0f

// The largest absolute sample's bits.
inline uint32_t peakBits(const float *samples, int32_t n) {
  uint32_t peak = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    bits &= 0x7FFFFFFFu;
    peak = bits > peak ? bits : peak;
  }
  return peak;
}

// The same, and the count of samples beyond full scale.
inline uint32_t peakBits(const float *samples, int32_t n, int64_t &beyondFullScale) {
  uint32_t peak = 0;
  int32_t beyond = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    bits &= 0x7FFFFFFFu;
    peak = bits > peak ? bits : peak;
    beyond += bits > kFullScaleBits ? 1 : 0;
  }
  beyondFullScale += beyond;
  return peak;
}

inline float fromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

} // namespace plughost
