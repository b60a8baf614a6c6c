// A whole file through a block reader or writer (AudioReader, WavReader,
// AudioWriter, WavWriter): for the tests and the demo, which hold short
// files in memory.
#pragma once

#include "audio/AudioFile.h"

#include <algorithm>
#include <string>
#include <vector>

namespace plughost {

// Reads every frame into `audio`, whose channel count and rate are set.
template <class Reader> bool readAllFrames(Reader &reader, AudioData &audio, std::string &error) {
  const int channels = audio.channelCount();
  std::vector<float> block(4096 * static_cast<std::size_t>(channels));
  for (;;) {
    const int64_t got = reader.read(block.data(), 4096, error);
    if (got <= 0) {
      return got == 0;
    }
    for (int c = 0; c < channels; ++c) {
      for (int64_t i = 0; i < got; ++i) {
        audio.channels[c].push_back(block[i * channels + c]);
      }
    }
  }
}

// Writes every frame of `audio` and closes the writer.
template <class Writer>
bool writeAllFrames(Writer &writer, const AudioData &audio, std::string &error) {
  const int channels = audio.channelCount();
  const int64_t frames = audio.frames();
  std::vector<float> block(4096 * static_cast<std::size_t>(channels));
  for (int64_t start = 0; start < frames; start += 4096) {
    const int64_t n = std::min<int64_t>(4096, frames - start);
    for (int64_t i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) {
        block[i * channels + c] = audio.channels[c][start + i];
      }
    }
    if (!writer.write(block.data(), n, error)) {
      return false;
    }
  }
  return writer.close(error);
}

} // namespace plughost
