// Two input and two output channels for one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct StereoBlock {
  std::vector<float> in[2];
  std::vector<float> out[2];
  float *inputs[2]{};
  float *outputs[2]{};

  // Both inputs `sample` in every frame (the right one `rightSample` when
  // given); outputs start at `outputStart`.
  StereoBlock(int32_t frames, float sample, float outputStart = 0.0f)
      : StereoBlock(frames, sample, sample, outputStart) {}
  StereoBlock(int32_t frames, float leftSample, float rightSample, float outputStart) {
    const float samples[2] = {leftSample, rightSample};
    for (int c = 0; c < 2; ++c) {
      in[c].assign(static_cast<std::size_t>(frames), samples[c]);
      out[c].assign(static_cast<std::size_t>(frames), outputStart);
      inputs[c] = in[c].data();
      outputs[c] = out[c].data();
    }
  }
};
