// EffectBase: the dispatcher for requests 0 to 24, the operations' defaults,
// the setup operations and the parameter-change notice.
#include "PlainEffect.h"
#include "framework/EffectBase.h"

#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace fw;

namespace {

// One call of an operation, as the recording effect saw it.
struct Call {
  // The name of the operation the effect ran; the equality check and the printed form both include
  // it, so a call to the wrong operation fails even when every argument matches.
  std::string operation; // empty: nothing was called
  // The first integer argument as the operation received it: a program number, parameter index,
  // byte count or frame count, depending on the operation.
  int32_t a = 0;
  // No recording operation sets this, so every expected call in the tables leaves it at 0.
  int32_t b = 0;
  // The pointer the operation received, compared by address only; nothing behind it is read.
  void *ptr = nullptr;
  float f = 0.0f;
  // The preset choice for the state-block operations; every other operation leaves it false.
  bool flag = false;
};

// Compares all six fields, so a check fails if any one argument was forwarded differently.
bool operator==(const Call &x, const Call &y) {
  return x.operation == y.operation && x.a == y.a && x.b == y.b && x.ptr == y.ptr && x.f == y.f &&
         x.flag == y.flag;
}

// Gives doctest a readable form of a Call for failed checks; the pointer appears only as set or
// null.
doctest::String toString(const Call &c) {
  return (c.operation + "(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ", ptr " +
          (c.ptr ? "set" : "null") + ", " + std::to_string(c.f) + ", " +
          (c.flag ? "true" : "false") + ")")
      .c_str();
}

// Overrides every operation the base dispatcher reaches and records the one call.
class RecordingEffect : public EffectBase {
public:
  // There is no host callback. The case table expects program 15 to reach setProgramIndex, which
  // depends on what these two numbers allow.
  RecordingEffect() : EffectBase(nullptr, 16, 2) {}

  // Counts every recorded operation. The tests expect exactly 1 for a handled request and 0 for
  // one the base leaves alone.
  int calls = 0;
  // Only the most recent call is kept, so each case uses a fresh effect.
  Call last;
  // Returned by meterLevel, so the meter test can set the level the dispatcher converts.
  float level = 0.0f;

  void processAdding(float **, float **, int32_t) override {}
  void onOpen() override { note({"onOpen"}); }
  void onClose() override { note({"onClose"}); }
  // The 9 differs from every default, so the test can see that the dispatcher passes the
  // operation's return value back as its answer.
  int32_t getProgramIndex() override {
    note({"getProgramIndex"});
    return 9;
  }
  void setProgramIndex(int32_t p) override { note({"setProgramIndex", p}); }
  void renameProgram(char *t) override { note({"renameProgram", 0, 0, t}); }
  void copyProgramName(char *t) override { note({"copyProgramName", 0, 0, t}); }
  void copyParamLabel(int32_t i, char *t) override { note({"copyParamLabel", i, 0, t}); }
  void copyParamDisplay(int32_t i, char *t) override { note({"copyParamDisplay", i, 0, t}); }
  void copyParamName(int32_t i, char *t) override { note({"copyParamName", i, 0, t}); }
  float meterLevel() override {
    note({"meterLevel"});
    return level;
  }
  // The block pointer is recorded as the ptr and the preset choice as the flag. The 77 shows that
  // the size comes back unchanged as the answer.
  int32_t saveStateBlock(void **block, bool preset) override {
    note({"saveStateBlock", 0, 0, block, 0.0f, preset});
    return 77;
  }
  // The byte count arrives in a. The -3 shows that a negative result is also returned as it is.
  int32_t loadStateBlock(void *block, int32_t bytes, bool preset) override {
    note({"loadStateBlock", bytes, 0, block, 0.0f, preset});
    return -3;
  }
  // Only the rate is recorded. The request also carries the value 7, and the case expects a to be
  // 0, so the rate must come from the float field.
  void changeSampleRate(float rate) override { note({"changeSampleRate", 0, 0, nullptr, rate}); }
  void changeBlockSize(int32_t frames) override { note({"changeBlockSize", frames}); }
  void onSuspend() override { note({"onSuspend"}); }
  void onResume() override { note({"onResume"}); }

private:
  // Every recording operation goes through here, so one count covers them all.
  void note(const Call &c) {
    ++calls;
    last = c;
  }
};

using PlainEffect = testing_fw::PlainBaseEffect;

// A real writable buffer for requests that carry text. The recording effect only compares its
// address and never writes to it.
char textBuffer[16];
void *const kText = textBuffer;

} // namespace

