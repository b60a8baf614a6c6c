// One method for every effect's benchmark: each setting times the effect's
// processing and the floor of what it must do, in alternating batches on the
// same buffers with this thread's CPU time, and judges each side by its batch
// at the 1st percentile; each setting runs at several placements in memory,
// and the report gives, per block size, the ratio effect / floor as the
// median over the placements with their range.
//
// Why batches at the 1st percentile: on a busy machine other programs only add
// time (cache and core sharing as well as preemption), so the fast batches
// show what the code itself costs; the percentile, unlike the single fastest
// batch, ignores the rare batch whose CPU time was under-counted.
//
// Why placements: where a host's buffers fall within a memory page, against
// each other and against the effect object, changes the time of a short
// block by as much as a seventh. A load whose address matches a pending store
// in its low twelve bits waits for it (4K aliasing); a block of 32 frames
// leaves most of a page with stores in flight, and the next block begins by
// loading the effect's members. A host puts its buffers and the effect
// wherever its allocator does, so each run uses one of several placements,
// spread evenly, rather than whatever one allocation happened to give.
#pragma once

#include "framework/EffectBase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace bench {

constexpr int32_t kMaxFrames = 4096;
constexpr double kAllowedRatio = 1.15;
constexpr int kRepetitions = 3; // per setting, block size and placement
inline const std::vector<int64_t> kBlockSizes = {32, 512, 4096};

// A placement: where the first buffer starts within a page; how far each
// buffer starts from the one before it, past whole pages (64 bytes: at 32
// frames each buffer shares half its page offsets with the next; 128 bytes:
// the buffers of a 32-frame block one after another, as a host allocating
// them together would; 192 and 320 bytes: no two share page offsets); where
// the effect object starts within its page; and how far the stack of the
// timed loop is moved down (the host's stack, with the effect's and the
// floor's locals on it, is somewhere too). The offsets step through the page
// by different numbers of cache lines (17, 25 and 11), so that no two follow
// each other. Every buffer starts on a 64-byte boundary, as hosts allocate
// them.
struct Placement {
  std::size_t firstOffset;  // bytes
  std::size_t spacing;      // bytes, past whole pages
  std::size_t effectOffset; // bytes
  std::size_t stackShift;   // bytes
};
constexpr int kPlacementCount = 8;
constexpr Placement placementAt(int k) {
  const std::size_t spacings[4] = {64, 128, 192, 320};
  const auto n = static_cast<std::size_t>(k);
  return {n * 17 * 64 % 4096, spacings[n % 4], n * 25 * 64 % 4096, n * 11 * 64 % 4096};
}

// The block buffers of one placement: the input channels, then the output
// channels, each starting a whole number of pages plus the spacing after the
// one before. Input channel c holds sin(0.01 i + c), the same every block.
// All placements share one arena, allocated once and aligned to a page.
struct Buffers {
  static constexpr int kMaxChannels = 10;
  static constexpr std::size_t kPageFloats = 4096 / sizeof(float);
  static constexpr std::size_t kStrideFloats = kMaxFrames + kPageFloats; // room for any spacing
  static constexpr std::size_t kArenaFloats = (kMaxChannels + 1) * kStrideFloats;
  float *inputs[kMaxChannels]{};
  float *outputs[kMaxChannels]{};

  Buffers(const Placement &p, int inputCount, int outputCount) {
    static float *const arena = static_cast<float *>(
        std::aligned_alloc(4096, kArenaFloats * sizeof(float))); // kept for the whole run
    std::fill(arena, arena + kArenaFloats, 0.0f);
    float *const first = arena + p.firstOffset / sizeof(float);
    const std::size_t step = kMaxFrames + p.spacing / sizeof(float);
    for (int n = 0; n < inputCount + outputCount; ++n) {
      float *channel = first + static_cast<std::size_t>(n) * step;
      if (n < inputCount) {
        inputs[n] = channel;
        for (int32_t i = 0; i < kMaxFrames; ++i) {
          channel[i] = std::sin(0.01f * static_cast<float>(i) + static_cast<float>(n));
        }
      } else {
        outputs[n - inputCount] = channel;
      }
    }
  }
};

