// Level 1 to 3: loading, the record, texts, parameters, programs, basic
// processing and suspend/resume orders.
#include "validate/Audio.h"
#include "files/FileNames.h"
#include "validate/Tests.h"
#include "framework/TextSizes.h"

#include "host/Guarded.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace plughost::validate {

namespace {

// Milliseconds elapsed on the steady clock, as a double so that sub-millisecond loads still show.
double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string ms(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f ms", value);
  return buffer;
}

// Three full load, open, close and unload cycles. Timings are reported only for the first cycle,
// while later cycles check that the library survives being loaded again.
void testLoad(TestContext &t) {
  for (int cycle = 1; cycle <= 3; ++cycle) {
    const auto start = std::chrono::steady_clock::now();
    t.step("load " + std::to_string(cycle) + ": loading the library");
    std::string error;
    auto library = host::PluginLibrary::load(t.plugin(), error);
    if (!library) {
      t.stop("load " + std::to_string(cycle) + ": " + error);
    }
    const double loadMs = msSince(start);
    // The open time starts before main is called, so it covers both main and the open request.
    const auto openStart = std::chrono::steady_clock::now();
    t.step("load " + std::to_string(cycle) + ": calling main");
    auto p = host::PluginInstance::open(library->mainFunction(), error, {}, 256);
    // Open and close are sent only when the record has a dispatch entry. An instance whose record
    // lacks one is released, so its destructor never runs on that record.
    if (p && p->record()->dispatchEntry != nullptr) {
      t.step("load " + std::to_string(cycle) + ": open request");
      p->dispatch(fw::kReqOpen);
      const double openMs = msSince(openStart);
      t.step("load " + std::to_string(cycle) + ": close request");
      p->close();
      if (cycle == 1) {
        t.info("load " + ms(loadMs) + ", main and open " + ms(openMs));
      }
    } else if (p) {
      (void)p.release();
    } else if (cycle == 1) {
      t.info("load " + ms(loadMs) + "; main answered null, so no instance was opened");
    }
    t.step("load " + std::to_string(cycle) + ": unloading the library");
    // Resetting the library unloads it. The instance is already closed or released at this point,
    // so nothing of it is used after unloading.
    library.reset();
  }
}

void testRecord(TestContext &t) {
  Subject subject(t);
  auto a = subject.open(true);
  if (!a) {
    t.stop("main answered null to a host that answers version 2400");
  }
  const fw::EffectRecord &r = *a->record();
  // Checks an inclusive range, for example 256 inputs pass and 257 fail.
  const auto bounded = [&t](const char *what, int32_t value, int32_t high) {
    if (value < 0 || value > high) {
      t.fail(std::string(what) + " is " + std::to_string(value) + ", outside 0.." +
             std::to_string(high));
    }
  };
  bounded("the parameter count", r.paramCount, 100000);
  bounded("the program count", r.programCount, 100000);
  bounded("the input count", r.inputCount, 256);
  bounded("the output count", r.outputCount, 256);
  bounded("the delay", r.delaySamples, 1 << 24);
  if (r.setParamEntry == nullptr || r.getParamEntry == nullptr) {
    t.fail("the record lacks its parameter entries");
  }
  if ((r.flags & fw::kFlagOverwriting) != 0 && r.overwritingEntry == nullptr) {
    t.fail("the record declares overwriting processing (flag 0x10) but its entry is null");
  }
  if (r.processEntry == nullptr && r.overwritingEntry == nullptr) {
    t.fail("the record has no processing entry at all");
  }
  if (!std::isfinite(r.inOutRatio) || r.inOutRatio < 0.0f) {
    t.warn("the input/output ratio field holds " + std::to_string(r.inOutRatio) +
           " (hosts read 0 or 1 there)");
  }
  // Unpacks the four bytes of effectId with the most significant byte first, so id[0] comes from
  // bits 24 to 31.
  char id[5] = {};
  for (int i = 0; i < 4; ++i) {
    id[i] = static_cast<char>((static_cast<uint32_t>(r.effectId) >> (24 - 8 * i)) & 0xFF);
  }
  t.info("identifier '" + std::string(id, 4) + "', " +
         plural(r.paramCount, "parameter", "parameters") + ", " +
         plural(r.programCount, "program", "programs") + ", " + std::to_string(r.inputCount) +
         " in, " + std::to_string(r.outputCount) + " out, flags " + std::to_string(r.flags));
  auto b = subject.open(true);
  if (!b) {
    t.fail("main answered null for a second instance");
  } else {
    const fw::EffectRecord &s = *b->record();
    // Two instances sharing one record object would share its fields. The field comparison below
    // then checks that the declared counts, flags and entries agree.
    if (&s == &r) {
      t.fail("main answered the same record for two instances");
    }
    const bool same = s.magic == r.magic && s.programCount == r.programCount &&
                      s.paramCount == r.paramCount && s.inputCount == r.inputCount &&
                      s.outputCount == r.outputCount && s.flags == r.flags &&
                      s.effectId == r.effectId && s.effectVersion == r.effectVersion &&
                      s.delaySamples == r.delaySamples && s.dispatchEntry == r.dispatchEntry &&
                      s.processEntry == r.processEntry && s.overwritingEntry == r.overwritingEntry;
    if (!same) {
      t.fail("two fresh instances answer different records (counts, flags, identifier or "
             "entries)");
    }
  }
  // Both instances are closed, b first, before main is called again for a host that answers
  // version 0.
  b.reset();
  a.reset();
  t.step("calling main with a host that answers version 0");
  host::HostAnswers zero;
  zero.version = 0;
  // Either outcome is accepted: an instance that is created is only noted, and it is destroyed
  // when the if statement ends.
  if (auto old = subject.open(true, zero)) {
    t.info("main created an instance for a host answering version 0");
  }
}

// Texts: every text request into a buffer of the size hosts commonly pass,
// with guard bytes on both sides. The sizes are the framework's table
// (framework/TextSizes.h): a text longer than the interface's field is a note,
// longer than the framework allows a warning, past the buffer a failure.
struct TextRequest {
  // The dispatch request code that asks for the text.
  int32_t code;
  // Words used in findings.
  const char *what;
  // From the framework table: the buffer passed, the interface's field size and the most the
  // framework allows, each counting the terminating zero.
  fw::TextSize size;
};

constexpr TextRequest kParamName{fw::kReqParamName, "parameter name",
                                 fw::textSize(fw::TextKind::ParamName)};
constexpr TextRequest kParamLabel{fw::kReqParamLabel, "parameter label",
                                  fw::textSize(fw::TextKind::ParamLabel)};
constexpr TextRequest kParamDisplay{fw::kReqParamDisplay, "parameter display",
                                    fw::textSize(fw::TextKind::ParamDisplay)};
constexpr TextRequest kProgramName{fw::kReqGetProgramName, "program name",
                                   fw::textSize(fw::TextKind::ProgramName)};
// Program names read by index and for the current program use the same size entry.
constexpr TextRequest kProgramNameAt{fw::kReqProgramNameAt, "program name by index",
                                     fw::textSize(fw::TextKind::ProgramName)};
constexpr TextRequest kEffectName{fw::kReqEffectName, "effect name",
                                  fw::textSize(fw::TextKind::EffectName)};
constexpr TextRequest kVendor{fw::kReqVendorText, "vendor text",
                              fw::textSize(fw::TextKind::Vendor)};
constexpr TextRequest kProduct{fw::kReqProductText, "product text",
                               fw::textSize(fw::TextKind::Product)};

// Each read reports guard and termination failures at once. Length and character problems are only
// counted, keeping the first example, and summary() turns them into one finding per kind after all
// reads.
class TextReader {
public:
  explicit TextReader(TestContext &t) : t_(t) {}