TEST_CASE("each base request calls its operation with the request's fields") {
  struct Case {
    int32_t code, index;
    IntPtr value;
    void *ptr;
    float opt;
    Call expected;
    IntPtr answer;
  };
  // Suspend and resume: a value of 0 suspends, and 1, -1 and 7 all resume. Get state block: a
  // nonzero index (5 or -1) gives preset true. Set state block: the value becomes the byte count.
  // Set block size ignores the float 3.0.
  const Case cases[] = {
      {kReqOpen, 0, 0, nullptr, 0.0f, {"onOpen"}, 0},
      {kReqClose, 0, 0, nullptr, 0.0f, {"onClose"}, 0},
      {kReqSetProgram, 0, 3, nullptr, 0.0f, {"setProgramIndex", 3}, 0},
      {kReqSetProgram, 0, 0, nullptr, 0.0f, {"setProgramIndex", 0}, 0},
      {kReqSetProgram, 0, 15, nullptr, 0.0f, {"setProgramIndex", 15}, 0},
      {kReqGetProgram, 0, 0, nullptr, 0.0f, {"getProgramIndex"}, 9},
      {kReqSetProgramName, 0, 0, kText, 0.0f, {"renameProgram", 0, 0, kText}, 0},
      {kReqGetProgramName, 0, 0, kText, 0.0f, {"copyProgramName", 0, 0, kText}, 0},
      {kReqParamLabel, 1, 0, kText, 0.0f, {"copyParamLabel", 1, 0, kText}, 0},
      {kReqParamDisplay, 5, 0, kText, 0.0f, {"copyParamDisplay", 5, 0, kText}, 0},
      {kReqParamName, -2, 0, kText, 0.0f, {"copyParamName", -2, 0, kText}, 0},
      {kReqMeterLevel, 0, 0, nullptr, 0.0f, {"meterLevel"}, 0},
      {kReqSetSampleRate,
       0,
       7,
       nullptr,
       48000.0f,
       {"changeSampleRate", 0, 0, nullptr, 48000.0f},
       0},
      {kReqSetBlockSize, 0, 512, nullptr, 3.0f, {"changeBlockSize", 512}, 0},
      {kReqSuspendResume, 0, 0, nullptr, 0.0f, {"onSuspend"}, 0},
      {kReqSuspendResume, 0, 1, nullptr, 0.0f, {"onResume"}, 0},
      {kReqSuspendResume, 0, -1, nullptr, 0.0f, {"onResume"}, 0},
      {kReqSuspendResume, 0, 7, nullptr, 0.0f, {"onResume"}, 0},
      {kReqGetStateBlock, 5, 0, kText, 0.0f, {"saveStateBlock", 0, 0, kText, 0.0f, true}, 77},
      {kReqGetStateBlock, 0, 0, kText, 0.0f, {"saveStateBlock", 0, 0, kText, 0.0f, false}, 77},
      {kReqGetStateBlock, -1, 0, kText, 0.0f, {"saveStateBlock", 0, 0, kText, 0.0f, true}, 77},
      {kReqSetStateBlock, 2, 64, kText, 0.0f, {"loadStateBlock", 64, 0, kText, 0.0f, true}, -3},
      {kReqSetStateBlock, 0, 8, kText, 0.0f, {"loadStateBlock", 8, 0, kText, 0.0f, false}, -3},
  };
  // Each case builds its own effect, so calls starts at 0 and last holds only this request's call.
  for (const auto &c : cases) {
    CAPTURE(c.code);
    CAPTURE(c.value);
    RecordingEffect effect;
    CHECK(effect.handleRequest(c.code, c.index, c.value, c.ptr, c.opt) == c.answer);
    CHECK(effect.calls == 1);
    CHECK(effect.last == c.expected);
  }
}

