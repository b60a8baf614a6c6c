// Which of an eight-output block's outputs played it: the one that holds the
// input times the block's level, while the seven others hold +0.0.
#pragma once

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

// `active` (1..8) and `level` say what is expected; with `active` 0 the
// output that is not silent is looked for and the level taken from its first
// frame. Answers the output number, or 0 when the block is not like that,
// with the first sample that differs described in `why`.
inline int playedOutput(const float *in, const float *const *out, int32_t frames, int active = 0,
                        float level = 0.0f, std::string *why = nullptr) {
  auto silent = [&](int o) {
    for (int32_t i = 0; i < frames; ++i) {
      if (out[o][i] != 0.0f || std::signbit(out[o][i])) {
        return false;
      }
    }
    return true;
  };
  if (active == 0) {
    for (int o = 0; o < 8; ++o) {
      if (!silent(o)) {
        if (active != 0) {
          return 0; // a second output carries signal
        }
        active = o + 1;
        level = out[o][0] / in[0];
      }
    }
    if (active == 0) {
      return 0;
    }
  }
  for (int o = 0; o < 8; ++o) {
    for (int32_t i = 0; i < frames; ++i) {
      const float expected = o == active - 1 ? in[i] * level : 0.0f;
      if (out[o][i] != expected || std::signbit(out[o][i]) != std::signbit(expected)) {
        if (why != nullptr) {
          std::ostringstream text;
          text << "output " << o + 1 << " frame " << i << " holds " << out[o][i] << ", expected "
               << expected;
          *why = text.str();
        }
        return 0;
      }
    }
  }
  return active;
}