  // When `answer` is given, it receives the plug-in's dispatch result for the request.
  std::string read(host::PluginInstance &p, const TextRequest &request, int32_t index,
                   fw::IntPtr *answer = nullptr) {
    const std::string what = std::string(request.what) + " " + std::to_string(index);
    t_.step("reading " + what);
    const host::TextAnswer read = host::readText(p, request.code, index, request.size.buffer);
    if (answer != nullptr) {
      *answer = read.result;
    }
    if (read.wroteBefore > 0) {
      t_.fail(what + ": wrote " + std::to_string(read.wroteBefore) + " bytes before the buffer");
    }
    if (read.wroteTo > 0) {
      t_.fail(what + ": wrote " + std::to_string(read.wroteTo) + " bytes into a " +
              std::to_string(request.size.buffer) + "-byte buffer");
    }
    // An unterminated text skips the length and character checks, because its length is not known.
    if (!read.terminated) {
      t_.fail(what + ": no terminating zero within " + std::to_string(request.size.buffer) +
              " bytes");
      return read.text;
    }
    const std::size_t length = read.text.size();
    const std::string &text = read.text;
    // Sizes include the terminating zero, so the checks use length + 1. For example, a
    // 10-character text needs 11 bytes: with field 8 and allowed 24 it counts as beyond the field,
    // and with allowed 10 it counts as too long. Too long takes precedence, so a text is counted
    // only once.
    if (length + 1 > request.size.allowed) {
      note(tooLong_, what, text, request.size);
    } else if (length + 1 > request.size.field) {
      note(beyondField_, what, text, request.size);
    }
    // The scan stops at the first control byte or bad UTF-8 sequence, so each text adds at most
    // one count to one of these two kinds. utf8Length answers the length of the sequence starting
    // at i, or 0 when the sequence is not valid. The loop then skips the continuation bytes.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == 0x7F) {
        note(control_, what, text);
        break;
      }
      if (c >= 0x80) {
        const std::size_t n = utf8Length(text, i);
        if (n == 0) {
          note(notUtf8_, what, text);
          break;
        }
        i += n - 1;
      }
    }
    return text;
  }

  // Control characters, bad UTF-8 and texts beyond the advised size are warnings, while texts only
  // beyond the field are information. This must run after the reads, since it reports their
  // totals.
  void summary() {
    for (const Kind *kind : {&control_, &notUtf8_}) {
      if (kind->count > 0) {
        t_.warn(std::to_string(kind->count) + (kind->count == 1 ? " text holds " : " texts hold ") +
                kind->name + ", e.g. " + kind->example);
      }
    }
    if (tooLong_.count > 0) {
      t_.warn(texts(tooLong_.count) + " longer than advised, e.g. " + tooLong_.example +
              ": hosts that pass only the field's size get it written past their buffer, hosts "
              "that pass larger buffers show it whole or cut");
    }
    if (beyondField_.count > 0) {
      t_.info(texts(beyondField_.count) + " longer than the interface's field, e.g. " +
              beyondField_.example +
              ": shown whole by hosts that pass larger buffers (plughost passes " +
              std::to_string(beyondField_.buffer) +
              " bytes), cut by hosts that show only the field");
    }
  }

