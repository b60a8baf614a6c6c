/*
 * Writes a plug-in's output blocks to audio files and judges when a rendered tail may stop.
 * OutputSink::open makes either one file carrying every output or one single-channel file per
 * output. write then drops the first skip_ frames, updates each output's peak and clip count, and
 * hands the rest to the writers; close closes every writer. TailWatch is asked nextFrames before
 * each tail block and is shown the block through observe afterwards.
 */
#include "OutputSink.h"

#include "RenderRequest.h"

#include <algorithm>
#include <cmath>

namespace plughost {

bool OutputSink::open(const std::vector<std::string> &paths,
                      const std::vector<std::string> &shownNames, const OutputFormat &format,
                      int outputs, double sampleRate, std::string &error) {
  outputs_ = outputs;
  integer_ = isIntegerFormat(format.sampleFormat);
  levels_.assign(static_cast<std::size_t>(outputs), OutputLevel{});
  // With several paths, write indexes writers_ by output number, so there must be one path, and
  // one shown name, per output.
  const int channelsPerFile = paths.size() == 1 ? outputs : 1;
  for (std::size_t f = 0; f < paths.size(); ++f) {
    writers_.push_back(std::make_unique<AudioWriter>());
    if (!writers_.back()->open(paths[f], shownNames[f], format, channelsPerFile, sampleRate,
                               error)) {
      return false;
    }
  }
  return true;
}

bool OutputSink::write(const float *const *outputs, int32_t frames, std::string &error) {
  int32_t first = 0;
  if (skipped_ < skip_) {
    // Example: with skip_ 1000 and 512-frame blocks, the first call writes nothing, and the second
    // drops 488 frames and writes 24.
    first = static_cast<int32_t>(std::min<int64_t>(frames, skip_ - skipped_));
    skipped_ += first;
  }
  const int32_t n = frames - first;
  if (n <= 0) {
    return true;
  }
  for (int c = 0; c < outputs_; ++c) {
    OutputLevel &level = levels_[c];
    const float *samples = outputs[c] + first;
    for (int32_t i = 0; i < n; ++i) {
      const float a = std::fabs(samples[i]);
      if (a > level.peak) {
        level.peak = a;
      }
      // Only integer formats count clipping, since values beyond 1.0 cannot be stored there; float
      // files keep them.
      if (integer_ && a > 1.0f) {
        ++level.clipped;
      }
    }
  }
  if (writers_.size() == 1) {
    // The layout is frame-major: with two outputs, frame 3 of output 2 sits at index 7. The buffer
    // is kept between calls.
    interleaved_.resize(static_cast<std::size_t>(n) * outputs_);
    for (int32_t i = 0; i < n; ++i) {
      for (int c = 0; c < outputs_; ++c) {
        interleaved_[static_cast<std::size_t>(i) * outputs_ + c] = outputs[c][first + i];
      }
    }
    if (!writers_[0]->write(interleaved_.data(), n, error)) {
      return false;
    }
  } else {
    for (int c = 0; c < outputs_; ++c) {
      if (!writers_[c]->write(outputs[c] + first, n, error)) {
        return false;
      }
    }
  }
  written_ += n;
  return true;
}

bool OutputSink::close(std::string &error) {
  bool ok = true;
  for (auto &writer : writers_) {
    std::string reason;
    // Every writer is closed even after one fails; error keeps the first failure's reason.
    if (!writer->close(reason) && ok) {
      error = reason;
      ok = false;
    }
  }
  return ok;
}

// limit_ is the tail's length in frames: 2.5 seconds at 48000 Hz gives 120000.
TailWatch::TailWatch(bool automatic, double seconds, double sampleRate)
    : automatic_(automatic), limit_(static_cast<int64_t>(std::llround(seconds * sampleRate))),
      quietNeeded_(static_cast<int64_t>(std::llround(kTailQuietSeconds * sampleRate))) {}

int64_t TailWatch::nextFrames(int64_t block) const {
  if (done_ >= limit_ || (automatic_ && quiet_ >= quietNeeded_)) {
    return 0;
  }
  // Example: with limit 120000, 119808 frames done and a block of 512, the last 192 frames are
  // asked for.
  return std::min(block, limit_ - done_);
}

void TailWatch::observe(const float *const *outputs, int outputCount, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    bool loud = false;
    for (int c = 0; c < outputCount && !loud; ++c) {
      // Written as not-below rather than at-or-above, so a NaN sample counts as loud.
      loud = !(std::fabs(outputs[c][i]) < kTailThreshold);
    }
    // quiet_ counts consecutive quiet frames across calls; one loud frame on any output restarts
    // it.
    quiet_ = loud ? 0 : quiet_ + 1;
  }
  done_ += frames;
}

} // namespace plughost
