// Audio buffers as the validator hands them to a plug-in: guard samples on
// both sides of every channel, outputs pre-filled with a not-a-number pattern
// so that a sample the plug-in never wrote is seen, and the checks made after
// each processing call.
#pragma once

#include "validate/ValidateTest.h"

#include "host/Guarded.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plughost::validate {

class Channels {
public:
  static constexpr int kGuard = host::kGuardSamples;
  Channels(int count, int frames);
  Channels(const Channels &other);
  Channels &operator=(const Channels &other);
  int count() const { return count_; }
  int frames() const { return frames_; }
  float *operator[](int c) { return &data_[index(c, 0)]; }
  const float *operator[](int c) const { return &data_[index(c, 0)]; }
  float **pointers() { return pointers_.data(); } // never null, also for 0 channels

  void fillUnwritten();                                // every sample the pattern
  void fillSignal(Random &random, float level = 0.5f); // noise plus a sine
  void fillSilence();
  void fillSubnormal(Random &random);
  // The first guard sample changed (-1 before, 1 after the block), 0 when intact.
  int guardDamage(int c, int &sample) const;
  int countUnwritten(int c) const;
  bool sameSamples(const Channels &other) const; // bit for bit, guards included

private:
  std::size_t index(int c, int i) const {
    return static_cast<std::size_t>(c) * (frames_ + 2 * kGuard) + kGuard + i;
  }
  void fillGuards();
  void point();
  int count_, frames_;
  std::vector<float> data_;
  std::vector<float *> pointers_;
};

bool isUnwritten(float x);
bool isSubnormal(float x);

enum class Mode { Overwriting, Adding };
const char *modeName(Mode mode);
// The processing calls the record offers: overwriting when it declares it,
// adding when its entry is there.
std::vector<Mode> offeredModes(const fw::EffectRecord &record);
Mode preferredMode(const fw::EffectRecord &record);

// Sets rate and block size and resumes, as hosts do before processing.
void prepare(host::PluginInstance &p, float rate = 44100.0f, int32_t block = 1024);

// Runs blocks through one instance and checks each: each of the checks in
// `checks` is reported once per test (the first case), through the context.
enum Check : unsigned {
  kGuards = 1,     // nothing written outside the buffers
  kUnwritten = 2,  // every output sample written (overwriting, out of place)
  kInputs = 4,     // separate inputs unchanged
  kFinite = 8,     // no non-finite output from finite input
  kDenormals = 16, // subnormal output (a warning)
  kAllChecks = 31,
};

class Runner {
public:
  Runner(TestContext &context, host::PluginInstance &p, unsigned checks);
  // One block of in.frames(): inputs get `in` (copied), outputs are pre-filled; when
  // `inPlace`, the outputs that have an input share its buffer. `what` names
  // the block in findings. Answers the outputs.
  const Channels &block(const Channels &in, Mode mode, bool inPlace, const std::string &what);
  const Channels &block(const Channels &in, const std::string &what) {
    return block(in, preferredMode(*p_.record()), false, what);
  }
  int inputs() const { return inputs_; }
  int outputs() const { return outputs_; }
  int64_t subnormalOutputs = 0;

private:
  TestContext &context_;
  host::PluginInstance &p_;
  unsigned checks_;
  int inputs_, outputs_;
  Channels out_{0, 0};
  Channels work_{0, 0};
  void report(unsigned check, const std::string &text);
  // The checks after a block: the outputs' guards, unwritten, non-finite and
  // subnormal samples, then the inputs' guards and changes.
  void checkOutputs(bool finiteInput, Mode mode, int shared, const std::string &where);
  void checkInputs(const Channels &in, int shared, const std::string &where);
};

} // namespace plughost::validate
