// Level 4 to 8: processing under changing conditions, events, state,
// costs, allocations and many instances.
#include "validate/Audio.h"
#include "files/FileNames.h"
#include "validate/Tests.h"
#include "validate/AllocationCount.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace plughost::validate {

// Null means allocations cannot be counted, and testAllocations then skips; otherwise each
// processing call it makes is bracketed by start() and stop() on this counter.
const AllocationCounter *counter = nullptr;

namespace {

// Upper bound on how many parameters any loop here touches, however many the plug-in reports.
constexpr int32_t kMaxParams = 512;

// Clamps the reported count into 0..512: a count of -3 gives 0 and 10000 gives 512, so loops and
// random indices stay bounded.
int32_t paramCount(const host::PluginInstance &p) {
  return std::min(std::max(p.record()->paramCount, 0), kMaxParams);
}

// Each block gets fresh input drawn from the test's seeded random source. Labels number the blocks
// from 1, e.g. "stopped, block 3".
void playBlocks(TestContext &t, Runner &runner, int blocks, int frames, const std::string &what) {
  for (int i = 0; i < blocks; ++i) {
    Channels in(runner.inputs(), frames);
    in.fillSignal(t.random);
    runner.block(in, what + ", block " + std::to_string(i + 1));
  }
}

// Each block size gets its own instance, prepared with that size. In every offered mode it plays
// three full blocks, then a zero-frame block, then one more full block, to check that processing
// works again after zero frames.
void testBlockSizes(TestContext &t) {
  Subject subject(t);
  std::vector<int> sizes{1, 2, 17, 64, 256, 512, 1024, 2027, 4096, 16384};
  std::string drawn;
  // Six seeded sizes are added after the ten fixed ones, so sixteen sizes are tried in all. They
  // are logged so a run can be repeated from its seed.
  for (int i = 0; i < 6; ++i) {
    sizes.push_back(1 + t.random.below(16384));
    drawn += (i > 0 ? ", " : "") + std::to_string(sizes.back());
  }
  t.info("random sizes " + drawn);
  for (int size : sizes) {
    auto p = subject.open();
    prepare(*p, 44100.0f, size);
    // These flags select the runner's checks that the registration text names: nothing written
    // outside, every output written, inputs unchanged, plus finite output.
    Runner runner(t, *p, kGuards | kUnwritten | kInputs | kFinite);
    for (Mode mode : offeredModes(*p->record())) {
      for (int i = 0; i < 3; ++i) {
        Channels in(runner.inputs(), size);
        in.fillSignal(t.random);
        runner.block(in, mode, false, "block size " + std::to_string(size));
      }
      Channels empty(runner.inputs(), 0);
      runner.block(empty, mode, false, "zero frames after blocks of " + std::to_string(size));
      Channels in(runner.inputs(), size);
      in.fillSignal(t.random);
      runner.block(in, mode, false, "block size " + std::to_string(size) + " after zero frames");
    }
  }
}

void testSampleRates(TestContext &t) {
  // One instance and one runner serve every rate. The runner is built at 44100 Hz, and only the
  // plug-in is told the new rate.
  Subject subject(t);
  auto p = subject.open();
  prepare(*p, 44100.0f, 512);
  Runner runner(t, *p, kFinite);
  for (float rate : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
    t.step("suspend, rate " + std::to_string(static_cast<int>(rate)) + ", resume");
    // The rate changes only between suspend and resume, so the plug-in sees it while it is not
    // processing.
    p->suspend();
    p->setSampleRate(rate);
    p->resume();
    playBlocks(t, runner, 4, 512, "at " + std::to_string(static_cast<int>(rate)) + " Hz");
  }
}

void testTransport(TestContext &t) {
  Subject subject(t);
  auto p = subject.open();
  prepare(*p, 44100.0f, 512);
  Runner runner(t, *p, kFinite);
  // The transport fields are changed between blocks, and the steps run in order, so each step
  // starts from the state the previous one left.
  p->transport.playing = true;
  playBlocks(t, runner, 4, 512, "playing at 120 BPM");
  p->transport.playing = false;
  playBlocks(t, runner, 4, 512, "stopped");
  p->transport.playing = true;
  p->transport.startBeat = -1000.0;
  playBlocks(t, runner, 2, 512, "jumped back to a negative position");
  p->transport.startBeat = 1e12;
  playBlocks(t, runner, 2, 512, "at a huge position");
  p->transport.startBeat = 0.0;
  // The sample position is reset together with the beat, so this rewind moves both the musical and
  // the sample position back to zero.
  p->samplePosition = 0;
  playBlocks(t, runner, 2, 512, "jumped back to the start");
  for (int i = 0; i < 8; ++i) {
    // With uniform() in 0..1, the tempo falls between 1 and 999 BPM.
    p->transport.tempo = 1.0 + 998.0 * t.random.uniform();
    playBlocks(t, runner, 1, 512, "at " + std::to_string(p->transport.tempo) + " BPM");
  }
  p->transport.tempo = 120.0;
  // The tempo is restored first, so this last step differs from the earlier ones only in having no
  // transport.
  p->transport.available = false;
  playBlocks(t, runner, 4, 512, "with no transport (the request answers null)");
}

// Events the plug-in sends, checked while its list is alive.
struct EventWatch {
  // Set only around runner.block in testEventsOut; an event request while it is false counts as
  // sent outside processing.
  bool inProcess = false;
  // Length of the current block, against which each event offset is checked.
  int32_t frames = 0;
  // Reset to -1 before each block; it holds the highest in-block offset seen so far in that block.
  int32_t lastOffset = -1;
  int64_t outside = 0, badOffset = 0, badOrder = 0, badSize = 0, badBytes = 0, nullList = 0;
  int64_t events = 0;
  // Filled only from the first offending event of each kind, for the failure text.
  int32_t exampleOffset = 0, exampleFrames = 0, exampleSize = 0;
  unsigned char exampleBytes[4] = {};
};

// Observer for every request the plug-in makes to the host. Only event sends are examined;
// everything else returns at once.
void watchEvents(void *context, const host::RecordedRequest &request, void *ptr) {
  auto &w = *static_cast<EventWatch *>(context);
  if (request.code != fw::kHostSendEvents) {
    return;
  }
  if (!w.inProcess) {
    ++w.outside;
    return;
  }
  const auto *list = static_cast<const fw::EventList *>(ptr);
  // A count above 100000 is treated as impossible and is tallied together with null lists.
  if (list == nullptr || list->eventCount < 0 || list->eventCount > 100000) {
    ++w.nullList;
    return;
  }
  for (int32_t i = 0; i < list->eventCount; ++i) {
    const fw::MidiEventRecord *e = list->events[i];
    if (e == nullptr) {
      ++w.nullList;
      continue;
    }
    ++w.events;
    // Valid offsets are 0..frames-1: in a 512-frame block, 512 is outside. The max(…, 1) keeps
    // offset 0 valid even for a zero-frame block.
    if (e->frameOffset < 0 || e->frameOffset >= std::max(w.frames, 1)) {
      // The post-increment makes this true only for the first bad offset, so the example stays the
      // first one.
      if (w.badOffset++ == 0) {
        w.exampleOffset = e->frameOffset;
        w.exampleFrames = w.frames;
      }
    } else if (e->frameOffset < w.lastOffset) {
      ++w.badOrder;
    }
    w.lastOffset = std::max(w.lastOffset, e->frameOffset);
    if (e->eventType == fw::kEventTypeMidi) {
      // The size after the first two fields (24) or of the whole record
      // (32): plug-ins write either, and hosts read neither.
      if (e->recordBytes != fw::kMidiEventRecordBytes &&
          e->recordBytes != static_cast<int32_t>(sizeof(fw::MidiEventRecord))) {
        if (w.badSize++ == 0) {
          w.exampleSize = e->recordBytes;
        }
      }
      const unsigned char *m = e->midiBytes;
      // The first byte must be a status byte (0x80 or above) other than the system-exclusive start
      // and end, and both data bytes must be 0x7F or less. For example, 90 3C 64 passes, while 3C
      // 64 00 fails.
      if (m[0] < 0x80 || m[0] == 0xF0 || m[0] == 0xF7 || m[1] > 0x7F || m[2] > 0x7F) {
        if (w.badBytes++ == 0) {
          std::memcpy(w.exampleBytes, m, 4);
        }
      }
    } else if (e->recordBytes < 0 || e->recordBytes > (1 << 20)) {
      if (w.badSize++ == 0) {
        w.exampleSize = e->recordBytes;
      }
    }
  }
}

void testEventsOut(TestContext &t) {
  Subject subject(t);
  auto p = subject.open(false, {}, 1 << 14);
  EventWatch watch;
  p->observer = watchEvents;
  p->observerContext = &watch;
  prepare(*p, 44100.0f, 512);
  // Blocks are a mix of full and random lengths, random amplitudes, silence and parameter changes,
  // to give the plug-in many occasions to send events.
  Runner runner(t, *p, 0); // silent blocks among them: only the events are judged here
  for (int i = 0; i < 48; ++i) {
    // Every third block is 512 frames; the others have a seeded length.
    const int frames = i % 3 == 0 ? 512 : 1 + t.random.below(512);
    Channels in(runner.inputs(), frames);
    in.fillSignal(t.random, static_cast<float>(t.random.uniform()));
    // Blocks 1, 5, 9 and so on are silent, overwriting the signal just filled.
    if (i % 4 == 0) {
      in.fillSilence();
    }
    // Blocks 8, 16, 24 and so on are preceded by one random parameter change, but only if the
    // plug-in has parameters.
    if (paramCount(*p) > 0 && i % 8 == 7) {
      p->setParam(t.random.below(paramCount(*p)), static_cast<float>(t.random.uniform()));
    }
    // The watch is armed only for the duration of this call, and its order baseline is reset, so
    // each block's events are judged on their own.
    watch.inProcess = true;
    watch.frames = frames;
    watch.lastOffset = -1;
    runner.block(in, "block " + std::to_string(i + 1));
    watch.inProcess = false;
  }
  // Suspend runs while the observer is still attached, so events sent during suspend count as sent
  // outside processing.
  p->suspend();
  p->observer = nullptr;
  t.info(plural(watch.events, "event", "events") + " sent");
  if (watch.outside > 0) {
    t.fail(std::to_string(watch.outside) + " event lists sent outside processing calls");
  }
  if (watch.nullList > 0) {
    t.fail(std::to_string(watch.nullList) + " event lists that were null, had null entries or " +
           "an impossible count");
  }
  if (watch.badOffset > 0) {
    t.fail(std::to_string(watch.badOffset) + " events outside their block, e.g. at frame " +
           std::to_string(watch.exampleOffset) + " of a " + std::to_string(watch.exampleFrames) +
           "-frame block");
  }
  if (watch.badOrder > 0) {
    t.fail(std::to_string(watch.badOrder) + " events out of time order within a block");
  }
  if (watch.badSize > 0) {
    t.fail(std::to_string(watch.badSize) + " events with an impossible record size, e.g. " +
           std::to_string(watch.exampleSize) + " bytes");
  }
  if (watch.badBytes > 0) {
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, "%02X %02X %02X", watch.exampleBytes[0],
                  watch.exampleBytes[1], watch.exampleBytes[2]);
    t.fail(std::to_string(watch.badBytes) + " MIDI events with invalid bytes, e.g. " + bytes);
  }
}

