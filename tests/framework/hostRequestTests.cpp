// Every host request wrapper against a recording host callback: the request
// number and fields sent, what the answer becomes, and the value returned when
// no callback is stored.
#include "PlainEffect.h"
#include "framework/EffectBaseEx.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <set>

using namespace fw;

namespace {

using testing_fw::kWidePointer;
using testing_fw::kWideValue;

// Records handed to the host; only their addresses matter.
char textBuffer[16];
char keyword[] = "sizeWindow";
int files, task, window, outputArrangement, vendorData;
// Passed by address to sendEventsToHost, which must forward that address unchanged.
EventList eventList;

// The host as the callback sees it: a plain C callback reaches file state only.
struct HostRecorder {
  // Number of host callback calls since the last reset; each wrapper must make exactly one.
  int calls = 0;
  EffectRecord *record = nullptr;
  // The fields start at -1 so that a call that never happens does not look like one that sent
  // zeros.
  int32_t code = -1, index = -1;
  IntPtr value = -1;
  void *ptr = nullptr;
  float opt = -1.0f;
  // Returned to the effect as the host's answer to every request.
  IntPtr answer = 0;
  bool pushSettings = false; // answer requests 16 and 17 by setting them on the effect
};
// Shared by every test, each of which resets it with HostRecorder{} before building an effect.
HostRecorder host;

// Records each argument and returns host.answer. With pushSettings set, a sample-rate or
// block-size query first sends a set request back through the record's entry point, so the
// effect's members change while the wrapper is still waiting for the host.
IntPtr PLUGIN_CALL recordingHost(EffectRecord *record, int32_t code, int32_t index, IntPtr value,
                                 void *ptr, float opt) {
  ++host.calls;
  host.record = record;
  host.code = code;
  host.index = index;
  host.value = value;
  host.ptr = ptr;
  host.opt = opt;
  if (host.pushSettings && code == kHostGetSampleRate) {
    record->dispatchEntry(record, kReqSetSampleRate, 0, 0, nullptr, 96000.0f);
  }
  if (host.pushSettings && code == kHostGetBlockSize) {
    record->dispatchEntry(record, kReqSetBlockSize, 0, 256, nullptr, 0.0f);
  }
  return host.answer;
}

using testing_fw::PlainEffect;

// How a wrapper turns the host's answer into its result.
enum class Conversion {
  // The answer comes back unchanged as an int32 result; the table checks both int32 limits.
  AsIs,
  Version,       // 0 becomes 1
  NonZeroTrue,   // bool
  OneIfNonZero,  // int32 0 or 1
  ZeroMeansTrue, // pin connection
  ExactlyOne,    // sending events
  // The answer is turned back into a pointer and compared by its integer value.
  Pointer,
  // The wrapper's result is not compared; its lambda returns 0 whatever the host answers.
  NotUsed,
  // The wrapper returns its stored sample rate after the call and ignores the host's answer, so
  // 22050 still gives 44100.
  SampleRateMember,
  // Likewise for block size: every answer gives the stored 1024.
  BlockSizeMember,
};

// One host answer and the result the wrapper must turn it into.
struct AnswerCase {
  IntPtr hostAnswer;
  IntPtr result;
};

// answers has room for five cases; count says how many are filled.
struct Conversions {
  Conversion kind;
  AnswerCase answers[5];
  int count;
};

const IntPtr kInt32Max = std::numeric_limits<int32_t>::max();
const IntPtr kInt32Min = std::numeric_limits<int32_t>::min();
const IntPtr kBufferAddress = reinterpret_cast<IntPtr>(textBuffer);

// Worked cases: Version turns 0 into 1 but leaves -1; ZeroMeansTrue gives 1 only for 0; ExactlyOne
// gives 1 only for 1, so 2 and -1 give 0.
const Conversions kConversions[] = {
    {Conversion::AsIs,
     {{0, 0}, {7, 7}, {-5, -5}, {kInt32Max, kInt32Max}, {kInt32Min, kInt32Min}},
     5},
    {Conversion::Version, {{0, 1}, {1, 1}, {2400, 2400}, {-1, -1}}, 4},
    {Conversion::NonZeroTrue, {{0, 0}, {1, 1}, {2, 1}, {-1, 1}}, 4},
    {Conversion::OneIfNonZero, {{0, 0}, {1, 1}, {5, 1}, {-1, 1}}, 4},
    {Conversion::ZeroMeansTrue, {{0, 1}, {1, 0}, {2, 0}, {-1, 0}}, 4},
    {Conversion::ExactlyOne, {{1, 1}, {0, 0}, {2, 0}, {-1, 0}}, 4},
    {Conversion::Pointer, {{0, 0}, {kWideValue, kWideValue}, {kBufferAddress, kBufferAddress}}, 3},
    {Conversion::NotUsed, {{0, 0}, {1, 0}, {-1, 0}}, 3},
    {Conversion::SampleRateMember, {{0, 44100}, {22050, 44100}, {-1, 44100}}, 3},
    {Conversion::BlockSizeMember, {{0, 1024}, {512, 1024}, {-1, 1024}}, 3},
};

// Linear search by kind; FAIL ends the test case when a kind has no row, so the return after it
// only satisfies the compiler.
const Conversions &conversionsOf(Conversion kind) {
  for (const auto &c : kConversions) {
    if (c.kind == kind) {
      return c;
    }
  }
  FAIL("no answers for this conversion");
  return kConversions[0];
}

// Bring bool and pointer results to IntPtr so every wrapper result compares against the same
// table; true becomes 1 and a pointer its address.
IntPtr asResult(bool b) { return b ? 1 : 0; }
IntPtr asResult(const void *p) { return reinterpret_cast<IntPtr>(p); }

// One wrapper: how to call it, what it must send, how the answer converts,
// and what it returns with no callback.
struct WrapperCase {
  const char *name;
  // Runs the wrapper on an effect and returns its result as IntPtr.
  IntPtr (*call)(EffectBaseEx &);
  // The request fields the host must receive, compared one by one.
  int32_t code, index;
  IntPtr value;
  void *ptr;
  float opt;
  Conversion conversion;
  // The result expected when the effect has no callback stored.
  IntPtr noCallback;
};

// Rows show how arguments map to fields: both pin checks send request 4 with index 3 and differ
// only in value 0 or 1; hostOfflineStart(&files, 3, 2) sends index 2 and value 3;
// resizeEditorWindow(640, 480) sends index 640 and value 480; fetchTransportInfo(0xE00) sends
// value 3584.
const WrapperCase kWrappers[] = {
    {"setParamValueAndNotify",
     [](EffectBaseEx &e) -> IntPtr {
       // Sends request 0 with index 2 and opt 0.25; the lambda's own 0 is the compared result.
       e.setParamValueAndNotify(2, 0.25f);
       return 0;
     },
     0, 2, 0, nullptr, 0.25f, Conversion::NotUsed, 0},
    {"hostVersion", [](EffectBaseEx &e) -> IntPtr { return e.hostVersion(); }, 1, 0, 0, nullptr,
     0.0f, Conversion::Version, 1},
    {"hostCurrentUniqueId", [](EffectBaseEx &e) -> IntPtr { return e.hostCurrentUniqueId(); }, 2, 0,
     0, nullptr, 0.0f, Conversion::AsIs, 0},
    {"hostIdle",
     [](EffectBaseEx &e) -> IntPtr {
       e.hostIdle();
       return 0;
     },
     3, 0, 0, nullptr, 0.0f, Conversion::NotUsed, 0},
    {"isInputPinConnected", [](EffectBaseEx &e) { return asResult(e.isInputPinConnected(3)); }, 4,
     3, 0, nullptr, 0.0f, Conversion::ZeroMeansTrue, 1},
    {"isOutputPinConnected", [](EffectBaseEx &e) { return asResult(e.isOutputPinConnected(3)); }, 4,
     3, 1, nullptr, 0.0f, Conversion::ZeroMeansTrue, 1},
    {"requestEvents",
     [](EffectBaseEx &e) -> IntPtr {
       e.requestEvents(1);
       return 0;
     },
     6, 0, 1, nullptr, 0.0f, Conversion::NotUsed, 0},
    {"fetchTransportInfo", [](EffectBaseEx &e) { return asResult(e.fetchTransportInfo(0xE00)); }, 7,
     0, 3584, nullptr, 0.0f, Conversion::Pointer, 0},
    {"sendEventsToHost", [](EffectBaseEx &e) { return asResult(e.sendEventsToHost(&eventList)); },
     8, 0, 0, &eventList, 0.0f, Conversion::ExactlyOne, 0},
    {"hostTempoAtPosition", [](EffectBaseEx &e) -> IntPtr { return e.hostTempoAtPosition(4410); },
     10, 0, 4410, nullptr, 0.0f, Conversion::AsIs, 0},
    {"hostAutomatableCount", [](EffectBaseEx &e) -> IntPtr { return e.hostAutomatableCount(); }, 11,
     0, 0, nullptr, 0.0f, Conversion::AsIs, 0},
    {"hostParamQuantization", [](EffectBaseEx &e) -> IntPtr { return e.hostParamQuantization(); },
     12, 0, 0, nullptr, 0.0f, Conversion::AsIs, 0},
    {"notifyIoChanged", [](EffectBaseEx &e) { return asResult(e.notifyIoChanged()); }, 13, 0, 0,
     nullptr, 0.0f, Conversion::NonZeroTrue, 0},
    {"requestIdleCalls", [](EffectBaseEx &e) { return asResult(e.requestIdleCalls()); }, 14, 0, 0,
     nullptr, 0.0f, Conversion::NonZeroTrue, 0},
    {"resizeEditorWindow", [](EffectBaseEx &e) { return asResult(e.resizeEditorWindow(640, 480)); },
     15, 640, 480, nullptr, 0.0f, Conversion::NonZeroTrue, 0},
    {"refreshSampleRate",
     [](EffectBaseEx &e) { return static_cast<IntPtr>(e.refreshSampleRate()); }, 16, 0, 0, nullptr,
     0.0f, Conversion::SampleRateMember, 44100},
    {"refreshBlockSize", [](EffectBaseEx &e) -> IntPtr { return e.refreshBlockSize(); }, 17, 0, 0,
     nullptr, 0.0f, Conversion::BlockSizeMember, 1024},
    {"hostInputLatency", [](EffectBaseEx &e) -> IntPtr { return e.hostInputLatency(); }, 18, 0, 0,
     nullptr, 0.0f, Conversion::AsIs, 0},
    {"hostOutputLatency", [](EffectBaseEx &e) -> IntPtr { return e.hostOutputLatency(); }, 19, 0, 0,
     nullptr, 0.0f, Conversion::AsIs, 0},
    {"previousEffectInChain", [](EffectBaseEx &e) { return asResult(e.previousEffectInChain()); },
     20, 0, 0, nullptr, 0.0f, Conversion::Pointer, 0},
    {"nextEffectInChain", [](EffectBaseEx &e) { return asResult(e.nextEffectInChain()); }, 21, 0, 0,
     nullptr, 0.0f, Conversion::Pointer, 0},
    {"hostOutputMode", [](EffectBaseEx &e) -> IntPtr { return e.hostOutputMode(); }, 22, 0, 0,
     nullptr, 0.0f, Conversion::AsIs, 0},
    {"hostProcessLevel", [](EffectBaseEx &e) -> IntPtr { return e.hostProcessLevel(); }, 23, 0, 0,
     nullptr, 0.0f, Conversion::AsIs, 0},
    {"hostAutomationState", [](EffectBaseEx &e) -> IntPtr { return e.hostAutomationState(); }, 24,
     0, 0, nullptr, 0.0f, Conversion::AsIs, 0},
    {"hostOfflineStart", [](EffectBaseEx &e) { return asResult(e.hostOfflineStart(&files, 3, 2)); },
     25, 2, 3, &files, 0.0f, Conversion::NonZeroTrue, 0},
    {"hostOfflineRead (source)",
     [](EffectBaseEx &e) { return asResult(e.hostOfflineRead(&task, 4, true)); }, 26, 1, 4, &task,
     0.0f, Conversion::NonZeroTrue, 0},
    {"hostOfflineRead (destination)",
     [](EffectBaseEx &e) { return asResult(e.hostOfflineRead(&task, 4, false)); }, 26, 0, 4, &task,
     0.0f, Conversion::NonZeroTrue, 0},
    {"hostOfflineWrite", [](EffectBaseEx &e) { return asResult(e.hostOfflineWrite(&task, 5)); }, 27,
     0, 5, &task, 0.0f, Conversion::NonZeroTrue, 0},
    {"hostOfflinePass", [](EffectBaseEx &e) -> IntPtr { return e.hostOfflinePass(); }, 28, 0, 0,
     nullptr, 0.0f, Conversion::OneIfNonZero, 0},
    {"hostOfflineMetaPass", [](EffectBaseEx &e) -> IntPtr { return e.hostOfflineMetaPass(); }, 29,
     0, 0, nullptr, 0.0f, Conversion::OneIfNonZero, 0},
    {"setHostOutputRate",
     [](EffectBaseEx &e) -> IntPtr {
       // Sends request 30 with the rate in opt.
       e.setHostOutputRate(96000.0f);
       return 0;
     },
     30, 0, 0, nullptr, 96000.0f, Conversion::NotUsed, 0},
    {"hostSpeakerArrangement",
     [](EffectBaseEx &e) {
       // The input arrangement pointer travels in value, so kWidePointer must arrive as
       // kWideValue; the output pointer goes in ptr.
       return asResult(e.hostSpeakerArrangement(kWidePointer, &outputArrangement));
     },
     31, 0, kWideValue, &outputArrangement, 0.0f, Conversion::NonZeroTrue, 0},
    {"hostVendorText", [](EffectBaseEx &e) { return asResult(e.hostVendorText(textBuffer)); }, 32,
     0, 0, textBuffer, 0.0f, Conversion::NonZeroTrue, 0},
    {"hostProductText", [](EffectBaseEx &e) { return asResult(e.hostProductText(textBuffer)); }, 33,
     0, 0, textBuffer, 0.0f, Conversion::NonZeroTrue, 0},
    {"hostVendorVersion", [](EffectBaseEx &e) -> IntPtr { return e.hostVendorVersion(); }, 34, 0, 0,
     nullptr, 0.0f, Conversion::AsIs, 0},
    {"hostVendorCall",
     [](EffectBaseEx &e) -> IntPtr { return e.hostVendorCall(7, kWideValue, &vendorData, 1.5f); },
     35, 7, kWideValue, &vendorData, 1.5f, Conversion::AsIs, 0},
    {"askHostCapability", [](EffectBaseEx &e) -> IntPtr { return e.askHostCapability(keyword); },
     37, 0, 0, keyword, 0.0f, Conversion::OneIfNonZero, 0},
    {"hostLanguage", [](EffectBaseEx &e) -> IntPtr { return e.hostLanguage(); }, 38, 0, 0, nullptr,
     0.0f, Conversion::AsIs, 0},
    {"openHostWindow", [](EffectBaseEx &e) { return asResult(e.openHostWindow(&window)); }, 39, 0,
     0, &window, 0.0f, Conversion::Pointer, 0},
    {"closeHostWindow", [](EffectBaseEx &e) { return asResult(e.closeHostWindow(&window)); }, 40, 0,
     0, &window, 0.0f, Conversion::NonZeroTrue, 0},
    {"hostDirectory", [](EffectBaseEx &e) { return asResult(e.hostDirectory()); }, 41, 0, 0,
     nullptr, 0.0f, Conversion::Pointer, 0},
    {"refreshHostDisplay", [](EffectBaseEx &e) { return asResult(e.refreshHostDisplay()); }, 42, 0,
     0, nullptr, 0.0f, Conversion::NonZeroTrue, 0},
};

} // namespace

