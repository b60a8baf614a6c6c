// TRIM's block step on its own: the two channel factors from level and
// balance, and the pass that moves or adds the scaled samples, in place too.
#include "FloatValues.h"
#include "StereoBlock.h"
#include "trimBlock.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <vector>

using namespace trim;

TEST_CASE("channelGains: level 0..1 as the factor 0..2, balance turning one side down") {
  struct Case {
    float level, balance;
    float left, right;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 1.0f, 1.0f},  // unity
      {1.0f, 0.5f, 2.0f, 2.0f},  // +6 dB
      {0.0f, 0.5f, 0.0f, 0.0f},  // silence
      {0.5f, 0.0f, 1.0f, 0.0f},  // hard left
      {0.5f, 1.0f, 0.0f, 1.0f},  // hard right
      {0.5f, 0.25f, 1.0f, 0.5f}, // halfway left
      {1.0f, 0.75f, 1.0f, 2.0f}, // halfway right, at +6 dB
      {3.0f, -1.0f, 2.0f, 0.0f}, // beyond 0..1: limited
      {kNaN, kNaN, 0.0f, 0.0f},  // not a number counts as 0
      {0.5f, kNaN, 1.0f, 0.0f},  // a balance of 0: left only
  };
  for (const Case &c : cases) {
    CAPTURE(c.level);
    CAPTURE(c.balance);
    const ChannelGains gains = channelGains(c.level, c.balance);
    CHECK(gains.left == c.left);
    CHECK(gains.right == c.right);
  }
}

TEST_CASE("trimBlock: each channel times its factor, replacing or added to the outputs") {
  StereoBlock block(3, 0.5f, -0.25f, 1.0f);
  block.in[0] = {0.5f, -1.0f, 0.0f};
  block.in[1] = {-0.25f, 2.0f, 4.0f};
  block.inputs[0] = block.in[0].data();
  block.inputs[1] = block.in[1].data();
  const ChannelGains gains{2.0f, 0.5f};

  SUBCASE("overwriting") {
    trimBlock<false>(block.inputs, block.outputs, gains, 3);
    CHECK(block.out[0] == std::vector<float>{1.0f, -2.0f, 0.0f});
    CHECK(block.out[1] == std::vector<float>{-0.125f, 1.0f, 2.0f});
  }
  SUBCASE("adding") {
    trimBlock<true>(block.inputs, block.outputs, gains, 3);
    CHECK(block.out[0] == std::vector<float>{2.0f, -1.0f, 1.0f});
    CHECK(block.out[1] == std::vector<float>{0.875f, 2.0f, 3.0f});
  }
  SUBCASE("only the frames of the block") {
    trimBlock<false>(block.inputs, block.outputs, gains, 2);
    CHECK(block.out[0][2] == 1.0f);
    CHECK(block.out[1][2] == 1.0f);
    trimBlock<true>(block.inputs, block.outputs, gains, 0);
    CHECK(block.out[0] == std::vector<float>{1.0f, -2.0f, 1.0f});
  }
}

TEST_CASE("trimBlock: unity passes the input unchanged, silence stays silent") {
  StereoBlock block(4, 0.75f, -0.5f, 9.0f);
  trimBlock<false>(block.inputs, block.outputs, channelGains(0.5f, 0.5f), 4);
  CHECK(block.out[0] == block.in[0]);
  CHECK(block.out[1] == block.in[1]);

  StereoBlock silent(4, 0.0f, 0.0f, 0.25f);
  trimBlock<true>(silent.inputs, silent.outputs, channelGains(1.0f, 0.5f), 4);
  CHECK(silent.out[0] == std::vector<float>(4, 0.25f)); // adding silence changes nothing
  trimBlock<false>(silent.inputs, silent.outputs, channelGains(1.0f, 0.5f), 4);
  CHECK(silent.out[1] == std::vector<float>(4, 0.0f));
  // A muted channel is silent whatever its input.
  StereoBlock loud(4, 1.0f, 1.0f, 9.0f);
  trimBlock<false>(loud.inputs, loud.outputs, channelGains(0.5f, 0.0f), 4);
  CHECK(loud.out[0] == std::vector<float>(4, 1.0f));
  CHECK(loud.out[1] == std::vector<float>(4, 0.0f));
}

TEST_CASE("trimBlock: the host's buffers may be the same, even crossed") {
  std::vector<float> left = {1.0f, 2.0f};
  std::vector<float> right = {-1.0f, -2.0f};
  float *inputs[2] = {left.data(), right.data()};
  float *crossed[2] = {right.data(), left.data()}; // left input -> right buffer
  trimBlock<false>(inputs, crossed, ChannelGains{1.0f, 0.5f}, 2);
  // Each frame's two inputs are read before either output is written.
  CHECK(right == std::vector<float>{1.0f, 2.0f});
  CHECK(left == std::vector<float>{-0.5f, -1.0f});
}