// Builds one MIDI event with the record size the host uses. The fourth MIDI byte stays zero from
// the value-initialisation.
fw::MidiEventRecord midiEvent(int32_t offset, unsigned char status, unsigned char a,
                              unsigned char b) {
  fw::MidiEventRecord e{};
  e.eventType = fw::kEventTypeMidi;
  e.recordBytes = fw::kMidiEventRecordBytes;
  e.frameOffset = offset;
  e.midiBytes[0] = status;
  e.midiBytes[1] = a;
  e.midiBytes[2] = b;
  return e;
}

void testMidiIn(TestContext &t) {
  Subject subject(t);
  auto p = subject.open();
  prepare(*p, 44100.0f, 256);
  Runner runner(t, *p, kFinite);
  // The events vector is a by-value parameter, so the pointers placed in the list stay valid until
  // the lambda returns, past both the dispatch and the block.
  const auto send = [&](std::vector<fw::MidiEventRecord> events, int frames,
                        const std::string &what) {
    fw::EventList list{};
    // At most the first two events go into the list; every call below passes two or fewer.
    list.eventCount = static_cast<int32_t>(std::min<std::size_t>(events.size(), 2));
    for (int32_t i = 0; i < list.eventCount; ++i) {
      list.events[i] = &events[i];
    }
    t.step("sending " + what);
    // The list is dispatched before the block, so the events apply to the block that follows.
    p->dispatch(fw::kReqEvents, 0, 0, &list);
    Channels in(runner.inputs(), frames);
    in.fillSignal(t.random);
    runner.block(in, "after " + what);
  };
  // In a 256-frame block, offsets 0 and 255 are the first and last frames.
  send({midiEvent(0, 0x90, 60, 100), midiEvent(255, 0xB0, 1, 64)}, 256,
       "a note on at frame 0 and a controller at the last frame");
  send({}, 256, "an empty list");
  // Note 61 was never switched on; the earlier note on was note 60.
  send({midiEvent(0, 0x80, 61, 0)}, 256, "a note off without its note on");
  // Controller 123 is the standard MIDI all-notes-off message.
  send({midiEvent(100, 0x80, 60, 0), midiEvent(255, 0xB0, 123, 0)}, 256,
       "the note off and all notes off");
  // Offset 16 is the last frame of a 17-frame block.
  send({midiEvent(0, 0x90, 64, 127), midiEvent(16, 0xE0, 0, 127)}, 17,
       "a note and a pitch bend in a 17-frame block");
}

