// EffectBaseEx: the dispatcher for requests 25 to 58, the defaults of its
// operations, its hand-over to the base dispatcher and its flag setters.
#include "PlainEffect.h"
#include "framework/EffectBaseEx.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>

using namespace fw;

namespace {

using testing_fw::kWidePointer;
using testing_fw::kWideValue;

// Only the address of this buffer matters: kText is handed over as ptr and must come back
// unchanged in the recorded call.
char textBuffer[16];
void *const kText = textBuffer;

// One call of an operation: its name and its arguments in order.
struct Call {
  // Name of the operation reached; the fields below hold its arguments in the slots each override
  // chooses, and stay zero, null or false where the operation takes fewer.
  std::string operation;
  IntPtr a = 0;
  IntPtr b = 0;
  void *ptr = nullptr;
  float f = 0.0f;
  bool flag = false;
};

// All six fields must match, so a call that reaches the right operation but moves an argument to
// another slot, or gets the flag or float wrong, fails the CHECK.
bool operator==(const Call &x, const Call &y) {
  return x.operation == y.operation && x.a == y.a && x.b == y.b && x.ptr == y.ptr && x.f == y.f &&
         x.flag == y.flag;
}

// Lets doctest print both sides of a failed Call comparison; the pointer is printed as its integer
// address, and the temporary std::string lives until the end of the full expression, so c_str() is
// read while it still exists.
doctest::String toString(const Call &c) {
  return (c.operation + "(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ", " +
          std::to_string(reinterpret_cast<uintptr_t>(c.ptr)) + ", " + std::to_string(c.f) + ", " +
          (c.flag ? "true" : "false") + ")")
      .c_str();
}

// Overrides every operation that requests 25 to 58 reach; records the call and
// answers with the result chosen by the test.
class RecordingEffect : public EffectBaseEx {
public:
  RecordingEffect() : EffectBaseEx(nullptr, 16, 2) {}
  // Audio processing is not exercised here; the empty body only completes the class.
  void processAdding(float **, float **, int32_t) override {}

  // Number of operations reached since construction; each test builds a fresh effect, so 1 means
  // the request reached exactly one operation.
  int calls = 0;
  // Only the latest call is kept, which is enough because each request must make a single call.
  Call last;
  // The three results below are returned by whichever override is reached, letting a test choose
  // the operation's answer before sending the request.
  bool boolResult = false;
  int32_t intResult = 0;
  void *pointerResult = nullptr;