TEST_CASE("requests the base class does not handle call nothing and answer 0") {
  // The codes from 13 to 21 and 25, 58, 59, -1, 1000 and the smallest int32 are all left to the
  // default answer.
  const int32_t codes[] = {13, 14, 15, 16,   17,
                           18, 19, 20, 21,   25,
                           58, 59, -1, 1000, std::numeric_limits<int32_t>::min()};
  for (int32_t code : codes) {
    CAPTURE(code);
    RecordingEffect effect;
    // Every field is nonzero or non-null, so the test would notice if an unhandled code acted on
    // any of them.
    CHECK(effect.handleRequest(code, 3, 4, kText, 1.0f) == 0);
    CHECK(effect.calls == 0);
  }
}

TEST_CASE("identify answers NvEf whatever the other fields are") {
  RecordingEffect effect;
  // The same constant comes back with all-zero fields and with arbitrary ones, and no operation is
  // called, so the answer depends only on the code.
  CHECK(effect.handleRequest(kReqIdentify, 0, 0, nullptr, 0.0f) == 0x4E764566);
  CHECK(effect.handleRequest(kReqIdentify, -7, 123, kText, -1.5f) == 0x4E764566);
  CHECK(effect.calls == 0);
}

TEST_CASE("set program ignores numbers outside 0 to programCount - 1") {
  const IntPtr outside[] = {16, 17, -1, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<IntPtr>::max()};
  for (IntPtr value : outside) {
    CAPTURE(value);
    PlainEffect effect;
    // Program 4 is selected first, so an ignored request shows up as 4 still being read back
    // afterwards.
    effect.handleRequest(kReqSetProgram, 0, 4, nullptr, 0.0f);
    // The answer is 0 even when the value is refused.
    CHECK(effect.handleRequest(kReqSetProgram, 0, value, nullptr, 0.0f) == 0);
    CHECK(effect.handleRequest(kReqGetProgram, 0, 0, nullptr, 0.0f) == 4);
  }
}

TEST_CASE("the defaults: program 0, level 0, no state block, empty texts") {
  PlainEffect effect;
  CHECK(effect.handleRequest(kReqGetProgram, 0, 0, nullptr, 0.0f) == 0);
  CHECK(effect.handleRequest(kReqMeterLevel, 0, 0, nullptr, 0.0f) == 0);
  // The pointer starts non-null; only the answer, 0, is checked for each preset choice.
  void *block = kText;
  CHECK(effect.handleRequest(kReqGetStateBlock, 5, 0, &block, 0.0f) == 0);
  CHECK(effect.handleRequest(kReqGetStateBlock, 0, 0, &block, 0.0f) == 0);
  CHECK(effect.handleRequest(kReqSetStateBlock, 0, 16, kText, 0.0f) == 0);
  // The default setter stores nothing, so the default getter still reads 0.
  effect.setParamValue(0, 0.75f); // the default keeps nothing
  CHECK(effect.getParamValue(0) == 0.0f);
  float input[2] = {0.5f, -0.5f}, output[2] = {0.25f, 0.125f};
  float *inputs[1] = {input}, *outputs[1] = {output};
  // The default overwriting process leaves both output samples as they were.
  effect.processOverwriting(inputs, outputs, 2); // the default writes nothing
  CHECK(output[0] == 0.25f);
  CHECK(output[1] == 0.125f);

  const int32_t textRequests[] = {kReqSetProgramName, kReqGetProgramName, kReqParamLabel,
                                  kReqParamDisplay, kReqParamName};
  for (int32_t code : textRequests) {
    CAPTURE(code);
    // The buffer starts with text, so reading a terminator at position 0 proves that each default
    // text operation wrote an empty string.
    char text[16] = "left over";
    CHECK(effect.handleRequest(code, 1, 0, text, 0.0f) == 0);
    CHECK(text[0] == '\0');
  }

  // Sample rate and block size: each request changes only its own member.
  CHECK(effect.currentSampleRate() == 44100.0f);
  // The defaults are 44100 and 1024. Each request below changes one of them, and the other is
  // checked again to show it did not move.
  CHECK(effect.currentBlockSize() == 1024);
  effect.handleRequest(kReqSetSampleRate, 0, 7, nullptr, 48000.0f);
  CHECK(effect.currentSampleRate() == 48000.0f);
  CHECK(effect.currentBlockSize() == 1024);
  effect.handleRequest(kReqSetBlockSize, 0, 512, nullptr, 3.0f);
  CHECK(effect.currentBlockSize() == 512);
  CHECK(effect.currentSampleRate() == 48000.0f);
}