// Gives the first n parameters seeded values from 0 to 1.
void setAll(host::PluginInstance &p, TestContext &t, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    p.setParam(i, static_cast<float>(t.random.uniform()));
  }
}

// "output 2 at frame 7" for the first non-finite sample a plug-in wrote, or "".
std::string nonFinite(const Channels &out) {
  for (int c = 0; c < out.count(); ++c) {
    for (int k = 0; k < out.frames(); ++k) {
      // Samples that carry the unwritten marker are not reported here. Channels are numbered from
      // 1 in the text, frames from 0.
      if (!std::isfinite(out[c][k]) && !isUnwritten(out[c][k])) {
        return "output " + std::to_string(c + 1) + " at frame " + std::to_string(k);
      }
    }
  }
  return std::string();
}

void testParameterFuzz(TestContext &t) {
  Subject subject(t);
  auto p = subject.open();
  const int32_t n = paramCount(*p);
  if (n == 0) {
    t.skip("the plug-in has no parameters");
  }
  prepare(*p, 44100.0f, 256);
  Runner runner(t, *p, kFinite);
  // Twenty-four rounds, each setting every parameter before a single 256-frame block.
  for (int i = 0; i < 24; ++i) {
    t.step("random values for every parameter, round " + std::to_string(i + 1));
    setAll(*p, t, n);
    playBlocks(t, runner, 1, 256, "random parameters, round " + std::to_string(i + 1));
  }
  // The out-of-range values below are tried only at level 7 and above.
  if (t.level() < 7) {
    return;
  }
  const float wild[] = {-1.0f,
                        2.0f,
                        1e9f,
                        -1e9f,
                        std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()};
  // Each parameter gets a fresh instance for each of the six values, so no bad value lingers into
  // the next check. For example, 100 parameters open 600 instances.
  for (int32_t i = 0; i < n; ++i) {
    for (float v : wild) {
      auto q = subject.open();
      prepare(*q, 44100.0f, 256);
      // Flags of 0 mean the runner does no judging of its own; nonFinite decides here, so a fail
      // can be told apart from a warning.
      Runner hostile(t, *q, 0);
      t.step("parameter " + std::to_string(i) + " set to " + std::to_string(v));
      q->setParam(i, v);
      Channels in(hostile.inputs(), 256);
      in.fillSignal(t.random);
      const std::string value = "parameter " + std::to_string(i) + " set to " + std::to_string(v);
      if (const std::string bad = nonFinite(hostile.block(in, "out-of-range value"));
          !bad.empty()) {
        // A finite value outside 0..1 must still give finite output; an
        // infinite or not-a-number value may pass through to the output
        // while it is set (a plug-in that stores its values as they come),
        // so that is a warning, and recovering afterwards is required.
        const std::string text = value + " gives non-finite output (" + bad + ")";
        // A finite value fails, while an infinity or NaN only warns.
        std::isfinite(v) ? t.fail(text) : t.warn(text);
      }
      // Set back to a value inside the range, it must recover.
      q->setParam(i, 0.5f);
      std::string after;
      // Only the result of the fourth block is kept, so earlier blocks may still be non-finite
      // without failing the test.
      for (int k = 0; k < 4; ++k) {
        in.fillSignal(t.random);
        after = nonFinite(hostile.block(in, "set back to 0.5"));
      }
      if (!after.empty()) {
        t.fail(value + " and back to 0.5: still non-finite output four blocks later (" + after +
               ")");
      }
    }
  }
}