private:
  struct Kind {
    const char *name;
    int count = 0;
    std::string example;
  };
  // Counts every occurrence but keeps only the first as the example.
  static void note(Kind &kind, const std::string &what, const std::string &text) {
    if (kind.count++ == 0) {
      kind.example = what + " \"" + text + "\"";
    }
  }
  // Texts longer than a size of the table: the first one's size and field.
  struct Long {
    int count = 0;
    std::string example;
    std::size_t buffer = 0;
  };
  static void note(Long &kind, const std::string &what, const std::string &text,
                   const fw::TextSize &size) {
    // The buffer size of the first long text is kept as well, so the information line can name the
    // buffer plughost passed.
    if (kind.count++ == 0) {
      kind.example = what + " \"" + text + "\" (" + std::to_string(text.size() + 1) +
                     " bytes; field " + std::to_string(size.field) + ", at most " +
                     std::to_string(size.allowed) + ")";
      kind.buffer = size.buffer;
    }
  }
  static std::string texts(int count) {
    return std::to_string(count) + (count == 1 ? " text" : " texts");
  }
  TestContext &t_;
  Kind control_{"control characters", 0, {}};
  Kind notUtf8_{"bytes that are not UTF-8", 0, {}};
  Long beyondField_;
  Long tooLong_;
};