  // The event list pointer is recorded in ptr and compared by address.
  int32_t receiveEvents(EventList *list) override { return noteInt({"receiveEvents", 0, 0, list}); }
  bool isParamAutomatable(int32_t i) override { return noteBool({"isParamAutomatable", i}); }
  bool textToParam(int32_t i, char *t) override { return noteBool({"textToParam", i, 0, t}); }
  int32_t programCategoryCount() override { return noteInt({"programCategoryCount"}); }
  // The category goes in a and the index in b; row 29 sends index 4 and value 2 and expects
  // programNameAt(2, 4), so the dispatcher takes the category from value.
  bool programNameAt(int32_t category, int32_t i, char *t) override {
    return noteBool({"programNameAt", category, i, t});
  }
  bool copyProgramTo(int32_t d) override { return noteBool({"copyProgramTo", d}); }
  // The connection state is recorded in flag; the rows for request 31 show value 5 giving true and
  // value 0 giving false.
  void onInputConnection(int32_t i, bool on) override {
    note({"onInputConnection", i, 0, nullptr, 0.0f, on});
  }
  void onOutputConnection(int32_t i, bool on) override {
    note({"onOutputConnection", i, 0, nullptr, 0.0f, on});
  }
  bool inputPinProperties(int32_t i, void *p) override {
    return noteBool({"inputPinProperties", i, 0, p});
  }
  bool outputPinProperties(int32_t i, void *p) override {
    return noteBool({"outputPinProperties", i, 0, p});
  }
  int32_t effectCategory() override { return noteInt({"effectCategory"}); }
  int32_t asyncPosition() override { return noteInt({"asyncPosition"}); }
  // Returns pointerResult as a float pointer, so the pointer outcomes of the answer test can check
  // that the address comes back whole.
  float *asyncDestination() override {
    note({"asyncDestination"});
    return static_cast<float *>(pointerResult);
  }
  // Records count in a, the files pointer in ptr and start in flag; row 38 with index 7 and value
  // 3 expects count 3 and start true, so count comes from value and start from index.
  bool onOfflineNotify(void *files, int32_t count, bool start) override {
    return noteBool({"onOfflineNotify", count, 0, files, 0.0f, start});
  }
  bool onOfflinePrepare(void *tasks, int32_t count) override {
    return noteBool({"onOfflinePrepare", count, 0, tasks});
  }
  bool onOfflineRun(void *tasks, int32_t count) override {
    return noteBool({"onOfflineRun", count, 0, tasks});
  }
  bool onVariableIo(void *io) override { return noteBool({"onVariableIo", 0, 0, io}); }
  // The input pointer is stored as an integer in a, so a row can compare it against the wide value
  // the request carried in its value field.
  bool applySpeakerArrangement(void *input, void *output) override {
    return noteBool({"applySpeakerArrangement", reinterpret_cast<IntPtr>(input), 0, output});
  }
  // frames goes in a and rate in f; row 43 sends value 512 and opt 48000 and expects both back
  // unchanged.
  void setBlockSizeAndRate(int32_t frames, float rate) override {
    note({"setBlockSizeAndRate", frames, 0, nullptr, rate});
  }
  bool setBypassed(bool on) override { return noteBool({"setBypassed", 0, 0, nullptr, 0.0f, on}); }
  bool effectNameText(char *t) override { return noteBool({"effectNameText", 0, 0, t}); }
  bool errorText(char *t) override { return noteBool({"errorText", 0, 0, t}); }
  bool vendorText(char *t) override { return noteBool({"vendorText", 0, 0, t}); }
  bool productText(char *t) override { return noteBool({"productText", 0, 0, t}); }
  int32_t vendorVersion() override { return noteInt({"vendorVersion"}); }
  // All four arguments are kept in the slots they arrive in, so request 50 shows index, value, ptr
  // and opt handed over as they are.
  int32_t vendorCall(int32_t i, IntPtr v, void *p, float o) override {
    return noteInt({"vendorCall", i, v, p, o});
  }
  int32_t answerCapability(char *k) override { return noteInt({"answerCapability", 0, 0, k}); }
  // Like asyncDestination, answers with the pointer the test chose.
  void *iconHandle() override {
    note({"iconHandle"});
    return pointerResult;
  }
  // Records x in a and y in b; row 55 maps index 120 and value 80 to x and y.
  bool setEditorPosition(int32_t x, int32_t y) override {
    return noteBool({"setEditorPosition", x, y});
  }
  int32_t tailSampleCount() override { return noteInt({"tailSampleCount"}); }
  int32_t onIdle() override { return noteInt({"onIdle"}); }
  bool paramProperties(int32_t i, void *p) override {
    return noteBool({"paramProperties", i, 0, p});
  }
  bool needsKeys() override { return noteBool({"needsKeys"}); }
  int32_t protocolVersion() override { return noteInt({"protocolVersion"}); }