void testAutomation(TestContext &t) {
  Subject subject(t);
  auto p = subject.open();
  const int32_t n = paramCount(*p);
  if (n == 0) {
    t.skip("the plug-in has no parameters");
  }
  prepare(*p, 44100.0f, 512);
  Runner runner(t, *p, kFinite);
  // Sixteen rounds, each ramping one random parameter through sub/15 (0, 1/15, …, 1) across
  // sixteen 32-frame sub-blocks.
  for (int block = 0; block < 16; ++block) {
    const int32_t index = t.random.below(n);
    for (int sub = 0; sub < 16; ++sub) {
      p->setParam(index, static_cast<float>(sub) / 15.0f);
      Channels in(runner.inputs(), 32);
      in.fillSignal(t.random);
      runner.block(in, "parameter " + std::to_string(index) + " ramp, sub-block " +
                           std::to_string(sub + 1));
    }
  }
  // The concurrent editing below runs only at level 7 and above.
  if (t.level() < 7) {
    return;
  }
  t.step("a second thread sets parameters while this one processes");
  std::atomic<bool> done{false};
  const uint64_t seed = t.random.next();
  // The thread captures p and done by reference, so it must be joined before either goes out of
  // scope.
  std::thread editor([&p, &done, n, seed] {
    // The xorshift state must not be zero, since zero would stay zero forever; OR-ing with 1
    // ensures that.
    uint64_t x = seed | 1;
    while (!done.load(std::memory_order_relaxed)) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // x % n picks the index. The top 24 bits divided by 2^24 give a value in 0..1, with 1 itself
      // excluded.
      p->setParam(static_cast<int32_t>(x % static_cast<uint64_t>(n)),
                  static_cast<float>(x >> 40) / 16777216.0f);
    }
  });
  playBlocks(t, runner, 300, 128, "while another thread sets parameters");
  // Setting done ends the loop, and joining waits until setParam calls have stopped before the
  // test returns.
  done = true;
  editor.join();
}

