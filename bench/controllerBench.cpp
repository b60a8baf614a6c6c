// QERN's processing against its floor: the block sum is a chain of dependent
// additions rounded to single precision after every frame, so it cannot be
// reordered; the floor is that exact sum plus copying both channels with
// memcpy. Both processing calls are called as a host calls them, through the
// virtual slot. The method and the report are the harness's (BenchHarness.h).
#include "BenchHarness.h"
#include "ControllerEffect.h"

#include <cmath>
#include <cstring>

namespace {

// The least any pass-through must do: the exact per-frame rounded sum, and the
// two channel copies.
__attribute__((noinline)) float floorBlock(float *const *inputs, float *const *outputs,
                                           int32_t frames) {
  const float *left = inputs[0];
  const float *right = inputs[1];
  float sum = 0.0f;
  for (int32_t i = 0; i < frames; ++i) {
    sum = static_cast<float>(
        (std::fabs(static_cast<double>(left[i])) + std::fabs(static_cast<double>(right[i]))) +
        static_cast<double>(sum));
  }
  const auto bytes = static_cast<std::size_t>(frames) * sizeof(float);
  std::memcpy(outputs[0], left, bytes);
  std::memcpy(outputs[1], right, bytes);
  return sum;
}

template <bool Adding>
void run(benchmark::State &state, const bench::Placement &placement, int32_t frames) {
  bench::Buffers b(placement, 2, 2);
  bench::PlacedEffect<controller::ControllerEffect> placed(placement.effectOffset, nullptr);
  fw::EffectBase *effect = &placed.effect();
  effect->processOverwriting(b.inputs, b.outputs, frames); // settle the level
  bench::alternate(
      state, frames,
      [&] {
        if constexpr (Adding) {
          effect->processAdding(b.inputs, b.outputs, frames);
        } else {
          effect->processOverwriting(b.inputs, b.outputs, frames);
        }
      },
      [&] { benchmark::DoNotOptimize(floorBlock(b.inputs, b.outputs, frames)); });
}

} // namespace

int main(int argc, char **argv) {
  return bench::runBenchmarks(argc, argv, "QERN",
                              {
                                  {"overwriting", "processOverwriting", true, run<false>},
                                  {"adding", "processAdding", false, run<true>},
                              });
}
