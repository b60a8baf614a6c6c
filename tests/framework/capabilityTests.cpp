// The capability keyword tables, and how the defaults answer and ask.
#include "PlainEffect.h"
#include "framework/Capabilities.h"
#include "framework/EffectBaseEx.h"

#include <doctest/doctest.h>

#include <cstring>
#include <iterator>
#include <string>

using namespace fw;

namespace {

template <std::size_t N>
void checkTable(const char *const (&table)[N], std::initializer_list<const char *> expected) {
  // The sizes are required to match before any indexing, so a table shorter than the list stops
  // the test before reading past its end.
  REQUIRE(N == expected.size());
  std::size_t i = 0;
  for (const char *keyword : expected) {
    CAPTURE(i);
    // Checked before building a std::string from the entry, because constructing one from a null
    // pointer is undefined.
    REQUIRE(table[i] != nullptr);
    CHECK(std::string(table[i]) == keyword);
    ++i;
  }
}

using testing_fw::PlainEffect;

// The callback cannot carry context, so the answer it gives and what it saw go through these
// globals.
IntPtr capabilityAnswer = 0;
const void *askedKeyword = nullptr;
int32_t askedCode = -1;

IntPtr PLUGIN_CALL capabilityHost(EffectRecord *, int32_t code, int32_t, IntPtr, void *ptr, float) {
  askedCode = code;
  askedKeyword = ptr;
  return capabilityAnswer;
}

} // namespace

TEST_CASE("the host capability keywords, in order") {
  // The table is compared position by position, so the order matters as well as the words.
  checkTable(kHostCapabilityKeywords,
             {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
              "receiveVstMidiEvent", "receiveVstTimeInfo", "reportConnectionChanges",
              "acceptIOChanges", "sizeWindow", "asyncProcessing", "offline", "supplyIdle",
              "supportShell"});
}

TEST_CASE("the effect capability keywords, in order") {
  checkTable(kEffectCapabilityKeywords, {"sendVstEvents",
                                         "sendVstMidiEvent",
                                         "sendVstTimeInfo",
                                         "receiveVstEvents",
                                         "receiveVstMidiEvent",
                                         "receiveVstTimeInfo",
                                         "offline",
                                         "plugAsChannelInsert",
                                         "plugAsSend",
                                         "mixDryWet",
                                         "noRealTime",
                                         "multipass",
                                         "metapass",
                                         "1in1out",
                                         "1in2out",
                                         "2in1out",
                                         "2in2out",
                                         "2in4out",
                                         "4in2out",
                                         "4in4out",
                                         "4in8out",
                                         "8in4out",
                                         "8in8out"});
}

TEST_CASE("an effect that keeps the default answers 0 to every keyword") {
  PlainEffect effect;
  for (const char *k : kEffectCapabilityKeywords) {
    CAPTURE(k);
    char keyword[32];
    // Copied into a writable array because the request carries a non-const pointer.
    std::strcpy(keyword, k);
    CHECK(effect.handleRequest(kReqCapability, 0, 0, keyword, 0.0f) == 0);
  }
  // Case matters and the empty string is a keyword too; the default still answers 0 to both.
  char other[] = "SendVstEvents";
  CHECK(effect.handleRequest(kReqCapability, 0, 0, other, 0.0f) == 0);
  char empty[] = "";
  CHECK(effect.handleRequest(kReqCapability, 0, 0, empty, 0.0f) == 0);
}

TEST_CASE("asking the host about a keyword sends the keyword itself") {
  char keyword[] = "sizeWindow";
  struct Case {
    IntPtr hostAnswer;
    int32_t result;
  };
  // Any nonzero host answer (1, -1 or 3) becomes 1, and 0 stays 0.
  for (const Case c : {Case{1, 1}, Case{-1, 1}, Case{0, 0}, Case{3, 1}}) {
    CAPTURE(c.hostAnswer);
    capabilityAnswer = c.hostAnswer;
    askedKeyword = nullptr;
    PlainEffect effect(capabilityHost);
    CHECK(effect.askHostCapability(keyword) == c.result);
    CHECK(askedCode == kHostQueryCapability);
    // The effect passes its caller's pointer to the host, not a copy of the keyword.
    CHECK(askedKeyword == keyword);
  }
  PlainEffect alone;
  // With no host, the effect answers 0 without asking.
  CHECK(alone.askHostCapability(keyword) == 0);
}