// The outputs of `blocks` blocks of the same seeded input.
std::vector<float> render(TestContext &t, host::PluginInstance &p, uint64_t inputSeed, int blocks) {
  // Prepares again on every call, so parameters set before render are kept into a freshly prepared
  // run.
  prepare(p, 44100.0f, 256);
  Runner runner(t, p, kFinite);
  // Seeding a separate source with inputSeed gives every instance the same input, independent of
  // t.random.
  Random input(inputSeed, "input");
  std::vector<float> all;
  for (int i = 0; i < blocks; ++i) {
    Channels in(runner.inputs(), 256);
    in.fillSignal(input);
    const Channels &out = runner.block(in, "block " + std::to_string(i + 1));
    for (int c = 0; c < out.count(); ++c) {
      // Output is appended block by block and channel by channel: 16 blocks of two channels give
      // 8192 samples.
      all.insert(all.end(), out[c], out[c] + out.frames());
    }
  }
  return all;
}

std::string firstDifference(const std::vector<float> &a, const std::vector<float> &b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    // The comparison is bitwise, so identical NaNs compare equal, while 0.0 and -0.0 differ.
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      return "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " +
             std::to_string(b[i]);
    }
  }
  // A length mismatch is reported only when the shorter output matches the start of the longer
  // one.
  return a.size() == b.size() ? std::string() : "different lengths";
}