  // Reached by the base dispatcher.
  void onOpen() override { note({"onOpen"}); }

private:
  // Counts the call and overwrites last; noteBool and noteInt reuse it before returning the chosen
  // result.
  void note(const Call &c) {
    ++calls;
    last = c;
  }
  bool noteBool(const Call &c) {
    note(c);
    return boolResult;
  }
  int32_t noteInt(const Call &c) {
    note(c);
    return intResult;
  }
};

using testing_fw::PlainEffect;

// How the answer follows from the operation's result: Bool gives 1 or 0, Int passes the value
// through, Pointer gives the address as an integer, Always1 gives 1 whatever the operation does,
// and Inverted gives 1 for false and 0 for true, as the outcome tables of the second test spell
// out.
enum class Result { Bool, Int, Pointer, Always1, Inverted };

// One request: its fields, the call it must make, and how the answer follows
// from the operation's result.
struct RequestCase {
  // code selects the request; index, value, ptr and opt are sent exactly as they are listed.
  int32_t code, index;
  IntPtr value;
  void *ptr;
  float opt;
  // The call the request must produce, compared field by field.
  Call expected;
  Result result;
};

// One row per request from 25 to 58; requests 31, 32, 38 and 44 appear twice so that both values
// of their flag are covered, and row 32 uses value -1 to show a negative value also counts as
// true.
const RequestCase kRequests[] = {
    {25, 0, 0, kText, 0.0f, {"receiveEvents", 0, 0, kText}, Result::Int},
    {26, 1000, 0, nullptr, 0.0f, {"isParamAutomatable", 1000}, Result::Bool},
    {27, 1, 0, kText, 0.0f, {"textToParam", 1, 0, kText}, Result::Bool},
    {28, 0, 0, nullptr, 0.0f, {"programCategoryCount"}, Result::Int},
    {29, 4, 2, kText, 0.0f, {"programNameAt", 2, 4, kText}, Result::Bool},
    {30, 7, 0, nullptr, 0.0f, {"copyProgramTo", 7}, Result::Bool},
    {31, 1, 5, nullptr, 0.0f, {"onInputConnection", 1, 0, nullptr, 0.0f, true}, Result::Always1},
    {31, 1, 0, nullptr, 0.0f, {"onInputConnection", 1, 0, nullptr, 0.0f, false}, Result::Always1},
    {32, 3, -1, nullptr, 0.0f, {"onOutputConnection", 3, 0, nullptr, 0.0f, true}, Result::Always1},
    {32, 3, 0, nullptr, 0.0f, {"onOutputConnection", 3, 0, nullptr, 0.0f, false}, Result::Always1},
    {33, 1, 0, kText, 0.0f, {"inputPinProperties", 1, 0, kText}, Result::Bool},
    {34, 6, 0, kText, 0.0f, {"outputPinProperties", 6, 0, kText}, Result::Bool},
    {35, 0, 0, nullptr, 0.0f, {"effectCategory"}, Result::Int},
    {36, 0, 0, nullptr, 0.0f, {"asyncPosition"}, Result::Int},
    {37, 0, 0, nullptr, 0.0f, {"asyncDestination"}, Result::Pointer},
    {38, 7, 3, kText, 0.0f, {"onOfflineNotify", 3, 0, kText, 0.0f, true}, Result::Bool},
    {38, 0, 3, kText, 0.0f, {"onOfflineNotify", 3, 0, kText, 0.0f, false}, Result::Bool},
    {39, 0, 2, kText, 0.0f, {"onOfflinePrepare", 2, 0, kText}, Result::Bool},
    {40, 0, 4, kText, 0.0f, {"onOfflineRun", 4, 0, kText}, Result::Bool},
    {41, 0, 0, kText, 0.0f, {"onVariableIo", 0, 0, kText}, Result::Bool},
    {42,
     0,
     kWideValue,
     kText,
     0.0f,
     {"applySpeakerArrangement", kWideValue, 0, kText},
     Result::Bool},
    {43,
     0,
     512,
     nullptr,
     48000.0f,
     {"setBlockSizeAndRate", 512, 0, nullptr, 48000.0f},
     Result::Always1},
    {44, 0, 5, nullptr, 0.0f, {"setBypassed", 0, 0, nullptr, 0.0f, true}, Result::Bool},
    {44, 0, 0, nullptr, 0.0f, {"setBypassed", 0, 0, nullptr, 0.0f, false}, Result::Bool},
    {45, 0, 0, kText, 0.0f, {"effectNameText", 0, 0, kText}, Result::Bool},
    {46, 0, 0, kText, 0.0f, {"errorText", 0, 0, kText}, Result::Bool},
    {47, 0, 0, kText, 0.0f, {"vendorText", 0, 0, kText}, Result::Bool},
    {48, 0, 0, kText, 0.0f, {"productText", 0, 0, kText}, Result::Bool},
    {49, 0, 0, nullptr, 0.0f, {"vendorVersion"}, Result::Int},
    {50, 9, kWideValue, kText, 2.5f, {"vendorCall", 9, kWideValue, kText, 2.5f}, Result::Int},
    {51, 0, 0, kText, 0.0f, {"answerCapability", 0, 0, kText}, Result::Int},
    {52, 0, 0, nullptr, 0.0f, {"tailSampleCount"}, Result::Int},
    {53, 0, 0, nullptr, 0.0f, {"onIdle"}, Result::Int},
    {54, 0, 0, nullptr, 0.0f, {"iconHandle"}, Result::Pointer},
    {55, 120, 80, nullptr, 0.0f, {"setEditorPosition", 120, 80}, Result::Bool},
    {56, 1, 0, kText, 0.0f, {"paramProperties", 1, 0, kText}, Result::Bool},
    {57, 0, 0, nullptr, 0.0f, {"needsKeys"}, Result::Inverted},
    {58, 0, 0, nullptr, 0.0f, {"protocolVersion"}, Result::Int},
};

} // namespace