// For every wrapper and every answer of its conversion, a reset host and a fresh effect bound to
// recordingHost; the host must see one call, from this effect's record, with exactly the listed
// fields.
TEST_CASE("each wrapper sends its request with its fields and converts the answer") {
  for (const auto &w : kWrappers) {
    CAPTURE(w.name);
    const Conversions &conversions = conversionsOf(w.conversion);
    for (int i = 0; i < conversions.count; ++i) {
      const AnswerCase &a = conversions.answers[i];
      CAPTURE(a.hostAnswer);
      host = HostRecorder{};
      host.answer = a.hostAnswer;
      PlainEffect effect(recordingHost);
      CHECK(w.call(effect) == a.result);
      CHECK(host.calls == 1);
      CHECK(host.record == effect.effectRecord());
      CHECK(host.code == w.code);
      CHECK(host.index == w.index);
      CHECK(host.value == w.value);
      CHECK(host.ptr == w.ptr);
      CHECK(host.opt == w.opt);
    }
  }
}

// With a null callback each wrapper returns without reaching the host: 1 for hostVersion and both
// pin checks, 44100 and 1024 for the refresh calls, 0 for the rest.
TEST_CASE("with no callback stored each wrapper returns its neutral value") {
  for (const auto &w : kWrappers) {
    CAPTURE(w.name);
    PlainEffect effect(nullptr);
    CHECK(w.call(effect) == w.noCallback);
  }
}

