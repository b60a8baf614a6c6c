// Effect<>: an effect's rows, identity and capability words served by the
// framework; the record's shape; the process pair from one block template; the
// stored parameters; the bounded text copy; the allocation createEffect makes.
#include "framework/Effect.h"

#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

using namespace fw;

namespace {

// One row of every kind of display; a described identity.
class TableEffect : public Effect<TableEffect> {
public:
  // Each row gives a name, a label and the display kind. The rows fix the parameter count at 6 and
  // choose how each value is shown.
  static constexpr ParamRow kParams[] = {
      {"number", "n", ParamDisplay::Number}, {"gain", "dB", ParamDisplay::Decibels},
      {"period", "Hz", ParamDisplay::Hertz}, {"length", "ms", ParamDisplay::Milliseconds},
      {"count", "", ParamDisplay::Integer},  {"own", "(1/16) / x", ParamDisplay::Own},
  };
  static constexpr const char *kWords[] = {"sendVstEvents", "1in2out"};
  // Name, vendor and product texts, version 7, and the capability words answered with 1.
  static constexpr EffectIdentity kIdentity{"Table", "Vendor", "Product", 7,
                                            capabilityList(kWords)};
  static constexpr const char *kProgramName = "Only one";

  // The 3 becomes the record's program count.
  explicit TableEffect(HostCallback host = nullptr) : Effect(host, 3) {}
  void processAdding(float **, float **, int32_t) override {}

  // Serves values[index] as the parameter value shown by the display rows.
  float shownValue(int32_t index) { return values[index]; }
  // The row marked Own shows this text; index 5 writes "mine".
  void copyOwnDisplay(int32_t index, char *text) { std::strcpy(text, index == 5 ? "mine" : "?"); }

  // At the default rate of 44100, the rows show 441 as 100.0000 Hz (44100 / 441) and 4410 as
  // 100.0000 ms (4410 / 44100 × 1000). The Integer row shows 6.9 as "      6".
  float values[6] = {0.5f, 1.0f, 441.0f, 4410.0f, 6.9f, 0.0f};
};

// Rows only: the identity and the display hooks keep the framework's defaults.
class BareEffect : public Effect<BareEffect> {
public:
  static constexpr ParamRow kParams[] = {{"value", "", ParamDisplay::Integer}};
  explicit BareEffect(HostCallback host = nullptr) : Effect(host) {}
  // Storing the value lets the default display hook show whatever the test puts in value.
  void setParamValue(int32_t, float v) override { value = v; }
  float getParamValue(int32_t) override { return value; }
  void processAdding(float **, float **, int32_t) override {}
  float value = 0.0f;
};

class ThrowingEffect : public Effect<ThrowingEffect> {
public:
  static constexpr ParamRow kParams[] = {{"x", "", ParamDisplay::Number}};
  // Always throws, so that newEffect's failure path can be tested.
  explicit ThrowingEffect(HostCallback host) : Effect(host) { throw std::runtime_error("no"); }
  void processAdding(float **, float **, int32_t) override {}
};

// The shape, the process pair and the stored parameters from the framework.
class GluedEffect : public Effect<GluedEffect, Process::ByBlock, 3> {
public:
  static constexpr ParamRow kParams[] = {
      {"a", "", ParamDisplay::Number, 0.25f},
      {"b", "", ParamDisplay::Number}, // no initial value: 0
      {"c", "", ParamDisplay::Number, -3.0f},
  };
  // Three inputs, five outputs, an id, and two flags; the record takes all four from here.
  static constexpr EffectShape kShape{3, 5, fourCharCode('G', 'l', 'u', 'e'),
                                      kFlagMonoCapable | kFlagStateBlocks};
  explicit GluedEffect(HostCallback host = nullptr) : Effect(host) {}

  // Output 0 gets parameter 0, added or in place of what it holds.
  template <bool Adding> void processBlock(float **, float **outputs, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
      // param(0) reads the stored parameter, 0.25 unless changed.
      outputs[0][i] = Adding ? outputs[0][i] + param(0) : param(0);
    }
  }
  // Runs after each stored change, never for the initial values or for an index that is not
  // stored.
  void onParamChanged(int32_t index, float value) {
    lastIndex = index;
    lastValue = value;
    ++changes;
  }
  int32_t lastIndex = -1;
  float lastValue = 0.0f;
  int changes = 0;
};

float kNaNf() { return std::numeric_limits<float>::quiet_NaN(); }