TEST_CASE("requests 25 to 58 call their operation with the request's fields") {
  // Indexed directly by request code, so it needs 59 entries for code 58 to be valid; the entries
  // below 25 stay unused.
  bool seen[59] = {};
  for (const auto &c : kRequests) {
    CAPTURE(c.code);
    CAPTURE(c.index);
    CAPTURE(c.value);
    seen[c.code] = true;
    // A fresh effect per row makes calls start at 0, so the next CHECK proves exactly one
    // operation ran.
    RecordingEffect effect;
    effect.handleRequest(c.code, c.index, c.value, c.ptr, c.opt);
    CHECK(effect.calls == 1);
    CHECK(effect.last == c.expected);
  }
  // Catches a request number missing from the table, which the first loop alone would not notice.
  for (int code = 25; code <= 58; ++code) {
    CAPTURE(code);
    CHECK(seen[code]);
  }
}

TEST_CASE("requests 25 to 58 turn the operation's result into the answer") {
  // Per kind of result: what the operation returns, and the answer expected.
  struct Outcome {
    bool boolResult;
    int32_t intResult;
    void *pointerResult;
    IntPtr answer;
  };
  // A bool result of true answers 1 and false answers 0.
  const Outcome boolOutcomes[] = {{true, 0, nullptr, 1}, {false, 0, nullptr, 0}};
  // Int results come back unchanged, including zero, a negative value and the largest int32.
  const Outcome intOutcomes[] = {
      {false, 0, nullptr, 0},
      {false, 7, nullptr, 7},
      {false, -123456, nullptr, -123456},
      {false, std::numeric_limits<int32_t>::max(), nullptr, std::numeric_limits<int32_t>::max()}};
  // Null answers 0; the wide pointer must answer kWideValue and kText its own address, so no bits
  // of the pointer are dropped.
  const Outcome pointerOutcomes[] = {{false, 0, nullptr, 0},
                                     {false, 0, kWidePointer, kWideValue},
                                     {false, 0, kText, reinterpret_cast<IntPtr>(kText)}};
  // The answer stays 1 even when every result is set to something else; the operations behind
  // these requests return nothing.
  const Outcome always1Outcomes[] = {{false, 0, nullptr, 1}, {true, -5, kText, 1}};
  // Used by request 57 only: needsKeys returning false answers 1 and true answers 0.
  const Outcome invertedOutcomes[] = {{false, 0, nullptr, 1}, {true, 0, nullptr, 0}};

  for (const auto &c : kRequests) {
    CAPTURE(c.code);
    const Outcome *begin = nullptr;
    std::size_t count = 0;
    // Every enumerator has a case, so begin is never left null when the inner loop runs.
    switch (c.result) {
    case Result::Bool:
      begin = boolOutcomes, count = std::size(boolOutcomes);
      break;
    case Result::Int:
      begin = intOutcomes, count = std::size(intOutcomes);
      break;
    case Result::Pointer:
      begin = pointerOutcomes, count = std::size(pointerOutcomes);
      break;
    case Result::Always1:
      begin = always1Outcomes, count = std::size(always1Outcomes);
      break;
    case Result::Inverted:
      begin = invertedOutcomes, count = std::size(invertedOutcomes);
      break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Outcome &o = begin[i];
      CAPTURE(i);
      // A fresh effect per outcome, with all three results set so whichever override the request
      // reaches returns the chosen value.
      RecordingEffect effect;
      effect.boolResult = o.boolResult;
      effect.intResult = o.intResult;
      effect.pointerResult = o.pointerResult;
      CHECK(effect.handleRequest(c.code, c.index, c.value, c.ptr, c.opt) == o.answer);
    }
  }
}