// An effect built at a given offset within a page of its own, and destroyed
// with the holder.
template <class Effect> class PlacedEffect {
public:
  PlacedEffect(std::size_t offset, fw::HostCallback host) {
    static_assert(alignof(Effect) <= 64, "offsets are multiples of 64");
    static_assert(sizeof(Effect) <= 4096, "the effect fits after any offset");
    static void *const page = std::aligned_alloc(4096, 8192); // kept for the whole run
    fx = new (static_cast<char *>(page) + offset) Effect(host);
  }
  ~PlacedEffect() { fx->~Effect(); }
  PlacedEffect(const PlacedEffect &) = delete;
  PlacedEffect &operator=(const PlacedEffect &) = delete;
  Effect &effect() { return *fx; }

private:
  Effect *fx;
};

// This thread's CPU time in nanoseconds: time spent preempted on a busy
// machine is not counted.
inline double threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// What a timed batch measures of the clock itself: two reads back to back, at
// the 1st percentile of many.
inline double clockReadCost() {
  std::vector<double> times(1000);
  for (double &t : times) {
    const double start = threadCpuNs();
    t = threadCpuNs() - start;
  }
  std::nth_element(times.begin(), times.begin() + 10, times.end());
  return times[10];
}

// The 1st percentile of batch times.
inline double lowPercentile(std::vector<double> &times) {
  if (times.empty()) {
    return 0.0;
  }
  const auto at = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 100);
  std::nth_element(times.begin(), at, times.end());
  return *at;
}

// Times effectBlock() and floorBlock() in alternating batches, the order
// swapped every iteration, and leaves the counters floor_ns, effect_ns (per
// block) and ratio. A batch takes about a tenth of a millisecond: reading
// this thread's CPU time is a system call that can take a microsecond or more.
template <class EffectBlock, class FloorBlock>
void alternate(benchmark::State &state, int32_t frames, EffectBlock &&effectBlock,
               FloorBlock &&floorBlock) {
  const int batch = std::max(16, 262144 / frames);
  std::vector<double> floorTimes;
  std::vector<double> effectTimes;
  bool floorFirst = true;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool timingFloor = (pass == 0) == floorFirst;
      const double start = threadCpuNs();
      for (int k = 0; k < batch; ++k) {
        if (timingFloor) {
          floorBlock();
        } else {
          effectBlock();
        }
        benchmark::ClobberMemory();
      }
      const double elapsed = threadCpuNs() - start;
      (timingFloor ? floorTimes : effectTimes).push_back(elapsed); // outside the timed batch
    }
    floorFirst = !floorFirst;
  }
  const double clockCost = clockReadCost(); // taken from both sides
  const double floorTime = lowPercentile(floorTimes) - clockCost;
  const double effectTime = lowPercentile(effectTimes) - clockCost;
  state.counters["floor_ns"] = floorTime / batch;
  state.counters["effect_ns"] = effectTime / batch;
  state.counters["ratio"] = effectTime / floorTime;
}

// One setting of an effect's benchmark: what it times against the floor at
// one placement and block size (by calling alternate()).
struct Setting {
  const char *name;    // part of the benchmark's name: "QERN/overwriting"
  const char *heading; // the report's column
  bool judged;         // held to kAllowedRatio
  void (*run)(benchmark::State &state, const Placement &placement, int32_t frames);
};

