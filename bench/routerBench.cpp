// GAIN's processing against its floor: the least work a block of eight
// outputs needs, seven blocks of zero and one block of input × level.
// processOverwriting is called as a host calls it, through the virtual slot.
// The method and the report are the harness's (BenchHarness.h).
#include "BenchHarness.h"
#include "RouterEffect.h"
#include "framework/HostRecords.h"
#include "framework/RequestCodes.h"

#include <cstring>

namespace {

// The floor: one block of input × level, seven blocks of zero.
__attribute__((noinline)) void floorBlock(const float *input, float *const *outputs, int32_t frames,
                                          float level) {
  float *active = outputs[0];
  for (int32_t i = 0; i < frames; ++i) {
    active[i] = input[i] * level;
  }
  for (int n = 1; n < 8; ++n) {
    std::memset(outputs[n], 0, static_cast<std::size_t>(frames) * sizeof(float));
  }
}

// GAIN's own sample loops for one block, without the per-block steps: what
// processOverwriting does per frame, next to the floor.
__attribute__((noinline)) void routeOnly(const float *input, float *const *outputs, int32_t frames,
                                         float level) {
  router::routeBlock(input, outputs, 0, level, frames);
}

// The benchmark's host: answers the transport request with a song that plays
// at 120 BPM and moves on by one block per request.
struct BenchHost {
  fw::TransportInfo info{};
  double quartersPerBlock = 0.0;
};
BenchHost benchHost;

fw::IntPtr PLUGIN_CALL answerHost(fw::EffectRecord *, int32_t code, int32_t, fw::IntPtr, void *,
                                  float) {
  if (code != fw::kHostGetTransportInfo) {
    return 0;
  }
  benchHost.info.beatPosition += benchHost.quartersPerBlock;
  return reinterpret_cast<fw::IntPtr>(&benchHost.info);
}

// The least any block of GAIN adds to the floor: the transport request
// through the host callback, and reading the song position it answers.
__attribute__((noinline)) double requestOnly(fw::HostCallback host, fw::EffectRecord *record) {
  const auto *info = reinterpret_cast<const fw::TransportInfo *>(
      host(record, fw::kHostGetTransportInfo, 0, router::kTransportMask, nullptr, 0.0f));
  return info != nullptr ? info->beatPosition : 0.0;
}

// The host callback for a run: the answering host with its song at the start,
// or none.
fw::HostCallback hostFor(bool withTransport, int32_t frames) {
  benchHost.info = fw::TransportInfo{};
  benchHost.info.tempo = 120.0;
  benchHost.info.sampleRate = 44100.0;
  benchHost.quartersPerBlock = frames / 44100.0 * 2.0;
  return withTransport ? answerHost : nullptr;
}

// What a setting times against the floor, with the effect and buffers of one
// placement.
enum class Side { Transport, NoTransport, SampleLoops, RequestAlone };

template <Side side>
void run(benchmark::State &state, const bench::Placement &placement, int32_t frames) {
  bench::Buffers b(placement, 1, 8);
  bench::PlacedEffect<router::RouterEffect> placed(placement.effectOffset,
                                                   hostFor(side == Side::Transport, frames));
  router::RouterEffect &fx = placed.effect();
  fw::EffectBase *effect = &fx; // through the virtual slot, as the record's entry calls it
  float level = 0.7f;
  auto floor = [&] {
    benchmark::DoNotOptimize(level);
    floorBlock(b.inputs[0], b.outputs, frames, level);
  };
  bench::alternate(
      state, frames,
      [&] {
        if constexpr (side == Side::RequestAlone) {
          floor();
          benchmark::DoNotOptimize(requestOnly(answerHost, fx.effectRecord()));
        } else if constexpr (side == Side::SampleLoops) {
          benchmark::DoNotOptimize(level);
          routeOnly(b.inputs[0], b.outputs, frames, level);
        } else {
          effect->processOverwriting(b.inputs, b.outputs, frames);
        }
      },
      floor);
}

} // namespace

int main(int argc, char **argv) {
  return bench::runBenchmarks(
      argc, argv, "GAIN",
      {
          {"transport", "host answers transport", true, run<Side::Transport>},
          {"no-transport", "no transport (null answer)", true, run<Side::NoTransport>},
          {"sample-loops", "sample loops only", true, run<Side::SampleLoops>},
          {"request-alone", "floor + request alone", false, run<Side::RequestAlone>},
      });
}
