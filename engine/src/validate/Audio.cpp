/*
 * Audio buffers and one checked processing call for the validator. Channels keeps every channel in
 * one vector, with kGuard guard samples set to a fixed bit pattern on each side, plus the pointer
 * array handed to the plug-in. Each fill method rewrites the samples and then restores the guards.
 * Runner::block copies the input into a work buffer and presets the outputs. It can alias outputs
 * onto inputs, calls the plug-in, then has checkOutputs and checkInputs look for guard writes,
 * unwritten samples, non-finite or subnormal output and changed inputs. report raises each enabled
 * check at most once per context.
 */
#include "validate/Audio.h"

#include "host/Guarded.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plughost::validate {

namespace {

// Compared by bits rather than by value, because a NaN never equals itself.
constexpr uint32_t kUnwrittenBits = 0x7FC0DEADu; // a quiet NaN with a payload of ours
constexpr uint32_t kGuardBits = host::kGuardSampleBits;

// memcpy reinterprets the bits without breaking aliasing rules.
float fromBits(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

uint32_t bitsOf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

} // namespace

bool isUnwritten(float x) { return bitsOf(x) == kUnwrittenBits; }
bool isSubnormal(float x) { return x != 0.0f && std::fpclassify(x) == FP_SUBNORMAL; }

Channels::Channels(int count, int frames)
    : count_(count), frames_(frames),
      data_(static_cast<std::size_t>(count) * (frames + 2 * kGuard) + 1),
      pointers_(static_cast<std::size_t>(count > 0 ? count : 1), nullptr) {
  point();
  fillSilence();
}

Channels::Channels(const Channels &other)
    : count_(other.count_), frames_(other.frames_), data_(other.data_),
      pointers_(other.pointers_.size(), nullptr) {
  // The pointers are rebuilt into this object's own data; copying other's pointers would leave
  // them aimed at the other vector.
  point();
}

Channels &Channels::operator=(const Channels &other) {
  if (this != &other) {
    count_ = other.count_;
    frames_ = other.frames_;
    data_ = other.data_;
    pointers_.assign(other.pointers_.size(), nullptr);
    point();
  }
  return *this;
}

void Channels::point() {
  for (int c = 0; c < count_; ++c) {
    pointers_[c] = &data_[index(c, 0)];
  }
  if (count_ == 0) {
    // With no channels, the single pointer aims at the spare float instead of staying null.
    pointers_[0] = data_.data();
  }
}

void Channels::fillGuards() {
  const float guard = fromBits(kGuardBits);
  for (int c = 0; c < count_; ++c) {
    std::fill_n(&data_[index(c, -kGuard)], kGuard, guard);
    std::fill_n(&data_[index(c, frames_)], kGuard, guard);
  }
}

void Channels::fillUnwritten() {
  const float pattern = fromBits(kUnwrittenBits);
  for (int c = 0; c < count_; ++c) {
    std::fill_n(&data_[index(c, 0)], frames_, pattern);
  }
  fillGuards();
}

void Channels::fillSilence() {
  for (int c = 0; c < count_; ++c) {
    std::fill_n(&data_[index(c, 0)], frames_, 0.0f);
  }
  fillGuards();
}

void Channels::fillSignal(Random &random, float level) {
  // Radians per sample for a tone of 110 to 990 Hz at 44100 Hz. Example: a draw of 0.5 gives 550
  // Hz and a step of about 0.0784. Each channel is shifted by c radians, and 30% noise is mixed
  // in.
  const double step = 2.0 * 3.141592653589793 * (110.0 + 880.0 * random.uniform()) / 44100.0;
  const double phase = random.uniform() * 6.283185307179586;
  for (int c = 0; c < count_; ++c) {
    for (int i = 0; i < frames_; ++i) {
      const double sine = std::sin(phase + step * i + c);
      data_[index(c, i)] =
          static_cast<float>(level * (0.7 * sine + 0.3 * (2.0 * random.uniform() - 1.0)));
    }
  }
  fillGuards();
}

void Channels::fillSubnormal(Random &random) {
  for (int c = 0; c < count_; ++c) {
    for (int i = 0; i < frames_; ++i) {
      // Each value is 1e-39 × (1 + k) / 100 for the drawn k; k = 49 gives 5e-40. That is below the
      // smallest normal float (about 1.18e-38), so every sample is subnormal, with its sign drawn
      // separately.
      const float x = 1e-39f * static_cast<float>(1 + random.below(100)) / 100.0f;
      data_[index(c, i)] = random.below(2) != 0 ? x : -x;
    }
  }
  fillGuards();
}

// Leading guards are scanned from the far end inward and trailing guards from the far end back.
// The reported sample is therefore the farthest stray write on that side, with -1 meaning before
// the start and 1 past the end.
int Channels::guardDamage(int c, int &sample) const {
  for (int i = 0; i < kGuard; ++i) {
    if (bitsOf(data_[index(c, -kGuard + i)]) != kGuardBits) {
      sample = -kGuard + i;
      return -1;
    }
  }
  for (int i = kGuard - 1; i >= 0; --i) {
    if (bitsOf(data_[index(c, frames_ + i)]) != kGuardBits) {
      sample = frames_ + i;
      return 1;
    }
  }
  return 0;
}

int Channels::countUnwritten(int c) const {
  int n = 0;
  for (int i = 0; i < frames_; ++i) {
    n += isUnwritten(data_[index(c, i)]) ? 1 : 0;
  }
  return n;
}

// Compares whole buffers bitwise, guards and spare float included, so equal NaN patterns match
// while 0 and -0 do not.
bool Channels::sameSamples(const Channels &other) const {
  return count_ == other.count_ && frames_ == other.frames_ &&
         std::memcmp(data_.data(), other.data_.data(), data_.size() * sizeof(float)) == 0;
}

const char *modeName(Mode mode) { return mode == Mode::Overwriting ? "overwriting" : "adding"; }

std::vector<Mode> offeredModes(const fw::EffectRecord &record) {
  std::vector<Mode> modes;
  // Overwriting is listed first, so preferredMode picks it whenever the record offers it. With no
  // modes at all, preferredMode still answers Overwriting.
  if ((record.flags & fw::kFlagOverwriting) != 0 && record.overwritingEntry != nullptr) {
    modes.push_back(Mode::Overwriting);
  }
  if (record.processEntry != nullptr) {
    modes.push_back(Mode::Adding);
  }
  return modes;
}

Mode preferredMode(const fw::EffectRecord &record) {
  const auto modes = offeredModes(record);
  return modes.empty() ? Mode::Overwriting : modes.front();
}

void prepare(host::PluginInstance &p, float rate, int32_t block) {
  // Rate and block size are set before resume.
  p.setSampleRate(rate);
  p.setBlockSize(block);
  p.resume();
}

Runner::Runner(TestContext &context, host::PluginInstance &p, unsigned checks)
    : context_(context), p_(p), checks_(checks),
      inputs_(std::clamp(p.record()->inputCount, 0, 256)),
      outputs_(std::clamp(p.record()->outputCount, 0, 256)) {
  if (offeredModes(*p.record()).empty()) {
    context.stop("the record offers no processing entry");
  }
}

void Runner::report(unsigned check, const std::string &text) {
  // Only checks enabled in checks_ are reported, and only the first text for each check bit in the
  // context. Later occurrences are dropped.
  if ((checks_ & check) != 0 && (context_.reportedChecks & check) == 0) {
    context_.reportedChecks |= check;
    if (check == kDenormals) {
      context_.warn(text);
    } else {
      context_.fail(text);
    }
  }
}

const Channels &Runner::block(const Channels &in, Mode mode, bool inPlace,
                              const std::string &what) {
  const int frames = in.frames();
  // The buffers are rebuilt only when the shape changes and are otherwise reused between blocks.
  if (work_.count() != inputs_ || work_.frames() != frames) {
    work_ = Channels(inputs_, frames);
    out_ = Channels(outputs_, frames);
  }
  work_ = in;
  if (mode == Mode::Overwriting) {
    // Overwriting outputs start as the unwritten marker so that skipped samples can be counted.
    // Adding outputs start at zero because the plug-in adds into them.
    out_.fillUnwritten();
  } else {
    out_.fillSilence();
  }
  // At least one pointer, so outs.data() is not null when there are no outputs.
  std::vector<float *> outs(out_.pointers(), out_.pointers() + std::max(outputs_, 1));
  // In place, the first min(inputs, outputs) outputs are the input channels themselves.
  const int shared = inPlace ? std::min(inputs_, outputs_) : 0;
  for (int c = 0; c < shared; ++c) {
    outs[c] = work_[c];
  }
  context_.step(what + ": " + modeName(mode) + (inPlace ? " in place" : "") + ", " +
                std::to_string(frames) + " frames");
  if (mode == Mode::Overwriting) {
    p_.processOverwriting(work_.pointers(), outs.data(), frames);
  } else {
    p_.processAdding(work_.pointers(), outs.data(), frames);
  }
  // Shared channels: copy back so that the outputs hold everything.
  for (int c = 0; c < shared; ++c) {
    // The copy includes the guards, so guard writes made through a shared channel also show up in
    // out_.
    std::memcpy(out_[c] - Channels::kGuard, work_[c] - Channels::kGuard,
                sizeof(float) * (frames + 2 * Channels::kGuard));
  }
  const std::string where = " (" + what + ", " + modeName(mode) + (inPlace ? " in place" : "") +
                            ", " + std::to_string(frames) + "-frame block)";
  // Non-finite output is faulted only when every input sample was finite.
  bool finiteInput = true;
  for (int c = 0; c < in.count(); ++c) {
    for (int i = 0; i < frames; ++i) {
      finiteInput = finiteInput && std::isfinite(in[c][i]);
    }
  }
  checkOutputs(finiteInput, mode, shared, where);
  checkInputs(in, shared, where);
  return out_;
}

void Runner::checkOutputs(bool finiteInput, Mode mode, int shared, const std::string &where) {
  const int frames = out_.frames();
  for (int c = 0; c < outputs_; ++c) {
    int sample = 0;
    if (const int side = out_.guardDamage(c, sample)) {
      report(kGuards, "wrote " + std::string(side < 0 ? "before the start" : "past the end") +
                          " of output " + std::to_string(c + 1) + ": sample " +
                          std::to_string(sample) + where);
    }
    // Shared channels start as input data rather than the marker, so only unshared overwriting
    // outputs can show unwritten samples.
    if (mode == Mode::Overwriting && c >= shared) {
      if (const int n = out_.countUnwritten(c)) {
        report(kUnwritten, "left " + std::to_string(n) + " of " + std::to_string(frames) +
                               " samples of output " + std::to_string(c + 1) + " unwritten" +
                               where);
      }
    }
    int bad = 0, subnormal = 0;
    for (int i = 0; i < frames; ++i) {
      const float x = out_[c][i];
      // The unwritten marker is a NaN, but it is left to the unwritten check rather than counted
      // here as non-finite.
      bad += !std::isfinite(x) && !isUnwritten(x) ? 1 : 0;
      subnormal += isSubnormal(x) ? 1 : 0;
    }
    if (bad > 0 && finiteInput) {
      report(kFinite, std::to_string(bad) + " non-finite samples on output " +
                          std::to_string(c + 1) + " from finite input" + where);
    }
    // The member accumulates over every block, even though the warning is reported only once.
    subnormalOutputs += subnormal;
    if (subnormal > 0) {
      report(kDenormals, std::to_string(subnormal) + " subnormal samples on output " +
                             std::to_string(c + 1) + where);
    }
  }
}

void Runner::checkInputs(const Channels &in, int shared, const std::string &where) {
  const int frames = in.frames();
  for (int c = 0; c < inputs_; ++c) {
    int sample = 0;
    if (const int side = work_.guardDamage(c, sample)) {
      report(kGuards, "wrote " + std::string(side < 0 ? "before the start" : "past the end") +
                          " of input " + std::to_string(c + 1) + ": sample " +
                          std::to_string(sample) + where);
    }
    // Shared inputs are expected to change. Other inputs must match the caller's samples byte for
    // byte.
    if (c >= shared && std::memcmp(work_[c], in[c], sizeof(float) * frames) != 0) {
      report(kInputs, "changed input " + std::to_string(c + 1) + where);
    }
  }
}

} // namespace plughost::validate