// The console report; keeps the median of each setting's ratio and floor time
// at each block size and placement.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  struct Figures {
    double ratio;
    double floorNs;
  };

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const auto ratio = run.counters.find("ratio");
      const auto floorNs = run.counters.find("floor_ns");
      if ((median || single) && !run.error_occurred && ratio != run.counters.end() &&
          floorNs != run.counters.end()) {
        figures[run.run_name.function_name + "/" + run.run_name.args] = {ratio->second.value,
                                                                         floorNs->second.value};
      }
    }
  }

  // The figures of one setting and block size, one per placement that ran.
  std::vector<Figures> placementFigures(const std::string &benchmark, int64_t frames) const {
    std::vector<Figures> found;
    for (int placement = 0; placement < kPlacementCount; ++placement) {
      const auto at = figures.find(benchmark + "/frames:" + std::to_string(frames) +
                                   "/placement:" + std::to_string(placement));
      if (at != figures.end()) {
        found.push_back(at->second);
      }
    }
    return found;
  }

private:
  std::map<std::string, Figures> figures;
};

inline double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return (values[(n - 1) / 2] + values[n / 2]) / 2.0;
}

// Registers every setting of one effect at every block size and placement,
// runs them and prints the report: per block size, the floor's time and each
// setting's ratio as the median over the placements [lowest-highest].
// Answers 0; the report says whether the judged settings stay within the
// limit.
inline int runBenchmarks(int argc, char **argv, const char *effectName,
                         const std::vector<Setting> &settings) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  for (const Setting &setting : settings) {
    const Setting *s = &setting;
    benchmark::RegisterBenchmark((std::string(effectName) + "/" + s->name).c_str(),
                                 [s](benchmark::State &state) {
                                   const Placement placement =
                                       placementAt(static_cast<int>(state.range(1)));
                                   // The stack moved down by the placement's shift.
                                   void *const shift = __builtin_alloca(placement.stackShift + 1);
                                   benchmark::DoNotOptimize(shift);
                                   s->run(state, placement, static_cast<int32_t>(state.range(0)));
                                 })
        ->ArgNames({"frames", "placement"})
        ->ArgsProduct({kBlockSizes, benchmark::CreateDenseRange(0, kPlacementCount - 1, 1)})
        ->Repetitions(kRepetitions);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%s: processing / floor per block, 1st-percentile batches, median of %d runs at "
              "each of %d placements in memory:\nthe median over the placements [lowest-highest] "
              "(limit %.2f)\n",
              effectName, kRepetitions, kPlacementCount, kAllowedRatio);
  const int width = 28;
  std::printf("  %6s  %9s", "frames", "floor ns");
  for (const Setting &setting : settings) {
    std::printf("  %*s", width, setting.heading);
  }
  std::printf("\n");
  bool within = true;
  for (int64_t frames : kBlockSizes) {
    std::vector<double> floorTimes;
    for (const Setting &setting : settings) {
      for (const auto &f :
           reporter.placementFigures(std::string(effectName) + "/" + setting.name, frames)) {
        floorTimes.push_back(f.floorNs);
      }
    }
    std::printf("  %6lld", static_cast<long long>(frames));
    if (floorTimes.empty()) {
      std::printf("  %9s", "-");
    } else {
      std::printf("  %9.1f", medianOf(floorTimes));
    }
    for (const Setting &setting : settings) {
      const auto found =
          reporter.placementFigures(std::string(effectName) + "/" + setting.name, frames);
      if (found.empty()) {
        std::printf("  %*s", width, "-");
        continue;
      }
      std::vector<double> ratios;
      for (const auto &f : found) {
        ratios.push_back(f.ratio);
      }
      const double median = medianOf(ratios);
      const bool above = setting.judged && median > kAllowedRatio;
      within = within && !above;
      char figure[64];
      std::snprintf(figure, sizeof figure, "%.3f [%.2f-%.2f]%s", median,
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), above ? " (above)" : "");
      std::printf("  %*s", width, figure);
    }
    std::printf("\n");
  }
  std::printf("%s: the judged settings stay within %.2f in the median over the placements: %s\n",
              effectName, kAllowedRatio, within ? "yes" : "NO");
  return 0;
}

} // namespace bench
