// The plug-ins as a release package holds them, loaded from the folder named
// by PACKAGE_PLUGIN_DIR through our host code and played like a host would.
// Built for each width of the Linux libraries (the i686 ones have no plughost
// in the package to render them).
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "framework/RequestCodes.h"
#include "host/PluginHost.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int32_t kFrames = 512;

struct Opened {
  std::unique_ptr<host::PluginLibrary> library;
  std::unique_ptr<host::PluginInstance> instance;
};

// Loads NAME.so from the package folder and opens it at 44.1 kHz, 512 frames.
Opened openPackaged(const char *name) {
  const char *folder = std::getenv("PACKAGE_PLUGIN_DIR");
  REQUIRE_MESSAGE(folder != nullptr, "PACKAGE_PLUGIN_DIR names the package's plug-in folder");
  Opened opened;
  std::string error;
  opened.library = host::PluginLibrary::load(std::string(folder) + "/" + name + ".so", error);
  REQUIRE_MESSAGE(opened.library, error);
  opened.instance = host::PluginInstance::open(opened.library->mainFunction(), error);
  REQUIRE_MESSAGE(opened.instance, error);
  REQUIRE(opened.instance->record()->magic == fw::kRecordMagic);
  opened.instance->dispatch(fw::kReqOpen);
  opened.instance->setSampleRate(44100.0f);
  opened.instance->setBlockSize(kFrames);
  return opened;
}

float signalAt(int64_t frame) {
  // A tone whose loudness swells and falls twice a second.
  const double t = static_cast<double>(frame) / 44100.0;
  return static_cast<float>(0.8 * std::fabs(std::sin(6.283 * t)) * std::sin(6.283 * 220.0 * t));
}

} // namespace

TEST_CASE("QERN from the package: identity, audio passed through, level as control changes") {
  Opened qern = openPackaged("QERN");
  host::PluginInstance &plugin = *qern.instance;
  CHECK(plugin.text(fw::kReqEffectName) == "Wendaro");
  CHECK(plugin.text(fw::kReqVendorText) == "QERN");
  CHECK(plugin.dispatch(fw::kReqVendorVersion) == 1);
  REQUIRE(plugin.record()->inputCount == 2);
  REQUIRE(plugin.record()->outputCount == 2);

  plugin.resume();
  std::vector<float> in[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
  std::vector<float> out[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
  float *inputs[2] = {in[0].data(), in[1].data()};
  float *outputs[2] = {out[0].data(), out[1].data()};
  bool passedThrough = true;
  for (int block = 0; block < 86; ++block) { // one second
    for (int32_t i = 0; i < kFrames; ++i) {
      const float x = signalAt(plugin.samplePosition + i);
      in[0][i] = x;
      in[1][i] = -0.5f * x;
    }
    plugin.processOverwriting(inputs, outputs, kFrames);
    passedThrough = passedThrough && out[0] == in[0] && out[1] == in[1];
  }
  plugin.suspend();
  CHECK(passedThrough);

  // A swelling level sends several different control-change values.
  std::set<int> values;
  for (const host::ReceivedEvent &e : plugin.events()) {
    CHECK((e.event.midiBytes[0] & 0xF0) == 0xB0);
    CHECK(e.event.midiBytes[1] <= 127);
    CHECK(e.event.midiBytes[2] <= 127);
    values.insert(e.event.midiBytes[2]);
  }
  CHECK(values.size() >= 3);
}

TEST_CASE("GAIN from the package: identity, the signal walks across the outputs with the song") {
  Opened gain = openPackaged("GAIN");
  host::PluginInstance &plugin = *gain.instance;
  CHECK(plugin.dispatch(fw::kReqVendorVersion) == 0);
  REQUIRE(plugin.record()->inputCount == 1);
  REQUIRE(plugin.record()->outputCount == 8);

  // Fast attack, a decay that closes before the next tick: an output every eighth.
  plugin.setParam(0, 1.0f);
  plugin.setParam(1, 0.6f);
  plugin.transport.tempo = 120.0;
  plugin.resume();
  std::vector<float> in(kFrames);
  std::vector<std::vector<float>> out(8, std::vector<float>(kFrames));
  float *inputs[1] = {in.data()};
  float *outputs[8];
  for (int n = 0; n < 8; ++n) {
    outputs[n] = out[n].data();
  }
  std::set<int> used;
  bool oneOutputPerBlock = true;
  for (int block = 0; block < 4 * 86; ++block) { // four seconds, eight quarter notes
    for (int32_t i = 0; i < kFrames; ++i) {
      in[i] = 0.5f + 0.25f * std::sin(0.05f * static_cast<float>(i));
    }
    plugin.processOverwriting(inputs, outputs, kFrames);
    int carrying = 0;
    for (int n = 0; n < 8; ++n) {
      bool silent = true;
      for (float x : out[n]) {
        silent = silent && x == 0.0f;
      }
      if (!silent) {
        used.insert(n);
        ++carrying;
      }
    }
    oneOutputPerBlock = oneOutputPerBlock && carrying <= 1;
  }
  plugin.suspend();
  CHECK(oneOutputPerBlock);
  CHECK(used.size() == 8);
}