TEST_CASE("the meter level answer is the level times 32767, truncated toward zero") {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float level;
    IntPtr answer;
  };
  // 0.5 × 32767 = 16383.5 is truncated to 16383. 0.99999 × 32767 ≈ 32766.7 gives 32766. 65538 ×
  // 32767 = 2147483646 still fits in int32, while 65539 × 32767 = 2147516413 exceeds 2147483647
  // and answers 0.
  const Case cases[] = {
      {0.0f, 0},
      {0.5f, 16383},
      {1.0f, 32767},
      {-0.5f, -16383},
      {-1.0f, -32767},
      {0.99999f, 32766},
      {1.0f / 32767.0f * 0.9f, 0},
      {65538.0f, 2147483646},
      {-65538.0f, -2147483646},
      // Products that leave the int32 range, and no number at all, answer 0.
      {65539.0f, 0},
      {-65539.0f, 0},
      {inf, 0},
      {-inf, 0},
      {std::nanf(""), 0},
  };
  // Each case uses a fresh effect whose meterLevel returns the level being tested.
  for (const auto &c : cases) {
    CAPTURE(c.level);
    RecordingEffect effect;
    effect.level = c.level;
    CHECK(effect.handleRequest(kReqMeterLevel, 0, 0, nullptr, 0.0f) == c.answer);
  }
}

TEST_CASE("each flag operation changes only its own bit") {
  using Setter = void (EffectBase::*)(bool);
  struct Case {
    const char *name;
    Setter set;
    uint32_t mask;
  };
  // Five declarations on the bits 0x2 to 0x20. Together they make 0x3E, and bit 0x1 is never set.
  const Case cases[] = {
      {"declareClipMeter", &EffectBase::declareClipMeter, 0x2},
      {"declareLevelMeter", &EffectBase::declareLevelMeter, 0x4},
      {"declareMonoCapable", &EffectBase::declareMonoCapable, 0x8},
      {"declareOverwriting", &EffectBase::declareOverwriting, 0x10},
      {"declareStateBlocks", &EffectBase::declareStateBlocks, 0x20},
  };
  for (const auto &c : cases) {
    CAPTURE(c.name);
    PlainEffect effect;
    (effect.*c.set)(true);
    // A fresh effect has no flags, so the whole word equals the one bit just set.
    CHECK(effect.flags() == c.mask);
    (effect.*c.set)(true); // setting twice keeps it set
    CHECK(effect.flags() == c.mask);
    (effect.*c.set)(false);
    CHECK(effect.flags() == 0u);

    // With every other bit of the five set, only this one moves.
    PlainEffect full;
    // Sets all five bits so the test can show that clearing one bit leaves the other four.
    for (const auto &other : cases) {
      (full.*other.set)(true);
    }
    CHECK(full.flags() == 0x3Eu);
    (full.*c.set)(false);
    // Only this case's bit is cleared; the other four stay set.
    CHECK(full.flags() == (0x3Eu & ~c.mask));
    (full.*c.set)(true);
    CHECK(full.flags() == 0x3Eu);
  }

  PlainEffect effect;
  effect.declareOverwriting(true);
  effect.declareMonoCapable(true);
  // 0x10 for overwriting and 0x8 for mono make 0x18. Clearing overwriting leaves 0x8.
  CHECK(effect.flags() == 0x18u);
  effect.declareOverwriting(false);
  CHECK(effect.flags() == 0x8u);
}