constexpr int32_t kMaxParams = 512;   // parameters examined one by one
constexpr int32_t kMaxPrograms = 128; // programs examined one by one

// Clamps the declared count to 0..kMaxParams, for example -3 becomes 0 and 1000 becomes 512, so a
// plug-in's bad count cannot drive the loops.
int32_t paramCount(const host::PluginInstance &p) {
  return std::min(std::max(p.record()->paramCount, 0), kMaxParams);
}
int32_t programCount(const host::PluginInstance &p) {
  return std::min(std::max(p.record()->programCount, 0), kMaxPrograms);
}

void testTexts(TestContext &t) {
  Subject subject(t);
  auto p = subject.open();
  TextReader reader(t);
  reader.read(*p, kEffectName, 0);
  reader.read(*p, kVendor, 0);
  reader.read(*p, kProduct, 0);
  for (int32_t i = 0; i < paramCount(*p); ++i) {
    reader.read(*p, kParamName, i);
    reader.read(*p, kParamLabel, i);
    // Display texts are read after setting 0, 0.5 and 1, so texts at both ends of the range are
    // also checked.
    for (float v : {0.0f, 0.5f, 1.0f}) {
      p->setParam(i, v);
      reader.read(*p, kParamDisplay, i);
    }
  }
  for (int32_t i = 0; i < programCount(*p); ++i) {
    reader.read(*p, kProgramNameAt, i);
    // The program is selected first so that the current-name request reads the same program as the
    // by-index one.
    p->dispatch(fw::kReqSetProgram, 0, i);
    reader.read(*p, kProgramName, i);
  }
  reader.summary();
}

void testParameters(TestContext &t) {
  Subject subject(t);
  auto a = subject.open();
  auto b = subject.open();
  const int32_t n = paramCount(*a);
  if (n == 0) {
    t.skip("the plug-in has no parameters");
  }
  std::vector<float> initial(n);
  for (int32_t i = 0; i < n; ++i) {
    t.step("reading parameter " + std::to_string(i));
    const float x = a->getParam(i);
    const float y = b->getParam(i);
    initial[i] = x;
    // The negated form also catches NaN, which fails both comparisons.
    if (!(x >= 0.0f && x <= 1.0f)) {
      t.fail("parameter " + std::to_string(i) + " reads " + std::to_string(x) +
             " on a fresh instance, outside 0..1");
    }
    // A bitwise comparison, so 0.0 and -0.0 count as different, while two NaNs with the same bits
    // count as equal.
    if (std::memcmp(&x, &y, sizeof x) != 0) {
      t.fail("parameter " + std::to_string(i) + " reads " + std::to_string(x) + " and " +
             std::to_string(y) + " on two fresh instances");
    }
  }
  // Values set on another instance never reach this one.
  for (int32_t i = 0; i < n; ++i) {
    t.step("setting parameter " + std::to_string(i) + " of the second instance");
    // Moves each of b's parameters to the far end from its start (below 0.5 becomes 1, otherwise
    // 0), so a value shared with a would show as a change.
    b->setParam(i, initial[i] < 0.5f ? 1.0f : 0.0f);
  }
  for (int32_t i = 0; i < n; ++i) {
    const float x = a->getParam(i);
    if (std::memcmp(&x, &initial[i], sizeof x) != 0) {
      t.fail("parameter " + std::to_string(i) + " changed from " + std::to_string(initial[i]) +
             " to " + std::to_string(x) + " when another instance's was set");
    }
  }
  // Round trip: what is read back is in range and reads back the same when set.
  for (int32_t i = 0; i < n; ++i) {
    // The fourth value is drawn from the test's random source, giving each parameter one value off
    // the fixed points.
    for (float v : {0.0f, 0.5f, 1.0f, t.random.between(0.0f, 1.0f)}) {
      t.step("parameter " + std::to_string(i) + " set to " + std::to_string(v));
      a->setParam(i, v);
      const float r = a->getParam(i);
      if (!(r >= 0.0f && r <= 1.0f)) {
        t.fail("parameter " + std::to_string(i) + " set to " + std::to_string(v) + " reads " +
               std::to_string(r));
        // A value out of range is not fed back into the round trip.
        continue;
      }
      a->setParam(i, r);
      const float again = a->getParam(i);
      // Allows a difference of 1e-6 between the value set and the value read again.
      if (std::fabs(again - r) > 1e-6f) {
        t.fail("parameter " + std::to_string(i) + ": setting the value read back (" +
               std::to_string(r) + ") reads " + std::to_string(again));
      }
    }
  }
}

