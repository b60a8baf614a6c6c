/*
 * Turns the --tail option into a TailRequest and counts, block by block, how much tail is left to
 * write. parseTail accepts "auto", which is capped at kMaxTailSeconds, or a fixed number of
 * seconds. TailWatch turns seconds into frames once, at construction. A render asks nextFrames for
 * each block's size, writes that many frames, then passes them to observe, until nextFrames
 * returns 0.
 */
#include "render/Tail.h"

#include "files/FileNames.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace plughost {

bool parseTail(const std::string &text, TailRequest &tail, std::string &error) {
  // Trimmed and lowercased, so " Auto " also selects the automatic tail.
  const std::string t = toLower(trimmed(text));
  if (t == "auto") {
    tail.automatic = true;
    tail.seconds = kMaxTailSeconds;
    return true;
  }
  char *end = nullptr;
  errno = 0;
  // strtod must consume the whole text, so "2s" fails because end stops at 's'.
  const double v = t.empty() ? 0.0 : std::strtod(t.c_str(), &end);
  if (t.empty() || end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(v) ||
      v < 0.0 || v > 3600.0) {
    error = "--tail must be a number of seconds from 0 to 3600, or auto";
    return false;
  }
  tail.automatic = false;
  tail.seconds = v;
  return true;
}

TailWatch::TailWatch(bool automatic, double seconds, double sampleRate)
    : automatic_(automatic), limit_(static_cast<int64_t>(std::llround(seconds * sampleRate))),
      quietNeeded_(static_cast<int64_t>(std::llround(kTailQuietSeconds * sampleRate))) {}

int64_t TailWatch::nextFrames(int64_t block) const {
  if (done_ >= limit_ || (automatic_ && quiet_ >= quietNeeded_)) {
    return 0;
  }
  // The last block is clipped so the tail ends exactly at limit_.
  return std::min(block, limit_ - done_);
}

void TailWatch::observe(const float *const *outputs, int outputCount, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    bool loud = false;
    for (int c = 0; c < outputCount && !loud; ++c) {
      // Written as "not below" so that a NaN sample counts as loud and resets the quiet run.
      loud = !(std::fabs(outputs[c][i]) < kTailThreshold);
    }
    // Counts consecutive frames with every channel quiet, and the count carries across blocks.
    quiet_ = loud ? 0 : quiet_ + 1;
  }
  done_ += frames;
}

} // namespace plughost