// Fills 63 '#' characters and a terminator, so a request that writes nothing returns exactly the
// 63-'#' string the tests compare against.
std::string request(EffectBase &effect, int32_t code, int32_t index = 0, IntPtr *answer = nullptr) {
  char text[64];
  std::memset(text, '#', sizeof text);
  text[sizeof text - 1] = '\0';
  const IntPtr a = effect.handleRequest(code, index, 0, text, 0.0f);
  if (answer != nullptr) {
    *answer = a;
  }
  return text;
}

} // namespace

TEST_CASE("the record's counts come from the rows and the programs given") {
  TableEffect effect;
  CHECK(effect.effectRecord()->paramCount == 6);
  CHECK(effect.effectRecord()->programCount == 3);
  BareEffect bare;
  CHECK(bare.effectRecord()->paramCount == 1);
  CHECK(bare.effectRecord()->programCount == 1);
}

TEST_CASE("the record's shape comes from kShape; without one it keeps the record's defaults") {
  GluedEffect glued;
  const EffectRecord &record = *glued.effectRecord();
  CHECK(record.inputCount == 3);
  CHECK(record.outputCount == 5);
  CHECK(record.effectId == fourCharCode('G', 'l', 'u', 'e'));
  CHECK(record.flags == (kFlagMonoCapable | kFlagStateBlocks));
  BareEffect bare;
  CHECK(bare.effectRecord()->inputCount == 1);
  CHECK(bare.effectRecord()->outputCount == 2);
  CHECK(bare.effectRecord()->effectId == kDefaultEffectId);
  CHECK(bare.effectRecord()->flags == 0u);
}

TEST_CASE(
    "Process::ByBlock: the record's two process entries run processBlock adding and in place") {
  GluedEffect effect;
  EffectRecord *record = effect.effectRecord();
  float samples[2] = {1.0f, 2.0f};
  float *outputs[1] = {samples};
  // The adding entry turns 1 and 2 into 1.25 and 2.25. The overwriting entry, given 1 frame, sets
  // only sample 0 to 0.25 and leaves 2.25.
  record->processEntry(record, nullptr, outputs, 2);
  CHECK(samples[0] == 1.25f);
  CHECK(samples[1] == 2.25f);
  record->overwritingEntry(record, nullptr, outputs, 1);
  CHECK(samples[0] == 0.25f);
  CHECK(samples[1] == 2.25f);
}

TEST_CASE(
    "stored parameters: initial values from the rows, stored unchanged, the hook after each") {
  GluedEffect effect;
  EffectRecord *record = effect.effectRecord();
  CHECK(record->getParamEntry(record, 0) == 0.25f);
  CHECK(record->getParamEntry(record, 1) == 0.0f);
  CHECK(record->getParamEntry(record, 2) == -3.0f);
  CHECK(effect.changes == 0); // the initial values are not changes

  // Values outside 0..1, and even NaN, are stored as given and trigger the hook.
  record->setParamEntry(record, 1, 7.5f); // outside 0..1: kept as given
  CHECK(record->getParamEntry(record, 1) == 7.5f);
  CHECK(effect.lastIndex == 1);
  CHECK(effect.lastValue == 7.5f);
  record->setParamEntry(record, 0, kNaNf());
  CHECK(std::isnan(record->getParamEntry(record, 0)));
  CHECK(effect.changes == 2);

  // An unknown index is neither stored nor announced, and reads 0.
  for (const int32_t index : {-1, 3, 1000}) {
    record->setParamEntry(record, index, 9.0f);
    CHECK(record->getParamEntry(record, index) == 0.0f);
  }
  CHECK(effect.changes == 2);
  CHECK(record->getParamEntry(record, 2) == -3.0f);
}

TEST_CASE("names, labels and displays come from the rows, each display through its operation") {
  TableEffect effect;
  struct Case {
    int32_t index;
    const char *name;
    const char *label;
    const char *display;
  };
  // Number shows 0.5 as 0.500000. Decibels shows 1.0 as 0.000000. Integer pads to a width of 7.
  const Case cases[] = {
      {0, "number", "n", "0.500000"},  {1, "gain", "dB", "0.000000"},
      {2, "period", "Hz", "100.0000"}, {3, "length", "ms", "100.0000"},
      {4, "count", "", "      6"},     {5, "own", "(1/16) / x", "mine"},
  };
  for (const Case &c : cases) {
    CAPTURE(c.index);
    CHECK(request(effect, kReqParamName, c.index) == c.name);
    CHECK(request(effect, kReqParamLabel, c.index) == c.label);
    CHECK(request(effect, kReqParamDisplay, c.index) == c.display);
  }
}

