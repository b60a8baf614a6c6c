// Effect<>: an effect's rows, identity and capability words served by the
// framework; the bounded text copy; the allocation createEffect makes.
#include "framework/Effect.h"

#include <doctest/doctest.h>

#include <cstring>
#include <stdexcept>
#include <string>

using namespace fw;

namespace {

// One row of every kind of display; a described identity.
class TableEffect : public Effect<TableEffect> {
public:
  static constexpr ParamRow kParams[] = {
      {"number", "n", ParamDisplay::Number}, {"gain", "dB", ParamDisplay::Decibels},
      {"period", "Hz", ParamDisplay::Hertz}, {"length", "ms", ParamDisplay::Milliseconds},
      {"count", "", ParamDisplay::Integer},  {"own", "(1/16) / x", ParamDisplay::Own},
  };
  static constexpr const char *kWords[] = {"sendVstEvents", "1in2out"};
  static constexpr EffectIdentity kIdentity{"Table", "Vendor", "Product", 7,
                                            capabilityList(kWords)};
  static constexpr const char *kProgramName = "Only one";

  explicit TableEffect(HostCallback host = nullptr) : Effect(host, 3) {}
  void processAdding(float **, float **, int32_t) override {}

  float shownValue(int32_t index) { return values[index]; }
  void copyOwnDisplay(int32_t index, char *text) { std::strcpy(text, index == 5 ? "mine" : "?"); }

  float values[6] = {0.5f, 1.0f, 441.0f, 4410.0f, 6.9f, 0.0f};
};

// Rows only: the identity and the display hooks keep the framework's defaults.
class BareEffect : public Effect<BareEffect> {
public:
  static constexpr ParamRow kParams[] = {{"value", "", ParamDisplay::Integer}};
  explicit BareEffect(HostCallback host = nullptr) : Effect(host) {}
  void setParamValue(int32_t, float v) override { value = v; }
  float getParamValue(int32_t) override { return value; }
  void processAdding(float **, float **, int32_t) override {}
  float value = 0.0f;
};

class ThrowingEffect : public Effect<ThrowingEffect> {
public:
  static constexpr ParamRow kParams[] = {{"x", "", ParamDisplay::Number}};
  explicit ThrowingEffect(HostCallback host) : Effect(host) { throw std::runtime_error("no"); }
  void processAdding(float **, float **, int32_t) override {}
};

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

TEST_CASE("names, labels and displays come from the rows, each display through its operation") {
  TableEffect effect;
  struct Case {
    int32_t index;
    const char *name;
    const char *label;
    const char *display;
  };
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
  CHECK(effect.handleRequest(kReqCapability, 0, 0, caseDiffers, 0.0f) == 0);
  CHECK(effect.handleRequest(kReqCapability, 0, 0, other, 0.0f) == 0);
  CHECK(effect.handleRequest(kReqCapability, 0, 0, nullptr, 0.0f) == 0);
  CHECK(effect.handleRequest(kReqEffectName, 0, 0, nullptr, 0.0f) == 0);
  CHECK(request(effect, kReqGetProgramName) == "Only one");
}

TEST_CASE("an effect that gives no identity answers as the framework's defaults") {
  BareEffect effect;
  const std::string untouched(63, '#');
  for (int32_t code : {kReqEffectName, kReqVendorText, kReqProductText}) {
    IntPtr answer = -1;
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
    CHECK(buffer[c.capacity] == '#'); // nothing written past the capacity
  }
}

TEST_CASE("newEffect: the effect, or null when its construction throws") {
  EffectBase *effect = newEffect<BareEffect>(nullptr);
  REQUIRE(effect != nullptr);
  CHECK(effect->effectRecord()->effectObject == effect);
  delete effect;
  CHECK(newEffect<ThrowingEffect>(nullptr) == nullptr);
}