TEST_CASE("pointer answers and the pointer in value keep their full width") {
  // On 64-bit targets the pointer must have bits above the low 32, otherwise the checks below
  // could pass even if the pointer were cut to 32 bits.
  if (sizeof(void *) == 8) {
    CHECK(reinterpret_cast<uintptr_t>(kWidePointer) > 0xFFFFFFFFu);
  }
  RecordingEffect effect;
  effect.pointerResult = kWidePointer;
  // Both requests answer with a pointer result, and the answer must equal the pointer's full
  // integer value.
  CHECK(effect.handleRequest(kReqIcon, 0, 0, nullptr, 0.0f) == kWideValue);
  CHECK(effect.handleRequest(kReqAsyncBuffer, 0, 0, nullptr, 0.0f) == kWideValue);
  // The speaker arrangement's input pointer arrives in value; last.a holds it as an integer after
  // the call.
  effect.handleRequest(kReqSpeakerArrangement, 0, kWideValue, kText, 0.0f);
  CHECK(effect.last.a == kWideValue);
}

TEST_CASE("bool fields are true for any non-zero value") {
  // A value whose low 32 bits are zero is still non-zero where value is wide.
  const IntPtr highOnly = sizeof(IntPtr) == 8 ? static_cast<IntPtr>(INT64_C(1) << 40) : 0x40000000;
  // The minimum IntPtr has only its top bit set, so it too must count as true.
  const IntPtr values[] = {1, 5, -1, highOnly, std::numeric_limits<IntPtr>::min()};
  // Requests 31, 32 and 44 take their flag from value.
  for (int32_t code : {31, 32, 44}) {
    for (IntPtr v : values) {
      CAPTURE(code);
      CAPTURE(v);
      RecordingEffect effect;
      effect.handleRequest(code, 0, v, nullptr, 0.0f);
      CHECK(effect.last.flag);
    }
  }
  // Request 38 takes its flag from index.
  for (int32_t index : {1, 7, -1, std::numeric_limits<int32_t>::min()}) {
    CAPTURE(index);
    RecordingEffect effect;
    // Even the int32 minimum, with only its sign bit set, must give true.
    effect.handleRequest(kReqOfflineNotify, index, 0, nullptr, 0.0f);
    CHECK(effect.last.flag);
  }
}