// Set equality fails both when a number from 0 to 42, other than 5, 9 and 36, is not sent and when
// a wrapper sends one outside that set.
TEST_CASE("the wrappers cover every request number but 5, 9 and 36, up to 42") {
  std::set<int32_t> sent;
  for (const auto &w : kWrappers) {
    sent.insert(w.code);
  }
  std::set<int32_t> expected;
  for (int32_t code = 0; code <= 42; ++code) {
    if (code != 5 && code != 9 && code != 36) {
      expected.insert(code);
    }
  }
  CHECK(sent == expected);
}

TEST_CASE("pointers answered by the host and sent in value keep their full width") {
  if (sizeof(void *) == 8) {
    // REQUIRE stops the test if the wide pointer fits in 32 bits, since the checks below would
    // then prove nothing about width.
    REQUIRE(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(kWidePointer)) > 0xFFFFFFFFu);
  }
  host = HostRecorder{};
  host.answer = kWideValue;
  PlainEffect effect(recordingHost);
  // Each pointer wrapper must rebuild the host's full-width answer.
  CHECK(effect.fetchTransportInfo(0xE00) == kWidePointer);
  CHECK(effect.previousEffectInChain() == kWidePointer);
  CHECK(effect.nextEffectInChain() == kWidePointer);
  CHECK(effect.openHostWindow(&window) == kWidePointer);
  CHECK(effect.hostDirectory() == kWidePointer);
  // The wide input pointer goes out in value at full width.
  effect.hostSpeakerArrangement(kWidePointer, nullptr);
  CHECK(host.value == kWideValue);
}

TEST_CASE("the transport pointer reaches the caller as the host returned it") {
  // A real record, so the caller can read through the returned pointer rather than only compare
  // it.
  TransportInfo info{};
  info.beatPosition = 2.5;
  host = HostRecorder{};
  host.answer = reinterpret_cast<IntPtr>(&info);
  PlainEffect effect(recordingHost);
  const TransportInfo *got = effect.fetchTransportInfo(kTransportBeatPositionValid);
  // The wrapper hands back the host's own record, so a field the host set is seen through it.
  REQUIRE(got == &info);
  CHECK(got->beatPosition == 2.5);
}

TEST_CASE("sample rate and block size are read after the host has answered") {
  host = HostRecorder{};
  // Both refresh wrappers ignore this answer; they return the values pushed during their
  // callbacks.
  host.answer = 22050;
  host.pushSettings = true;
  PlainEffect effect(recordingHost);
  CHECK(effect.refreshSampleRate() == 96000.0f);
  CHECK(effect.refreshBlockSize() == 256);
  // One host call per refresh; the set requests sent inside the callback go to the effect, not to
  // the host.
  CHECK(host.calls == 2);
}