void testStateReplay(TestContext &t) {
  Subject subject(t);
  const uint64_t inputSeed = t.random.next();
  auto c = subject.open();
  auto d = subject.open();
  t.step("two fresh instances on the same input");
  const auto freshC = render(t, *c, inputSeed, 16);
  const auto freshD = render(t, *d, inputSeed, 16);
  const std::string freshDiff = firstDifference(freshC, freshD);
  if (!freshDiff.empty()) {
    t.warn("not deterministic: two fresh instances give different output on the same input (" +
           freshDiff + ")");
  }
  auto a = subject.open();
  auto b = subject.open();
  // A negative program count is treated as none; only counts above 1 trigger a program change.
  const int32_t programs = std::max(a->record()->programCount, 0);
  const int32_t n = paramCount(*a);
  if (programs > 1) {
    // The program is drawn from the first 128 at most.
    a->dispatch(fw::kReqSetProgram, 0, t.random.below(std::min(programs, 128)));
  }
  setAll(*a, t, n);
  t.step("copying the program and every parameter to a fresh instance");
  // b receives whatever program a reports, and then each parameter value read back from a.
  b->dispatch(fw::kReqSetProgram, 0, a->dispatch(fw::kReqGetProgram));
  for (int32_t i = 0; i < n; ++i) {
    b->setParam(i, a->getParam(i));
  }
  const auto outA = render(t, *a, inputSeed, 16);
  const auto outB = render(t, *b, inputSeed, 16);
  const std::string diff = firstDifference(outA, outB);
  if (!diff.empty()) {
    const std::string text =
        "program and parameters copied to a fresh instance give different output (" + diff + ")";
    // A mismatch fails only if the two fresh instances agreed. If the plug-in is not deterministic
    // anyway, it is a warning.
    if (freshDiff.empty()) {
      t.fail(text);
    } else {
      t.warn(text);
    }
  }
}

double secondsFor(TestContext &t, Runner &runner, const Channels &in, int blocks) {
  // Wall time for `blocks` calls on the same input, measured with the monotonic clock.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < blocks; ++i) {
    runner.block(in, "timed block");
  }
  (void)t;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void testDenormals(TestContext &t) {
  Subject subject(t);
  auto p = subject.open();
  prepare(*p, 44100.0f, 512);
  Runner runner(t, *p, kFinite);
  if (runner.inputs() == 0) {
    t.skip("the plug-in has no inputs");
  }
  Channels normal(runner.inputs(), 512);
  normal.fillSignal(t.random, 0.25f);
  Channels subnormal(runner.inputs(), 512);
  subnormal.fillSubnormal(t.random);
  double normalBest = 1e9, subnormalBest = 1e9;
  // The two kinds of input alternate over five rounds of 40 blocks, and the best round of each is
  // kept, so a slow moment hurts neither comparison much.
  for (int round = 0; round < 5; ++round) {
    normalBest = std::min(normalBest, secondsFor(t, runner, normal, 40));
    subnormalBest = std::min(subnormalBest, secondsFor(t, runner, subnormal, 40));
  }
  // The max avoids dividing by zero. For example, 2 ms against 0.8 ms per 40 blocks gives a ratio
  // of 2.5, which is a warning, and 50 against 20 µs per block.
  const double ratio = subnormalBest / std::max(normalBest, 1e-9);
  char text[160];
  std::snprintf(text, sizeof text,
                "subnormal input costs %.2f times normal input (%.1f against %.1f us per block)",
                ratio, subnormalBest / 40 * 1e6, normalBest / 40 * 1e6);
  if (ratio > 2.0) {
    t.warn(text);
  } else {
    t.info(text);
  }
  if (runner.subnormalOutputs > 0) {
    t.info(std::to_string(runner.subnormalOutputs) + " subnormal output samples");
  }
}