TEST_CASE("every other request goes to the base dispatcher unchanged") {
  // One effect for the whole test, so calls counts across every request below.
  RecordingEffect effect;
  // The open request goes to the base dispatcher, which reaches onOpen and answers 0.
  CHECK(effect.handleRequest(kReqOpen, 0, 0, nullptr, 0.0f) == 0);
  CHECK(effect.last.operation == "onOpen");
  CHECK(effect.calls == 1);
  // The identify request is answered by the base dispatcher with a fixed number.
  CHECK(effect.handleRequest(kReqIdentify, 0, 0, nullptr, 0.0f) == 0x4E764566);
  // These codes lie outside 25 to 58; each must answer 0 and reach no recorded operation, which
  // the unchanged count of 1 after the loop shows.
  for (int32_t code : {59, 60, -1, 24 + 35, std::numeric_limits<int32_t>::max(),
                       std::numeric_limits<int32_t>::min()}) {
    CAPTURE(code);
    CHECK(effect.handleRequest(code, 1, 2, kText, 3.0f) == 0);
  }
  CHECK(effect.calls == 1);

  // A request the base dispatcher keeps state for: setting program 5 and reading it back shows the
  // request arrives with its value intact.
  PlainEffect plain;
  plain.handleRequest(kReqSetProgram, 0, 5, nullptr, 0.0f);
  CHECK(plain.handleRequest(kReqGetProgram, 0, 0, nullptr, 0.0f) == 5);
}

namespace {

// An effect with its own dispatcher that forwards to EffectBaseEx's: the base
// dispatcher must be reached directly, or this would call itself without end.
class ForwardingEffect : public EffectBaseEx {
public:
  ForwardingEffect() : EffectBaseEx(nullptr, 4, 1) {}
  void processAdding(float **, float **, int32_t) override {}
  // depth counts how many calls of this override are active; a nested call can only come from the
  // dispatcher below calling handleRequest virtually, and it answers -999 so the test sees it.
  IntPtr handleRequest(int32_t code, int32_t index, IntPtr value, void *ptr, float opt) override {
    if (++depth > 1) {
      --depth;
      return -999; // re-entered: the hand-over went through the virtual table
    }
    // The qualified name calls EffectBaseEx's dispatcher without virtual dispatch, and that
    // dispatcher must in turn reach its own base directly.
    const IntPtr answer = EffectBaseEx::handleRequest(code, index, value, ptr, opt);
    --depth;
    return answer;
  }
  // Starts at 0 and returns to 0 after every call, including the re-entered case.
  int depth = 0;
};

} // namespace

TEST_CASE("the hand-over to the base dispatcher is a direct call") {
  ForwardingEffect effect;
  // Identify, get-program and code 59 all pass through EffectBaseEx to the base dispatcher; any
  // virtual re-entry on the way would answer -999 instead.
  CHECK(effect.handleRequest(kReqIdentify, 0, 0, nullptr, 0.0f) == 0x4E764566);
  CHECK(effect.handleRequest(kReqGetProgram, 0, 0, nullptr, 0.0f) == 0);
  CHECK(effect.handleRequest(59, 0, 0, nullptr, 0.0f) == 0);
  // Protocol version is answered by EffectBaseEx itself with its default of 2.
  CHECK(effect.handleRequest(kReqProtocolVersion, 0, 0, nullptr, 0.0f) == 2);
}

