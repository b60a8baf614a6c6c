/*
 * Takes each block of the plug-in's outputs, drops the frames still owed to the delay skip, folds
 * the rest into per-output peaks and counts, and copies them into one interleaved pending buffer
 * per file. Once the buffers hold kChunkFrames, flush() hands them to their AudioWriters; close()
 * flushes the remainder and closes every writer. open() must come first, since it sizes writers_,
 * pending_ and levels_.
 */
#include "render/OutputSink.h"

#include "files/OutputFiles.h"
#include "render/Levels.h"
#include "render/RenderRequest.h"

#include <algorithm>
#include <cmath>

namespace plughost {

bool OutputSink::open(const std::vector<int> &descriptors,
                      const std::vector<std::string> &shownNames, const OutputFormat &format,
                      int outputs, double sampleRate, int32_t maxBlock, std::string &error) {
  outputs_ = outputs;
  integer_ = isIntegerFormat(format.sampleFormat);
  shownNames_ = shownNames;
  levels_.assign(static_cast<std::size_t>(outputs), OutputLevel{});
  // One descriptor gets every output interleaved; several get one output each, in order.
  const int channelsPerFile = descriptors.size() == 1 ? outputs : 1;
  bool ok = true;
  for (std::size_t f = 0; f < descriptors.size(); ++f) {
    // After a failed open, the remaining descriptors are closed here, since the sink owns them.
    if (!ok) {
      closeDescriptor(descriptors[f]);
      continue;
    }
    writers_.push_back(std::make_unique<AudioWriter>());
    // Room for a chunk and one more block.
    pending_.emplace_back((kChunkFrames + static_cast<std::size_t>(maxBlock)) *
                          static_cast<std::size_t>(channelsPerFile));
    ok = writers_.back()->open(descriptors[f], shownNames[f], format, channelsPerFile, sampleRate,
                               error);
  }
  return ok;
}

std::vector<std::string> OutputSink::rf64Files() const {
  std::vector<std::string> names;
  for (std::size_t f = 0; f < writers_.size(); ++f) {
    if (writers_[f]->wroteRf64()) {
      names.push_back(shownNames_[f]);
    }
  }
  return names;
}

bool OutputSink::write(const float *const *outputs, int32_t frames, std::string &error) {
  int32_t first = 0;
  if (skipped_ < skip_) {
    // Drops the front of the block: with 1000 frames to skip and blocks of 512, the first block is
    // dropped whole and the second writes only its last 24.
    first = static_cast<int32_t>(std::min<int64_t>(frames, skip_ - skipped_));
    skipped_ += first;
  }
  const int32_t n = frames - first;
  if (n <= 0) {
    return true;
  }
  for (int c = 0; c < outputs_; ++c) {
    OutputLevel &level = levels_[c];
    int64_t beyond = 0;
    // Samples that are not finite are no level: counted apart, written as
    // they are.
    const float peak = fromBits(peakBits(outputs[c] + first, n, beyond, level.nonFinite));
    if (peak > level.peak) {
      level.peak = peak;
    }
    // Samples beyond full scale are counted as clipped only for integer formats.
    if (integer_) {
      level.clipped += beyond;
    }
  }
  // Gathered into chunks of kChunkFrames before they go to the writers: a
  // few large writes instead of one small write a block.
  const int channelsPerFile = writers_.size() == 1 ? outputs_ : 1;
  for (std::size_t f = 0; f < writers_.size(); ++f) {
    // Appends after the pending frames; this fits because pendingFrames_ is below kChunkFrames
    // here and n is at most maxBlock.
    float *to = pending_[f].data() + pendingFrames_ * channelsPerFile;
    if (channelsPerFile == 1) {
      const float *from = outputs[writers_.size() == 1 ? 0 : static_cast<int>(f)] + first;
      std::copy(from, from + n, to);
      continue;
    }
    if (channelsPerFile == 2) { // the common case, in a loop the compiler vectorizes
      const float *left = outputs[0] + first;
      const float *right = outputs[1] + first;
      for (int32_t i = 0; i < n; ++i) {
        to[2 * i] = left[i];
        to[2 * i + 1] = right[i];
      }
      continue;
    }
    for (int c = 0; c < channelsPerFile; ++c) {
      const float *from = outputs[writers_.size() == 1 ? c : static_cast<int>(f)] + first;
      for (int32_t i = 0; i < n; ++i) {
        to[static_cast<std::size_t>(i) * channelsPerFile + c] = from[i];
      }
    }
  }
  written_ += n;
  pendingFrames_ += static_cast<std::size_t>(n);
  // Flushes once a chunk is full, so the pending frames never exceed a chunk plus one block.
  return pendingFrames_ < kChunkFrames || flush(error);
}

bool OutputSink::flush(std::string &error) {
  for (std::size_t f = 0; f < writers_.size(); ++f) {
    const auto frames = static_cast<int64_t>(pendingFrames_);
    if (frames > 0 && !writers_[f]->write(pending_[f].data(), frames, error)) {
      return false;
    }
  }
  pendingFrames_ = 0;
  return true;
}

// A flush error takes precedence; every writer is still closed, and a close failure is reported
// only when nothing failed before it.
bool OutputSink::close(std::string &error) {
  bool ok = flush(error);
  for (auto &writer : writers_) {
    std::string reason;
    if (!writer->close(reason) && ok) {
      error = reason;
      ok = false;
    }
  }
  return ok;
}

} // namespace plughost