void testPrograms(TestContext &t) {
  Subject subject(t);
  auto a = subject.open();
  auto b = subject.open();
  const int32_t n = programCount(*a);
  if (n == 0) {
    t.skip("the plug-in has no programs");
  }
  // b's program and parameters are recorded before a is touched, so the later comparison sees only
  // the effect of a's program changes.
  const int32_t bProgram = static_cast<int32_t>(b->dispatch(fw::kReqGetProgram));
  std::vector<float> bValues(paramCount(*b));
  for (std::size_t i = 0; i < bValues.size(); ++i) {
    bValues[i] = b->getParam(static_cast<int32_t>(i));
  }
  int disagreements = 0;
  for (int32_t i = 0; i < n; ++i) {
    t.step("selecting program " + std::to_string(i));
    // Zeroed, and read with strnlen limited to 255 bytes, so an answer without a terminator still
    // compares as at most 255 characters.
    char byIndex[256] = {};
    const fw::IntPtr known = a->dispatch(fw::kReqProgramNameAt, i, 0, byIndex);
    a->dispatch(fw::kReqSetProgram, 0, i);
    const fw::IntPtr current = a->dispatch(fw::kReqGetProgram);
    if (current != i) {
      t.fail("program " + std::to_string(i) + " selected, but the plug-in reports program " +
             std::to_string(current));
    }
    const std::string name = a->programName();
    // The names are compared only when the by-index request answered nonzero. Every disagreement
    // is counted, but only the first becomes a failure.
    if (known != 0 && name != std::string(byIndex, strnlen(byIndex, sizeof byIndex - 1)) &&
        ++disagreements == 1) {
      t.fail("program " + std::to_string(i) + " is named \"" + byIndex + "\" by index but \"" +
             name + "\" once selected");
    }
  }
  const int32_t bNow = static_cast<int32_t>(b->dispatch(fw::kReqGetProgram));
  if (bNow != bProgram) {
    t.fail("another instance's program changes changed this one's program from " +
           std::to_string(bProgram) + " to " + std::to_string(bNow));
  }
  // Only the first changed parameter is reported.
  for (std::size_t i = 0; i < bValues.size(); ++i) {
    const float x = b->getParam(static_cast<int32_t>(i));
    if (std::memcmp(&x, &bValues[i], sizeof x) != 0) {
      t.fail("parameter " + std::to_string(i) + " changed from " + std::to_string(bValues[i]) +
             " to " + std::to_string(x) + " when another instance changed its program");
      break;
    }
  }
}

// For each offered mode, first out of place and then in place, eight blocks of 512 are run: two of
// silence, then six of signal, the last at full level 1.0. In-place runs are skipped when the
// plug-in has no inputs or no outputs, since no buffer can be shared.
void testProcessBasic(TestContext &t) {
  Subject subject(t);
  auto p = subject.open();
  prepare(*p, 44100.0f, 512);
  Runner runner(t, *p, kAllChecks);
  const auto modes = offeredModes(*p->record());
  for (Mode mode : modes) {
    for (bool inPlace : {false, true}) {
      if (inPlace && std::min(runner.inputs(), runner.outputs()) == 0) {
        continue;
      }
      for (int blockIndex = 0; blockIndex < 8; ++blockIndex) {
        Channels in(runner.inputs(), 512);
        if (blockIndex < 2) {
          in.fillSilence();
        } else {
          in.fillSignal(t.random, blockIndex == 7 ? 1.0f : 0.5f);
        }
        runner.block(in, mode, inPlace,
                     std::string(blockIndex < 2 ? "silence" : "signal") + " block " +
                         std::to_string(blockIndex + 1));
      }
    }
  }
}