TEST_CASE("the defaults of an effect that overrides nothing") {
  struct Case {
    int32_t code, index;
    IntPtr value;
    IntPtr answer;
  };
  // Requests 26 (any index, even 1000 or -1), 28, 31, 32, 43 and 57 answer 1, request 58 answers
  // 2, and every other request answers 0.
  const Case cases[] = {
      {25, 0, 0, 0}, {26, 0, 0, 1}, {26, 1000, 0, 1}, {26, -1, 0, 1}, {27, 0, 0, 0}, {28, 0, 0, 1},
      {29, 0, 0, 0}, {30, 3, 0, 0}, {31, 0, 1, 1},    {32, 0, 1, 1},  {33, 0, 0, 0}, {34, 0, 0, 0},
      {35, 0, 0, 0}, {36, 0, 0, 0}, {37, 0, 0, 0},    {38, 1, 1, 0},  {39, 0, 1, 0}, {40, 0, 1, 0},
      {41, 0, 0, 0}, {42, 0, 0, 0}, {43, 0, 512, 1},  {44, 0, 1, 0},  {45, 0, 0, 0}, {46, 0, 0, 0},
      {47, 0, 0, 0}, {48, 0, 0, 0}, {49, 0, 0, 0},    {50, 1, 2, 0},  {51, 0, 0, 0}, {52, 0, 0, 0},
      {53, 0, 0, 0}, {54, 0, 0, 0}, {55, 10, 20, 0},  {56, 0, 0, 0},  {57, 0, 0, 1}, {58, 0, 0, 2},
  };
  for (const auto &c : cases) {
    CAPTURE(c.code);
    CAPTURE(c.index);
    PlainEffect effect;
    // Texts and records handed over are neither read nor written.
    char buffer[32];
    // The buffer is filled with 0x5A and a copy is kept, so memcmp after the request shows whether
    // any byte changed.
    std::memset(buffer, 0x5A, sizeof buffer);
    // Copies 13 characters and their terminator; the bytes after them stay 0x5A.
    std::memcpy(buffer, "sendVstEvents", 14);
    char before[32];
    std::memcpy(before, buffer, sizeof before);
    // The same buffer serves as ptr for every request, and opt is always 48000.
    CHECK(effect.handleRequest(c.code, c.index, c.value, buffer, 48000.0f) == c.answer);
    CHECK(std::memcmp(buffer, before, sizeof buffer) == 0);
  }
}

TEST_CASE("request 35 answers 2 while the instrument flag is set") {
  PlainEffect effect;
  CHECK(effect.handleRequest(kReqCategory, 0, 0, nullptr, 0.0f) == 0);
  // The instrument flag is the only thing that changes between the three checks, so the answer
  // follows it both ways.
  effect.setInstrumentFlag(true);
  CHECK(effect.handleRequest(kReqCategory, 0, 0, nullptr, 0.0f) == 2);
  effect.setInstrumentFlag(false);
  CHECK(effect.handleRequest(kReqCategory, 0, 0, nullptr, 0.0f) == 0);
  // Other bits do not make an instrument.
  effect.setFlags(0xFFFFFFFFu & ~kFlagInstrument);
  CHECK(effect.handleRequest(kReqCategory, 0, 0, nullptr, 0.0f) == 0);
}

namespace {

// Counts the base class's change operations, which request 43 bypasses.
class ChangeWatchingEffect : public EffectBaseEx {
public:
  // Overrides both change operations to count them, then forwards to EffectBaseEx so the stored
  // values still change when they are used.
  ChangeWatchingEffect() : EffectBaseEx(nullptr, 1, 1) {}
  void processAdding(float **, float **, int32_t) override {}
  void changeSampleRate(float rate) override {
    ++changes;
    EffectBaseEx::changeSampleRate(rate);
  }
  void changeBlockSize(int32_t frames) override {
    ++changes;
    EffectBaseEx::changeBlockSize(frames);
  }
  int changes = 0;
};

} // namespace

TEST_CASE("request 43 stores block size and rate directly") {
  ChangeWatchingEffect effect;
  // Before any request the effect holds 44100 and 1024; with no host the refresh calls return
  // these members.
  CHECK(effect.refreshSampleRate() == 44100.0f);
  CHECK(effect.refreshBlockSize() == 1024);
  // Request 43 answers 1 and stores value as block size and opt as rate.
  CHECK(effect.handleRequest(kReqBlockSizeAndRate, 0, 512, nullptr, 48000.0f) == 1);
  CHECK(effect.currentBlockSize() == 512);
  CHECK(effect.currentSampleRate() == 48000.0f);
  CHECK(effect.refreshBlockSize() == 512); // no host: the members as they are
  CHECK(effect.refreshSampleRate() == 48000.0f);
  // Zero shows request 43 set the members without going through changeSampleRate or
  // changeBlockSize.
  CHECK(effect.changes == 0);
}

