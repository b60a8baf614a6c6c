// Memory a plug-in writes into, with guards: texts read into a buffer larger
// than their field with known bytes after it, audio channels with guard
// samples on both sides. After each call the guards show whether the plug-in
// wrote outside what it was given, and how far, without the write reaching
// anything of ours.
#pragma once

#include "host/PluginHost.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Texts.
constexpr std::size_t kTextField = 256;        // the bytes a text request gets, zero included
constexpr std::size_t kTextGuardBefore = 64;   // guard bytes before the field
constexpr std::size_t kTextGuardAfter = 4096;  // guard bytes after it
constexpr unsigned char kTextGuardByte = 0xA5; // what the guards hold

struct TextAnswer {
  std::string text;            // up to the first zero, never more than field - 1 bytes
  IntPtr result = 0;           // what the request answered
  std::size_t wroteTo = 0;     // past the field: bytes from the field's start to the last
                               // changed guard byte (0: nothing written past the field)
  std::size_t wroteBefore = 0; // bytes changed before the field (0: none)
  bool terminated = true;      // a zero within the field
  bool overran() const { return wroteTo > 0 || wroteBefore > 0; }
};

// Sends text request `code` with a field of `field` bytes (at most
// kTextField) in a guarded buffer and reads the answer. The field holds
// `given` (cut to fit) for requests that pass a text in, else zeros.
TextAnswer readText(PluginInstance &instance, int32_t code, int32_t index,
                    std::size_t field = kTextField, const std::string &given = std::string());

// Audio.
constexpr int kGuardSamples = 64;
constexpr uint32_t kGuardSampleBits = 0xFFC0FEEDu; // a not-a-number no arithmetic produces

void fillGuard(float *samples, int count);
// How far before a block a write reached: `guard` is the kGuardSamples
// before the block; answers 0 when intact, else the distance of the
// farthest changed sample from the block's start.
int damageBefore(const float *guard);
// How far past a block a write reached: `guard` is the `count` guard samples
// after the block; 0 when intact, else one more than the farthest changed
// sample's distance from the block's end.
int damageAfter(const float *guard, int count = kGuardSamples);

// Channels of `frames` samples each, guarded on both sides. Allocated once;
// checking the guards neither allocates nor locks.
class GuardedChannels {
public:
  GuardedChannels(int count, int frames);
  GuardedChannels(const GuardedChannels &) = delete;
  GuardedChannels &operator=(const GuardedChannels &) = delete;
  int count() const { return count_; }
  int frames() const { return frames_; }
  float *operator[](int c) { return pointers_[static_cast<std::size_t>(c)]; }
  const float *operator[](int c) const { return pointers_[static_cast<std::size_t>(c)]; }
  float **pointers() { return pointers_.data(); } // never null, also for 0 channels

  // Makes the samples from `frames` to the buffer's end guards as well, for
  // a call that gets fewer frames than the buffer holds.
  void guardFrom(int frames);
  // The first damaged channel and how far the write reached before its start
  // and past frame `frames` (damageBefore, damageAfter); false when every
  // guard is intact. The guards are filled again afterwards.
  bool damaged(int frames, int &channel, int &before, int &after);

private:
  int count_, frames_;
  std::vector<float> data_;
  std::vector<float *> pointers_;
};

} // namespace host
