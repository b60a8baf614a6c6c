/*
 * Fills guard regions with known values before a plug-in call and scans them afterwards to measure
 * how far a write strayed. Text requests use one byte buffer per thread, laid out as leading
 * guard, field, then trailing guard. Audio channels sit one after another in a single float array,
 * each with guard samples before and after. Guard samples are compared by bit pattern, and damaged
 * refills the guards of a channel it reports, so the same buffers serve the next call.
 */
#include "host/Guarded.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// The guard sample is a not-a-number, which never compares equal as a float, so guards are checked
// by their bits.
uint32_t bitsOf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

float guardSample() {
  float x;
  std::memcpy(&x, &kGuardSampleBits, sizeof x);
  return x;
}

} // namespace

TextAnswer readText(PluginInstance &instance, int32_t code, int32_t index, std::size_t field,
                    const std::string &given) {
  // Clamped to 1..kTextField so that field - 1 below cannot wrap and the per-thread buffer, sized
  // for kTextField, always holds the layout; a field of 0 becomes 1.
  field = std::min(std::max<std::size_t>(field, 1), kTextField);
  // One buffer per thread, made once: hosts read thousands of texts in a
  // row (every parameter's name, label and display).
  thread_local std::vector<unsigned char> buffer(kTextGuardBefore + kTextField + kTextGuardAfter);
  unsigned char *const bytes = buffer.data();
  const std::size_t size = kTextGuardBefore + field + kTextGuardAfter;
  // The trailing guard starts right after the requested field, so a smaller field moves guard
  // bytes to where a longer one would have its text.
  std::fill_n(bytes, size, kTextGuardByte);
  char *area = reinterpret_cast<char *>(bytes + kTextGuardBefore);
  std::memset(area, 0, field);
  // At most field - 1 bytes are copied, so the field always starts with a zero at its end.
  std::memcpy(area, given.data(), std::min(given.size(), field - 1));
  TextAnswer answer;
  answer.result = instance.dispatch(code, index, 0, area);
  // The first changed byte from the start is the farthest before the field: a change at i = 60
  // gives wroteBefore 4.
  for (std::size_t i = 0; i < kTextGuardBefore; ++i) {
    if (bytes[i] != kTextGuardByte) {
      answer.wroteBefore = kTextGuardBefore - i;
      break;
    }
  }
  // Scans backwards from the buffer's end so the farthest change is found first; with field 256, a
  // change in the first byte past the field (i = 320) gives wroteTo 257.
  for (std::size_t i = size; i-- > kTextGuardBefore + field;) {
    if (bytes[i] != kTextGuardByte) {
      answer.wroteTo = i - kTextGuardBefore + 1;
      break;
    }
  }
  // strnlen stops at the field's end, so an answer without a zero is not read on into the guard;
  // the text is still cut to field - 1 bytes.
  const std::size_t length = strnlen(area, field);
  answer.terminated = length < field;
  answer.text.assign(area, std::min(length, field - 1));
  return answer;
}

void fillGuard(float *samples, int count) { std::fill_n(samples, count, guardSample()); }

// A change in the last guard sample, right before the block (i = 63), gives 1.
int damageBefore(const float *guard) {
  for (int i = 0; i < kGuardSamples; ++i) {
    if (bitsOf(guard[i]) != kGuardSampleBits) {
      return kGuardSamples - i;
    }
  }
  return 0;
}

// A change in the first sample after the block (i = 0) gives 1.
int damageAfter(const float *guard, int count) {
  for (int i = count; i-- > 0;) {
    if (bitsOf(guard[i]) != kGuardSampleBits) {
      return i + 1;
    }
  }
  return 0;
}

// Each channel takes frames plus two guards; the one extra float lets data_.back() exist when
// there are no channels. Negative counts and frames become 0.
GuardedChannels::GuardedChannels(int count, int frames)
    : count_(std::max(count, 0)), frames_(std::max(frames, 0)),
      data_(static_cast<std::size_t>(count_) *
                    static_cast<std::size_t>(frames_ + 2 * kGuardSamples) +
                1,
            0.0f),
      pointers_(static_cast<std::size_t>(std::max(count_, 1)), nullptr) {
  const std::size_t stride = static_cast<std::size_t>(frames_ + 2 * kGuardSamples);
  for (int c = 0; c < count_; ++c) {
    float *samples = &data_[static_cast<std::size_t>(c) * stride + kGuardSamples];
    pointers_[static_cast<std::size_t>(c)] = samples;
    fillGuard(samples - kGuardSamples, kGuardSamples);
    fillGuard(samples + frames_, kGuardSamples);
  }
  if (count_ == 0) {
    pointers_[0] = &data_.back(); // a place to point at, never read
  }
}

// Calls with frames outside 0..frames_-1 change nothing.
void GuardedChannels::guardFrom(int frames) {
  if (frames >= 0 && frames < frames_) {
    for (int c = 0; c < count_; ++c) {
      fillGuard(pointers_[static_cast<std::size_t>(c)] + frames, frames_ - frames);
    }
  }
}

bool GuardedChannels::damaged(int frames, int &channel, int &before, int &after) {
  frames = std::min(std::max(frames, 0), frames_);
  // The span covers the unused frames past `frames` and the trailing guard: with frames_ 512 and
  // frames 256 it is 320 samples.
  const int span = frames_ - frames + kGuardSamples;
  for (int c = 0; c < count_; ++c) {
    float *samples = pointers_[static_cast<std::size_t>(c)];
    before = damageBefore(samples - kGuardSamples);
    after = damageAfter(samples + frames, span);
    if (before > 0 || after > 0) {
      channel = c;
      // Only the guards around the full buffer are refilled; samples that guardFrom made guards
      // are left as the plug-in left them, and the channels after this one are not checked.
      fillGuard(samples - kGuardSamples, kGuardSamples);
      fillGuard(samples + frames_, kGuardSamples);
      return true;
    }
  }
  return false;
}

} // namespace host