TEST_CASE("the four flag setters change only their own bit") {
  using Setter = void (EffectBaseEx::*)(bool);
  struct Case {
    const char *name;
    Setter set;
    uint32_t mask;
  };
  // Each setter owns one bit: 0x100, 0x200, 0x400 and 0x800.
  const Case cases[] = {
      {"setInstrumentFlag", &EffectBaseEx::setInstrumentFlag, 0x100},
      {"setSilentInStopFlag", &EffectBaseEx::setSilentInStopFlag, 0x200},
      {"setAsyncFlag", &EffectBaseEx::setAsyncFlag, 0x400},
      {"setExternalBufferFlag", &EffectBaseEx::setExternalBufferFlag, 0x800},
  };
  for (const auto &c : cases) {
    CAPTURE(c.name);
    PlainEffect effect;
    // 0x18 sets two bits no setter owns; setting a flag must add its bit alone, so
    // setAsyncFlag(true) gives 0x418, and clearing must give 0x18 back.
    effect.setFlags(0x18);
    (effect.*c.set)(true);
    CHECK(effect.flags() == (0x18u | c.mask));
    (effect.*c.set)(false);
    CHECK(effect.flags() == 0x18u);
    // From all bits set, clearing must leave every other bit set, so the result is the mask's
    // complement.
    effect.setFlags(0xFFFFFFFFu);
    (effect.*c.set)(false);
    CHECK(effect.flags() == ~c.mask);
  }
  // The same check by direct call rather than through a member pointer: 0x18 with bit 0x200 gives
  // 0x218.
  PlainEffect effect;
  effect.setFlags(0x18);
  effect.setSilentInStopFlag(true);
  CHECK(effect.flags() == 0x218u);
  effect.setSilentInStopFlag(false);
  CHECK(effect.flags() == 0x18u);
}

namespace {

// Counts ClosingEffect destructor runs; it lives in the file because the effect is gone when the
// test reads it.
int destroyedEffects = 0;

class ClosingEffect : public EffectBaseEx {
public:
  ClosingEffect() : EffectBaseEx(nullptr, 16, 2) {}
  ~ClosingEffect() override { ++destroyedEffects; }
  void processAdding(float **, float **, int32_t) override {}
  // Records whether the destructor had not yet run when close reached onClose, that is, whether
  // onClose comes before destruction.
  void onClose() override { closedBeforeDestruction = destroyedEffects == 0; }
  // Static because the close request destroys the object that would otherwise hold it.
  static bool closedBeforeDestruction;
};
bool ClosingEffect::closedBeforeDestruction = false;

} // namespace

TEST_CASE("the record's entry reaches the extended dispatcher, and close destroys the effect") {
  // The extended class keeps its state in EffectBase: it adds no data members.
  CHECK(sizeof(EffectBaseEx) == sizeof(EffectBase));

  destroyedEffects = 0;
  ClosingEffect::closedBeforeDestruction = false;
  // The effect is reached only through its record from here on; the test never deletes it, because
  // the close request destroys it.
  EffectRecord *record = (new ClosingEffect)->effectRecord();
  // The record's entry point reaches EffectBaseEx's dispatcher: protocol version answers its
  // default 2 and needs-keys its default 1.
  CHECK(record->dispatchEntry(record, kReqProtocolVersion, 0, 0, nullptr, 0.0f) == 2);
  CHECK(record->dispatchEntry(record, kReqNeedsKeys, 0, 0, nullptr, 0.0f) == 1);
  CHECK(destroyedEffects == 0);
  // Close answers 1, reaches onClose, and only then destroys the effect.
  CHECK(record->dispatchEntry(record, kReqClose, 0, 0, nullptr, 0.0f) == 1);
  CHECK(ClosingEffect::closedBeforeDestruction);
  CHECK(destroyedEffects == 1);
}

TEST_CASE("the operations no request reaches have their defaults") {
  PlainEffect effect;
  // No request reaches these operations, so their defaults are checked by calling them directly:
  // zero for each.
  CHECK(effect.channelParamValue(0, 1) == 0.0f);
  CHECK(effect.offlinePassCount() == 0);
  CHECK(effect.offlineMetaPassCount() == 0);
}
