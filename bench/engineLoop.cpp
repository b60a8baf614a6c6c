// The C++ side of bench/python_bench.py: the same processing as the Python
// package's call, written directly on the engine's public API, so that the
// difference between the two is what the Python layer costs.
//
//   engineLoop render PLUGIN SECONDS RUNS   a stereo array of SECONDS at 44.1 kHz
//                                           through the plug-in in blocks of 512,
//                                           into a newly allocated output, RUNS times
//   engineLoop block PLUGIN CALLS           one 512-frame buffer, CALLS times
//
// Prints one line per measurement: "render SECONDS_TAKEN CHECKSUM" and
// "reused SECONDS_TAKEN CHECKSUM" (the output array kept from the run before,
// so no page is faulted in), or "block NANOSECONDS_PER_CALL". The input is
// noise that python_bench.py makes bit for bit the same; the checksum (the
// sum of the output's bit patterns modulo 2^64) lets it check that both sides
// computed the same output.
#include "plughost/Plugin.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>

namespace {

constexpr int kBlock = 512;
constexpr int kChannels = 2;
constexpr double kRate = 44100.0;

// Noise in [-0.5, 0.5) from the frame and channel; exact in single precision,
// so numpy computes the same bits.
float noise(uint32_t frame, uint32_t channel) {
  uint32_t h = frame * 2654435761u + channel * 0x9E3779B9u;
  h ^= h >> 15;
  return static_cast<float>(h >> 8) * (1.0f / 16777216.0f) - 0.5f;
}

uint64_t checksum(const float *data, std::size_t count) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &data[i], sizeof bits);
    sum += bits;
  }
  return sum;
}

// An output array allocated as numpy allocates a large one: its pages are
// first touched while the plug-in writes them, and the kernel is asked for
// huge pages (numpy's madvise), which makes those first touches far cheaper.
struct FreeDeleter {
  void operator()(float *p) const { std::free(p); }
};
using Output = std::unique_ptr<float[], FreeDeleter>;

Output allocateOutput(std::size_t count) {
  constexpr std::size_t kHuge = std::size_t{1} << 21;
  const std::size_t bytes = (count * sizeof(float) + kHuge - 1) / kHuge * kHuge;
  auto *p = static_cast<float *>(std::aligned_alloc(kHuge, bytes));
  if (p == nullptr) {
    throw plughost::Error("out of memory for the output");
  }
  madvise(p, bytes, MADV_HUGEPAGE);
  return Output(p);
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One pass over `frames` frames of `in` (channel after channel) into `out`,
// from a cleared plug-in at the song's start, as the Python call plays it.
void render(plughost::Plugin &plugin, const float *in, float *out, int64_t frames) {
  plugin.reset();
  plugin.rewind();
  const float *inputs[kChannels];
  float *outputs[kChannels];
  for (int64_t position = 0; position < frames; position += kBlock) {
    const int n = static_cast<int>(std::min<int64_t>(kBlock, frames - position));
    for (int c = 0; c < kChannels; ++c) {
      inputs[c] = in + c * frames + position;
      outputs[c] = out + c * frames + position;
    }
    plugin.process(inputs, outputs, n);
  }
}

int usage() {
  std::fprintf(stderr, "usage: engineLoop render PLUGIN SECONDS RUNS\n"
                       "       engineLoop block PLUGIN CALLS\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    return usage();
  }
  const std::string mode = argv[1];
  try {
    plughost::Plugin plugin = plughost::Plugin::open(argv[2], kRate, kBlock);
    if (plugin.inputs() != kChannels || plugin.outputs() != kChannels) {
      std::fprintf(stderr, "engineLoop: %s is not a stereo effect\n", argv[2]);
      return 1;
    }
    if (mode == "render" && argc == 5) {
      const auto frames = static_cast<int64_t>(std::atof(argv[3]) * kRate + 0.5);
      const int runs = std::max(1, std::atoi(argv[4]));
      const auto count = static_cast<std::size_t>(frames) * kChannels;
      std::unique_ptr<float[]> in(new float[count]);
      for (int c = 0; c < kChannels; ++c) {
        for (int64_t i = 0; i < frames; ++i) {
          in[static_cast<std::size_t>(c * frames + i)] =
              noise(static_cast<uint32_t>(i), static_cast<uint32_t>(c));
        }
      }
      Output out;
      for (int run = 0; run < runs; ++run) {
        // A new output each run, as the Python call allocates one.
        out.reset();
        const auto start = std::chrono::steady_clock::now();
        out = allocateOutput(count);
        render(plugin, in.get(), out.get(), frames);
        const auto taken = std::chrono::steady_clock::now() - start;
        std::printf("render %.6f %llu\n", seconds(taken),
                    static_cast<unsigned long long>(checksum(out.get(), count)));
        const auto again = std::chrono::steady_clock::now();
        render(plugin, in.get(), out.get(), frames);
        const auto reused = std::chrono::steady_clock::now() - again;
        std::printf("reused %.6f %llu\n", seconds(reused),
                    static_cast<unsigned long long>(checksum(out.get(), count)));
        std::fflush(stdout);
      }
      return 0;
    }
    if (mode == "block" && argc == 4) {
      const long calls = std::max(1L, std::atol(argv[3]));
      std::vector<float> in(static_cast<std::size_t>(kBlock) * kChannels);
      std::vector<float> out(in.size());
      for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kBlock; ++i) {
          in[static_cast<std::size_t>(c * kBlock + i)] = noise(static_cast<uint32_t>(i), c);
        }
      }
      const float *inputs[kChannels] = {in.data(), in.data() + kBlock};
      float *outputs[kChannels] = {out.data(), out.data() + kBlock};
      const auto start = std::chrono::steady_clock::now();
      for (long i = 0; i < calls; ++i) {
        plugin.process(inputs, outputs, kBlock);
      }
      const auto taken = std::chrono::steady_clock::now() - start;
      std::printf("block %.1f\n", seconds(taken) * 1e9 / static_cast<double>(calls));
      return 0;
    }
    return usage();
  } catch (const plughost::Error &e) {
    std::fprintf(stderr, "engineLoop: %s\n", e.what());
    return 1;
  }
}