void testAllocations(TestContext &t) {
  if (counter == nullptr) {
    t.skip("this build of the tool cannot count allocations (Windows: a plug-in's C runtime "
           "allocates out of the tool's reach)");
  }
  Subject subject(t);
  // Processing is called directly rather than through a Runner, so only the plug-in's own call
  // lies between start() and stop().
  auto p = subject.open(false, {}, 1 << 14);
  prepare(*p, 44100.0f, 1024);
  const int32_t n = paramCount(*p);
  // Channel counts are clamped to 0..256 before buffers are allocated.
  const int ins = std::clamp(p->record()->inputCount, 0, 256);
  const int outs = std::clamp(p->record()->outputCount, 0, 256);
  int64_t allocations = 0, frees = 0;
  std::string first;
  int blockIndex = 0;
  for (Mode mode : offeredModes(*p->record())) {
    for (int i = 0; i < 64; ++i) {
      const int frames = i % 4 == 0 ? 1024 : 1 + t.random.below(1024);
      // Buffers are allocated before counting starts, so they are not counted.
      Channels in(ins, frames), out(outs, frames);
      in.fillSignal(t.random, static_cast<float>(t.random.uniform()));
      // Blocks 4, 12, 20 and so on are preceded by a parameter change, so the processing after a
      // change is counted too.
      if (n > 0 && i % 8 == 3) {
        p->setParam(t.random.below(n), static_cast<float>(t.random.uniform()));
      }
      // From the 33rd block in each mode the transport moves and the tempo changes, counting any
      // allocation that reacts to them.
      if (i == 32) {
        p->transport.startBeat = -7.0;
        p->transport.tempo = 97.0;
      }
      ++blockIndex;
      t.step("block " + std::to_string(blockIndex) + " (" + modeName(mode) + ", " +
             std::to_string(frames) + " frames)");
      counter->start();
      if (mode == Mode::Overwriting) {
        p->processOverwriting(in.pointers(), out.pointers(), frames);
      } else {
        p->processAdding(in.pointers(), out.pointers(), frames);
      }
      const AllocationCounts counts = counter->stop();
      // Only the first block that allocated or freed is named; the totals cover every block.
      if ((counts.allocations > 0 || counts.frees > 0) && first.empty()) {
        first = "block " + std::to_string(blockIndex) + " (" + modeName(mode) + ", " +
                std::to_string(frames) + " frames)";
      }
      allocations += counts.allocations;
      frees += counts.frees;
    }
  }
  if (allocations > 0 || frees > 0) {
    t.fail(std::to_string(allocations) + " allocations and " + std::to_string(frees) +
           " frees inside processing calls, the first in " + first + " (counted with " +
           counter->method + ")");
  } else {
    t.info(std::string("no allocation inside processing calls (counted with ") + counter->method +
           "; an allocator of the plug-in's own is not seen)");
  }
}

