/*
 * Implements the Resampler in one of two ways, chosen by whether PLUGHOST_HAVE_SOXR is defined.
 * With libsoxr, open() creates a very-high-quality converter for interleaved 32-bit floats in and
 * out. Each process() call feeds a chunk and appends the output to the caller's vector, and a
 * final call with a null input flushes what the filter still holds. The destructor frees the
 * handle. Without libsoxr, available() is false and open() and process() fail with a one-line
 * reason. process() uses the handle that open() stored, so open() must succeed first.
 */
#include "audio/Resampler.h"

#include <cmath>

#if defined(PLUGHOST_HAVE_SOXR)
#include <soxr.h>
#endif

namespace plughost {

#if defined(PLUGHOST_HAVE_SOXR)

Resampler::~Resampler() {
  if (soxr_ != nullptr) {
    soxr_delete(static_cast<soxr_t>(soxr_));
  }
}

bool Resampler::available() { return true; }

bool Resampler::open(double from, double to, int channels, std::string &error) {
  // Written as a negated test so that NaN rates are refused too, because every comparison with NaN
  // is false.
  if (!(from > 0.0 && to > 0.0 && channels > 0)) {
    error = "cannot convert " + std::to_string(from) + " Hz to " + std::to_string(to) + " Hz";
    return false;
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_error_t failure = nullptr;
  soxr_ = soxr_create(from, to, static_cast<unsigned>(channels), &failure, &io, &quality, nullptr);
  // Either a null handle or a reported error counts as failure.
  if (soxr_ == nullptr || failure != nullptr) {
    error = std::string("the resampler could not start (libsoxr: ") +
            (failure != nullptr ? failure : "unknown error") + ")";
    return false;
  }
  channels_ = channels;
  // Used only to size the output room in process().
  ratio_ = to / from;
  return true;
}

bool Resampler::process(const float *in, int64_t frames, std::vector<float> &out,
                        std::string &error) {
  auto *soxr = static_cast<soxr_t>(soxr_);
  // A null input is a flush: nothing is offered, and soxr is given no pointer for the consumed
  // count.
  std::size_t offered = in != nullptr ? static_cast<std::size_t>(frames) : 0;
  const float *from = in;
  // Room for what these frames make, and for the filter's delay when flushing.
  const std::size_t room = static_cast<std::size_t>(std::ceil(offered * ratio_)) + 1024;
  for (int round = 0; round < 1000; ++round) {
    const std::size_t start = out.size();
    // The vector is grown by a full round's room and then trimmed to what soxr made, so out holds
    // only produced samples.
    out.resize(start + room * static_cast<std::size_t>(channels_));
    std::size_t used = 0, made = 0;
    const soxr_error_t failure = soxr_process(soxr, from, offered, in != nullptr ? &used : nullptr,
                                              out.data() + start, room, &made);
    out.resize(start + made * static_cast<std::size_t>(channels_));
    if (failure != nullptr) {
      error = std::string("resampling failed (libsoxr: ") + failure + ")";
      return false;
    }
    // Input rounds end once every offered frame is consumed; flush rounds end when a round
    // produces nothing.
    if (in != nullptr) {
      from += used * static_cast<std::size_t>(channels_);
      offered -= used;
      if (offered == 0) {
        return true;
      }
    } else if (made == 0) {
      return true; // flushed
    }
  }
  // Reached only after 1000 rounds without finishing.
  error = "resampling made no progress";
  return false;
}

#else

Resampler::~Resampler() = default;

bool Resampler::available() { return false; }

bool Resampler::open(double, double, int, std::string &error) {
  error = "this build does not convert sample rates (it has no libsoxr): convert the file "
          "first, or use the Linux build";
  return false;
}

bool Resampler::process(const float *, int64_t, std::vector<float> &, std::string &error) {
  error = "this build does not convert sample rates";
  return false;
}

#endif

} // namespace plughost
