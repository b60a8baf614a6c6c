// Sample-rate conversion of a stream of interleaved float frames. The Linux
// build uses Debian's libsoxr, the resampler of sox (and one of ffmpeg's):
// band-limited, linear phase, at its "very high quality" recipe (pass band
// to 91% of the lower Nyquist frequency, 175 dB of stop-band rejection),
// fed a chunk at a time so that memory stays small whatever the file's
// length. The Windows build has no resampler and says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

class Resampler {
public:
  Resampler() = default;
  ~Resampler();
  Resampler(const Resampler &) = delete;
  Resampler &operator=(const Resampler &) = delete;

  // Whether this build can convert rates at all.
  static bool available();
  // From `from` Hz to `to` Hz, for `channels` interleaved channels; false
  // with a one-line reason.
  bool open(double from, double to, int channels, std::string &error);
  // Converts `frames` frames of `in`, appending what comes out to `out`;
  // `in` == nullptr flushes what the filter still holds (at the end).
  bool process(const float *in, int64_t frames, std::vector<float> &out, std::string &error);

private:
  void *soxr_ = nullptr;
  int channels_ = 0;
  double ratio_ = 1.0;
};

} // namespace plughost
