// Where the plug-in's outputs go, block by block: into one file of every
// output or one file per output, after dropping the first frames that the
// plug-in's delay holds back, with each output's peak and, for integer
// formats, the count of samples clipped at full scale.
#pragma once

#include "audio/AudioFile.h"
#include "plughost/RenderTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plughost {

class OutputSink {
public:
  // `descriptors` are where the bytes go (each closed by the sink, also
  // when open fails), `shownNames` the final names for messages: one for all
  // outputs, or one per output; `maxBlock` is the most frames one write()
  // gets.
  bool open(const std::vector<int> &descriptors, const std::vector<std::string> &shownNames,
            const OutputFormat &format, int outputs, double sampleRate, int32_t maxBlock,
            std::string &error);
  // Frames still to drop before anything is written (the plug-in's delay).
  void setSkip(int64_t frames) { skip_ = frames > skipped_ ? frames : skipped_; }
  int64_t pendingSkip() const { return skip_ - skipped_; }
  // Writes one block of every output, less what is still to drop.
  bool write(const float *const *outputs, int32_t frames, std::string &error);
  bool close(std::string &error);
  // After close(): the files too large for a plain WAV file, written as RF64.
  std::vector<std::string> rf64Files() const;

  int64_t written() const { return written_; }
  const std::vector<OutputLevel> &levels() const { return levels_; }

private:
  std::vector<std::unique_ptr<AudioWriter>> writers_;
  std::vector<std::string> shownNames_;
  static constexpr std::size_t kChunkFrames = 16384;
  bool flush(std::string &error);
  std::vector<std::vector<float>> pending_; // per file, interleaved
  std::size_t pendingFrames_ = 0;
  std::vector<OutputLevel> levels_;
  int outputs_ = 0;
  bool integer_ = false;
  int64_t skip_ = 0, skipped_ = 0, written_ = 0;
};

} // namespace plughost