// Request orders hosts send around processing.
void testSuspendResume(TestContext &t) {
  Subject subject(t);
  // Each call makes a fresh Runner that checks only for finite output, and runs blocks of 256 in
  // the preferred mode, out of place.
  const auto play = [&t](host::PluginInstance &p, const std::string &what, int blocks) {
    Runner runner(t, p, kFinite);
    for (int i = 0; i < blocks; ++i) {
      Channels in(runner.inputs(), 256);
      in.fillSignal(t.random);
      runner.block(in, what);
    }
  };
  {
    auto p = subject.open();
    prepare(*p, 44100.0f, 256);
    // Twenty-five cycles of processing, then suspend and resume. The instance is left suspended
    // before it is closed at the end of the scope.
    for (int cycle = 0; cycle < 25; ++cycle) {
      play(*p, "cycle " + std::to_string(cycle + 1), 1);
      t.step("suspend and resume, cycle " + std::to_string(cycle + 1));
      p->suspend();
      p->resume();
    }
    p->suspend();
  }
  {
    // Resumed before rate and block size; settings changed while suspended;
    // closed while resumed.
    auto p = subject.open();
    t.step("resume before any setting");
    // Resume comes before any rate or block size has been set.
    p->resume();
    play(*p, "resumed before settings", 2);
    p->suspend();
    p->setSampleRate(48000.0f);
    p->setBlockSize(256);
    p->resume();
    play(*p, "after new settings", 2);
    // The instance is closed at the end of this scope while still resumed.
    t.step("closing while resumed");
  }
  {
    // Settings sent twice, suspend twice, resume twice, block size before rate.
    auto p = subject.open();
    // Block size is set before the rate, and both are sent again while suspended, between two
    // suspends and before two resumes.
    p->setBlockSize(256);
    p->setSampleRate(44100.0f);
    p->suspend();
    p->suspend();
    p->setBlockSize(256);
    p->setSampleRate(44100.0f);
    p->resume();
    p->resume();
    play(*p, "resumed twice", 2);
    p->suspend();
    p->suspend();
  }
  {
    // Opened and closed without ever being resumed or processing.
    auto p = subject.open();
    // Settings are given but the instance is never resumed or processed before it closes.
    p->setSampleRate(44100.0f);
    p->setBlockSize(512);
    t.step("closing an instance never resumed");
  }
}

} // namespace

// Registers the level 1 to 3 tests, each with its name, level, one-line summary and function.
void addBasicTests(std::vector<TestInfo> &tests) {
  tests.push_back(
      {"load", 1, "the library loads and unloads three times; time to load and open", testLoad});
  tests.push_back({"record", 1,
                   "main's record: magic, sane counts, flags matching the entries, the same for "
                   "two instances; main for a host answering version 0",
                   testRecord});
  tests.push_back({"texts", 2,
                   "every name, label, display and identity text: inside its buffer (guard "
                   "bytes), terminated, printable; longer than the interface's field is a note, "
                   "longer than advised a warning",
                   testTexts});
  tests.push_back({"parameters", 2,
                   "fresh values in 0..1 and equal across instances; set/get round trip; no "
                   "value shared between instances",
                   testParameters});
  tests.push_back({"programs", 2,
                   "every program selected and read back; names by index and once selected "
                   "agree; no program change reaches another instance",
                   testPrograms});
  tests.push_back({"process-basic", 3,
                   "every processing call offered, in place and not: nothing written outside "
                   "the buffers, every output written, separate inputs unchanged, finite output",
                   testProcessBasic});
  tests.push_back({"suspend-resume", 3,
                   "repeated suspend/resume and the request orders hosts send around processing",
                   testSuspendResume});
}

} // namespace plughost::validate