void testLifecycle(TestContext &t) {
  Subject subject(t);
  // Each call builds its own Runner for the given instance and plays one 64-frame block.
  const auto drive = [&t](host::PluginInstance &p, const std::string &what) {
    Runner runner(t, p, kFinite);
    Channels in(runner.inputs(), 64);
    in.fillSignal(t.random);
    runner.block(in, what);
  };
  for (int i = 0; i < 1000; ++i) {
    auto p = subject.open(false, {}, 64);
    prepare(*p, 44100.0f, 64);
    drive(*p, "instance " + std::to_string(i + 1) + " of 1000");
    p->suspend();
    // The step is recorded before p goes out of scope and closes the instance, so a crash while
    // closing names this instance.
    t.step("closing instance " + std::to_string(i + 1));
  }
  std::vector<std::unique_ptr<host::PluginInstance>> alive;
  for (int i = 0; i < 8; ++i) {
    alive.push_back(subject.open(false, {}, 64));
    prepare(*alive.back(), 44100.0f, 64);
  }
  // Eight rounds: all eight instances play a block, then one random instance is replaced.
  for (int round = 0; round < 8; ++round) {
    for (std::size_t i = 0; i < alive.size(); ++i) {
      drive(*alive[i], "eight alive, instance " + std::to_string(i + 1));
    }
    // Close one and open another in its place.
    const std::size_t replaced = static_cast<std::size_t>(t.random.below(8));
    t.step("replacing instance " + std::to_string(replaced + 1) + " while the others live");
    // The new instance is opened before the assignment destroys the old one, so for a moment nine
    // instances are alive.
    alive[replaced] = subject.open(false, {}, 64);
    prepare(*alive[replaced], 44100.0f, 64);
  }
}

} // namespace

// The second field is the minimum level at which a test runs; tests are registered in this order.
void addProcessTests(std::vector<TestInfo> &tests) {
  tests.push_back({"block-sizes", 4,
                   "blocks of 1 to 16384 frames and seeded random sizes, zero-frame blocks: "
                   "nothing written outside, every output written, inputs unchanged",
                   testBlockSizes});
  tests.push_back(
      {"sample-rates", 4, "suspend, new rate, resume at 22050 to 192000 Hz", testSampleRates});
  tests.push_back({"transport", 4,
                   "no transport, stopped, playing, jumps back, huge and negative positions, "
                   "random tempo",
                   testTransport});
  tests.push_back({"events-out", 4,
                   "events the plug-in sends: inside their block, in time order, sane sizes and "
                   "MIDI bytes, only from processing",
                   testEventsOut});
  tests.push_back({"midi-in", 4,
                   "notes and controllers at the block's first and last frame, an empty list, a "
                   "note off without its note on",
                   testMidiIn});
  tests.push_back({"parameter-fuzz", 5,
                   "seeded random values for every parameter between blocks; at level 7 values "
                   "outside 0..1 (output must stay finite), infinite and not-a-number (a "
                   "warning while set; output must be finite again once set back)",
                   testParameterFuzz});
  tests.push_back({"automation", 5,
                   "parameter ramps between 32-frame sub-blocks; at level 7 a second thread sets "
                   "parameters during processing",
                   testAutomation});
  tests.push_back({"state-replay", 6,
                   "program and parameters copied to a fresh instance give bit-identical output; "
                   "two fresh instances agree (otherwise a warning)",
                   testStateReplay});
  tests.push_back({"denormals", 6,
                   "cost of subnormal input against normal input; more than twice is a warning",
                   testDenormals});
  tests.push_back({"allocations", 8,
                   "no memory allocated or freed inside processing calls (not seen: an "
                   "allocator of the plug-in's own; not counted in Windows builds)",
                   testAllocations});
  tests.push_back({"lifecycle", 8,
                   "1000 instances opened, driven and closed; eight alive at once, replaced "
                   "one by one",
                   testLifecycle});
}

const std::vector<TestInfo> &allTests() {
  // The list is built once, on first use: basic tests first, then these process tests.
  static const std::vector<TestInfo> tests = [] {
    std::vector<TestInfo> all;
    addBasicTests(all);
    addProcessTests(all);
    return all;
  }();
  return tests;
}

} // namespace plughost::validate