TEST_CASE("the setup operations store their value in the record") {
  using Setter = void (EffectBase::*)(int32_t);
  struct Case {
    const char *name;
    Setter set;
    // A pointer to the record field that this setter is expected to write.
    int32_t EffectRecord::*field;
    int32_t value;
  };
  const Case cases[] = {
      {"setEffectId", &EffectBase::setEffectId, &EffectRecord::effectId,
       fourCharCode('Q', 'E', 'R', '2')},
      {"setInputCount", &EffectBase::setInputCount, &EffectRecord::inputCount, 2},
      {"setOutputCount", &EffectBase::setOutputCount, &EffectRecord::outputCount, 8},
      {"setRealtimeQuality", &EffectBase::setRealtimeQuality, &EffectRecord::realtimeQuality, 3},
      {"setOfflineQuality", &EffectBase::setOfflineQuality, &EffectRecord::offlineQuality, -4},
      {"setDelaySamples", &EffectBase::setDelaySamples, &EffectRecord::delaySamples, 256},
  };
  for (const auto &c : cases) {
    CAPTURE(c.name);
    PlainEffect effect;
    EffectRecord before;
    // A byte copy of the whole record before the setter runs, so any stray write elsewhere would
    // show up in the later comparison.
    std::memcpy(&before, &effect.rec(), sizeof before);
    (effect.*c.set)(c.value);
    CHECK(effect.rec().*c.field == c.value);
    // Nothing else in the record moved.
    EffectRecord after;
    std::memcpy(&after, &effect.rec(), sizeof after);
    // Puts the expected change back, so memcmp compares every other byte of the record.
    after.*c.field = before.*c.field;
    CHECK(std::memcmp(&before, &after, sizeof before) == 0);
  }
}

namespace {

// The host callback is a plain function with no context, so it reports through this global. The -1
// and kText starting values show whether the callback overwrote each field.
struct NoticeRecorder {
  int calls = 0;
  EffectRecord *record = nullptr;
  int32_t code = -1, index = -1;
  IntPtr value = -1;
  void *ptr = kText;
  float opt = 0.0f;
};
NoticeRecorder notice;

// Stores every argument it receives. The 99 is returned, but no test checks it.
IntPtr PLUGIN_CALL noticeHost(EffectRecord *record, int32_t code, int32_t index, IntPtr value,
                              void *ptr, float opt) {
  ++notice.calls;
  notice.record = record;
  notice.code = code;
  notice.index = index;
  notice.value = value;
  notice.ptr = ptr;
  notice.opt = opt;
  return 99;
}

// Notes how many host notices had arrived when setParamValue ran.
class NotifyingEffect : public EffectBase {
public:
  explicit NotifyingEffect(HostCallback h) : EffectBase(h, 1, 4) {}
  void processAdding(float **, float **, int32_t) override {}
  void setParamValue(int32_t index, float value) override {
    ++sets;
    setIndex = index;
    setValue = value;
    // Records how many notices had arrived when the value was set; the test expects 0, which
    // proves the value is set before the host is told.
    noticesBeforeSet = notice.calls;
  }
  int sets = 0;
  int32_t setIndex = -1;
  float setValue = -1.0f;
  int noticesBeforeSet = -1;
};

} // namespace

TEST_CASE("setParamValueAndNotify sets the value, then tells the host when there is one") {
  // Resets the global so that the count starts at 0 for this effect.
  notice = NoticeRecorder{};
  NotifyingEffect withHost(noticeHost);
  withHost.setParamValueAndNotify(3, 0.75f);
  CHECK(withHost.sets == 1);
  CHECK(withHost.setIndex == 3);
  CHECK(withHost.setValue == 0.75f);
  CHECK(withHost.noticesBeforeSet == 0);
  CHECK(notice.calls == 1);
  // The notice carries the effect's own record, then the index, a value of 0 and a null pointer,
  // with the new parameter value in the float.
  CHECK(notice.record == withHost.effectRecord());
  CHECK(notice.code == kHostParameterChanged);
  CHECK(notice.index == 3);
  CHECK(notice.value == 0);
  CHECK(notice.ptr == nullptr);
  CHECK(notice.opt == 0.75f);

  notice = NoticeRecorder{};
  // With no host the value is still set, but the callback is never reached.
  NotifyingEffect alone(nullptr);
  alone.setParamValueAndNotify(1, 0.5f);
  CHECK(alone.sets == 1);
  CHECK(alone.setIndex == 1);
  CHECK(alone.setValue == 0.5f);
  CHECK(notice.calls == 0);
}