TEST_CASE("an index outside the rows, or no buffer, gets nothing written") {
  TableEffect effect;
  const std::string untouched(63, '#');
  for (int32_t index : {-1, 6, 1000}) {
    CAPTURE(index);
    for (int32_t code : {kReqParamName, kReqParamLabel, kReqParamDisplay}) {
      CHECK(request(effect, code, index) == untouched);
      // With a null buffer the answer is still 0.
      CHECK(effect.handleRequest(code, 0, 0, nullptr, 0.0f) == 0); // and no crash
    }
  }
}

TEST_CASE("default display hooks: the parameter's value, an integer limited before conversion") {
  BareEffect effect;
  struct Case {
    float value;
    const char *display;
  };
  const Case cases[] = {
      {3.9f, "      3"}, {-2.5f, "     -2"}, {1e20f, "      0"}, {-1e20f, "      0"}};
  for (const Case &c : cases) {
    CAPTURE(c.value);
    effect.value = c.value;
    CHECK(request(effect, kReqParamDisplay, 0) == c.display);
  }
}

TEST_CASE("identity texts, version and capability words answered from the constants") {
  TableEffect effect;
  IntPtr answer = -1;
  CHECK(request(effect, kReqEffectName, 0, &answer) == "Table");
  // Each identity text answers 1 when it writes.
  CHECK(answer == 1);
  CHECK(request(effect, kReqVendorText, 0, &answer) == "Vendor");
  CHECK(answer == 1);
  CHECK(request(effect, kReqProductText, 0, &answer) == "Product");
  CHECK(answer == 1);
  CHECK(effect.handleRequest(kReqVendorVersion, 0, 0, nullptr, 0.0f) == 7);
  char yes[] = "1in2out";
  char caseDiffers[] = "sendvstevents";
  char other[] = "receiveVstEvents";
  CHECK(effect.handleRequest(kReqCapability, 0, 0, yes, 0.0f) == 1);
  // The lowercase spelling answers 0, so words are matched with case. A word outside the list, or
  // a null pointer, also answers 0.
  CHECK(effect.handleRequest(kReqCapability, 0, 0, caseDiffers, 0.0f) == 0);
  CHECK(effect.handleRequest(kReqCapability, 0, 0, other, 0.0f) == 0);
  CHECK(effect.handleRequest(kReqCapability, 0, 0, nullptr, 0.0f) == 0);
  CHECK(effect.handleRequest(kReqEffectName, 0, 0, nullptr, 0.0f) == 0);
  // The single program's name is taken from kProgramName.
  CHECK(request(effect, kReqGetProgramName) == "Only one");
}

TEST_CASE("an effect that gives no identity answers as the framework's defaults") {
  BareEffect effect;
  const std::string untouched(63, '#');
  for (int32_t code : {kReqEffectName, kReqVendorText, kReqProductText}) {
    IntPtr answer = -1;
    // Without an identity the buffer is left untouched and the answer is 0.
    CHECK(request(effect, code, 0, &answer) == untouched);
    CHECK(answer == 0);
  }
  CHECK(effect.handleRequest(kReqVendorVersion, 0, 0, nullptr, 0.0f) == 0);
  char keyword[] = "sendVstEvents";
  CHECK(effect.handleRequest(kReqCapability, 0, 0, keyword, 0.0f) == 0);
  CHECK(request(effect, kReqGetProgramName).empty());
}

TEST_CASE("copyText: at most capacity - 1 characters, always terminated") {
  struct Case {
    const char *source;
    std::size_t capacity;
    const char *expected;
  };
  // With capacity 4, "abcdef" and "abcd" both become "abc". With capacity 1, only the terminator
  // fits.
  const Case cases[] = {
      {"Default", 80, "Default"}, {"abcdef", 4, "abc"}, {"abc", 4, "abc"},
      {"abcd", 4, "abc"},         {"", 4, ""},          {"abc", 1, ""},
  };
  for (const Case &c : cases) {
    CAPTURE(c.source);
    CAPTURE(c.capacity);
    char buffer[96];
    std::memset(buffer, '#', sizeof buffer);
    copyText(buffer, c.source, c.capacity);
    CHECK(std::string(buffer) == c.expected);
    // The byte at index capacity, the first one outside the allowed space, keeps its '#'.
    CHECK(buffer[c.capacity] == '#'); // nothing written past the capacity
  }
}

TEST_CASE("newEffect: the effect, or null when its construction throws") {
  EffectBase *effect = newEffect<BareEffect>(nullptr);
  REQUIRE(effect != nullptr);
  // The record points back to the effect that owns it. The effect is deleted through its base
  // pointer.
  CHECK(effect->effectRecord()->effectObject == effect);
  delete effect;
  // The constructor's exception stays inside newEffect, which returns null instead.
  CHECK(newEffect<ThrowingEffect>(nullptr) == nullptr);
}
