// The tail of a render: silence played after the input, for a fixed time or
// until the plug-in's outputs have died away.
#pragma once

#include <cstdint>
#include <string>

namespace plughost {

struct TailRequest {
  bool automatic = false; // until every output stays below -90 dBFS for 100 ms
  double seconds = 0.0;   // a fixed tail, or the most an automatic one may take
};

constexpr double kMaxTailSeconds = 30.0;
constexpr float kTailThreshold = 3.1622776e-5f; // -90 dBFS
constexpr double kTailQuietSeconds = 0.1;

// "auto" or a number of seconds from 0 to 3600. False with a reason.
bool parseTail(const std::string &text, TailRequest &tail, std::string &error);

// When a tail is over: a fixed number of frames, or (automatic) once every
// output has stayed below -90 dBFS for 100 ms, at most 30 seconds.
class TailWatch {
public:
  TailWatch(bool automatic, double seconds, double sampleRate);
  // How many frames the next tail block may have (0: the tail is over).
  int64_t nextFrames(int64_t block) const;
  // Notes one tail block as written.
  void observe(const float *const *outputs, int outputCount, int32_t frames);
  int64_t frames() const { return done_; }

private:
  bool automatic_;
  int64_t limit_;
  int64_t quietNeeded_;
  int64_t quiet_ = 0, done_ = 0;
};

} // namespace plughost
