/*
 * Replays a fuzz input as a host session against one effect library, turning any misbehavior into
 * a FINDING message and an abort. The input's bytes, read front to back by Reader, pick each step:
 * requests with guarded text buffers, parameter changes, changes to the host's answers and audio
 * blocks. playInput loads the library once through loadLibrary, opens one instance, and lets
 * Player run steps until the input runs dry or a close request ends it. Player installs
 * observeRequest as the instance's observer; the Session they share tells it whether a block is
 * being processed and how long it is, so requests made from processing are judged as they arrive.
 * GuardedText surrounds every text buffer with guard bytes, and writeLimit says how far each
 * request may write into it.
 */
#include "FuzzHarness.h"

#include "framework/HostRecords.h"
#include "framework/RequestCodes.h"
#include "host/PluginHost.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

namespace {

// Reports a broken rule and aborts, so that the fuzzer records the input as a crash and keeps it;
// it never returns.
[[noreturn]] void finding(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "FINDING: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
  std::abort();
}

// FUZZ_TRACE=1 in the environment prints every step, to explain a finding.
bool gTrace = false;

// Costs nothing but the flag test unless FUZZ_TRACE switched tracing on in loadLibrary.
void trace(const char *format, ...) {
  if (!gTrace) {
    return;
  }
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "step: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
}

// Reads the input front to back; once it runs dry every read answers 0.
class Reader {
public:
  Reader(const uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  // Past the end every read yields 0, so a short input still plays out, with zeros for every
  // missing field.
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // Little-endian: the first byte is the low one, so bytes 0x34 0x12 give 0x1234. The low byte is
  // read in its own statement so that the order of the two reads is fixed.
  uint16_t u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | static_cast<uint32_t>(u16()) << 16;
  }
  uint64_t u64() {
    const uint64_t low = u32();
    return low | static_cast<uint64_t>(u32()) << 32;
  }
  // Copies at most n bytes and returns how many it copied, which is fewer when the input ends
  // first; the caller must use that count as the length.
  std::size_t take(uint8_t *out, std::size_t n) {
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    const std::size_t k = n < left ? n : left;
    std::memcpy(out, p_, k);
    p_ += k;
    return k;
  }

  // Mostly indices near the valid ones, sometimes any 32-bit number.
  int32_t index() {
    // A byte below 224 maps to b % 20 - 3, from -3 to 16, so small and slightly negative indices
    // dominate (b = 0 gives -3, b = 23 gives 0); other bytes read a whole 32-bit number.
    const uint8_t b = byte();
    return b < 224 ? static_cast<int32_t>(b % 20) - 3 : static_cast<int32_t>(u32());
  }
  int32_t number() {
    // Same scheme with a wider window: a byte below 192 gives b % 40 - 8, from -8 to 31; other
    // bytes read a 32-bit number.
    const uint8_t b = byte();
    return b < 192 ? static_cast<int32_t>(b % 40) - 8 : static_cast<int32_t>(u32());
  }
  // Edge values most of the time, any bit pattern otherwise.
  float anyFloat() {
    static const float kTable[] = {0.0f,
                                   -0.0f,
                                   1.0f,
                                   0.5f,
                                   0.99999994f,
                                   1.0000001f,
                                   1.0f / 7.0f,
                                   6.0f / 7.0f,
                                   74.0f / 127.0f,
                                   1.0f / 127.0f,
                                   0.25f,
                                   0.125f,
                                   -1.0f,
                                   2.0f,
                                   8.0f,
                                   127.0f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   -std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::signaling_NaN(),
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max(),
                                   std::numeric_limits<float>::min(),
                                   std::numeric_limits<float>::denorm_min(),
                                   -std::numeric_limits<float>::denorm_min(),
                                   1e30f,
                                   -1e30f,
                                   44100.0f,
                                   2147483648.0f,
                                   -2147483904.0f,
                                   1e10f};
    // A selector byte divisible by 4 takes four more bytes as a raw bit pattern; any other
    // selector spends one more byte choosing a table entry.
    const uint8_t b = byte();
    if (b % 4 == 0) {
      const uint32_t bits = u32();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    return kTable[byte() % (sizeof kTable / sizeof kTable[0])];
  }
  double anyDouble() {
    static const double kTable[] = {0.0,
                                    0.5,
                                    1.0,
                                    3.99,
                                    4.0,
                                    -0.5,
                                    -1.0,
                                    -4.0,
                                    1e300,
                                    -1e300,
                                    67108864.0,
                                    2147483648.0 / 32.0,
                                    -2147483648.0 / 32.0,
                                    1e9,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::denorm_min(),
                                    120.0,
                                    0.0001};
    // As anyFloat, but a raw pattern takes eight bytes.
    const uint8_t b = byte();
    if (b % 4 == 0) {
      const uint64_t bits = u64();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    return kTable[byte() % (sizeof kTable / sizeof kTable[0])];
  }

private:
  const uint8_t *p_;
  const uint8_t *end_;
};

// xorshift: cheap samples from a seed, so that long blocks cost few input bytes.
struct Noise {
  uint64_t state;
  // Setting the low bit keeps the state nonzero; an xorshift state of 0 would give 0 forever.
  explicit Noise(uint64_t seed) : state(seed | 1) {}
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Most results come from the default case: 16 bits of r minus 32768, divided by 16384, give
  // values in [-2, 2), e.g. 0 gives -2 and 65535 gives about 1.99994. The other cases add zero,
  // small denormals and plus or minus 1e30.
  float ordinary() { // finite, mostly audio-sized
    const uint64_t r = next();
    switch (r % 16) {
    case 0:
      return 0.0f;
    case 1:
      return std::numeric_limits<float>::denorm_min() * static_cast<float>(r >> 40 & 0xff);
    case 2:
      return (r & 0x100) ? 1e30f : -1e30f;
    default:
      return static_cast<float>(static_cast<int64_t>(r >> 32 & 0xffff) - 32768) / 16384.0f;
    }
  }
  // A quarter of the cases are NaN or an infinity; case 3 reinterprets 32 bits of r, which may
  // also be non-finite. The default draws a fresh ordinary sample.
  float wild() { // anything, non-finite values included
    const uint64_t r = next();
    switch (r % 12) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -std::numeric_limits<float>::infinity();
    case 3: {
      const uint32_t bits = static_cast<uint32_t>(r >> 16);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    default:
      return ordinary();
    }
  }
};

// A sample that any effect can take and give back finite: finite and far from
// the float range's end, so that a gain of a few units cannot overflow.
bool isOrdinary(float x) { return std::isfinite(x) && std::fabs(x) <= 1e30f; }

// A text buffer for requests with `ptr`: the host's area with guard bytes
// before it; the plug-in may write only the first `limit` bytes of the area.
class GuardedText {
public:
  // Guard bytes in front of the area, to catch writes before the pointer the plug-in gets.
  static constexpr std::size_t kBefore = 64;
  // The area the plug-in receives; everything past the request's limit in it works as the guard
  // after.
  static constexpr std::size_t kArea = 1024;
  static constexpr uint8_t kGuard = 0xA5;

  GuardedText() : bytes_(kBefore + kArea), saved_(kBefore + kArea) {}

  // Guard pattern everywhere, then `text` and its zero at the area's start.
  void prepare(const uint8_t *text, std::size_t length) {
    // Guard bytes first, so that any byte the plug-in changes beyond the limit differs from the
    // saved copy.
    std::memset(bytes_.data(), kGuard, bytes_.size());
    // The text is cut to 1023 bytes so that its terminating zero still fits in the area.
    if (length > kArea - 1) {
      length = kArea - 1;
    }
    if (length > 0) {
      std::memcpy(bytes_.data() + kBefore, text, length);
    }
    bytes_[kBefore + length] = 0;
    // The snapshot check compares against: bytes beyond the limit must keep what prepare put
    // there, the text included.
    saved_ = bytes_;
  }
  char *area() { return reinterpret_cast<char *>(bytes_.data() + kBefore); }

  // The bytes before the area and the area from limit onward must match the snapshot; with limit 0
  // no byte of the area may change. The first difference found decides the report.
  void check(int32_t code, int32_t index, std::size_t limit) const {
    for (std::size_t i = 0; i < kBefore; ++i) {
      if (bytes_[i] != saved_[i]) {
        // i scans upward, so kBefore - i is the distance of the farthest byte written before the
        // area, e.g. 4 when i is 60.
        finding("request %d (index %d) wrote %zu bytes before the host's buffer", code, index,
                kBefore - i);
      }
    }
    for (std::size_t i = kBefore + limit; i < bytes_.size(); ++i) {
      if (bytes_[i] != saved_[i]) {
        finding("request %d (index %d) wrote byte %zu of the host's buffer; the limit is %zu", code,
                index, i - kBefore, limit);
      }
    }
  }

  // The text the plug-in left, up to its zero (which must lie within limit).
  std::string text(int32_t code, std::size_t limit) const {
    const char *start = reinterpret_cast<const char *>(bytes_.data() + kBefore);
    // strnlen stops at the area's end, so a text without a zero reads as 1024 bytes instead of
    // running past the buffer.
    const std::size_t n = strnlen(start, kArea);
    // A limit of 0 skips the check; otherwise the zero must lie at an index below the limit, e.g.
    // limit 10 allows at most 9 characters.
    if (limit > 0 && n >= limit) {
      finding("request %d left a text of %zu bytes without its zero within %zu", code, n, limit);
    }
    return std::string(start, n);
  }

private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> saved_;
};

// State shared with the host's request observer.
struct Session {
  // Set once by Player; the observer reads its sendsEvents and asksTransport flags.
  const EffectProfile *profile = nullptr;
  // True only while processAdding or processOverwriting runs; the observer ignores every other
  // request.
  bool inProcess = false;
  bool overwriting = false;
  // The current block's frame count, which bounds event frame offsets.
  int32_t frames = 0;
  // Counted per block and checked by process after the call returns.
  int eventRequests = 0;
  int transportRequests = 0;
};

void observeRequest(void *context, const host::RecordedRequest &request, void *ptr) {
  Session &s = *static_cast<Session *>(context);
  // Requests outside processing are not judged here.
  if (!s.inProcess) {
    return;
  }
  switch (request.code) {
  case fw::kHostSendEvents: {
    if (!s.profile->sendsEvents) {
      finding("processing sent events (request 8), which this effect never does");
    }
    ++s.eventRequests;
    const auto *list = static_cast<const fw::EventList *>(ptr);
    if (list == nullptr) {
      finding("processing sent a null event list");
    }
    // An effect may send at most two events in one list.
    if (list->eventCount < 0 || list->eventCount > 2) {
      finding("event list with %d events", list->eventCount);
    }
    for (int32_t i = 0; i < list->eventCount; ++i) {
      const fw::MidiEventRecord *e = list->events[i];
      if (e == nullptr) {
        finding("event list entry %d is null", i);
      }
      if (e->eventType != fw::kEventTypeMidi) {
        continue;
      }
      // Data bytes must be 7-bit; the status byte at index 0 is not checked.
      if (e->midiBytes[1] > 127 || e->midiBytes[2] > 127) {
        finding("MIDI data byte above 127: %02x %02x %02x %02x", e->midiBytes[0], e->midiBytes[1],
                e->midiBytes[2], e->midiBytes[3]);
      }
      // A block of 64 frames allows offsets 0 to 63; a block of 0 or fewer frames allows only
      // offset 0.
      const int32_t last = s.frames > 0 ? s.frames - 1 : 0;
      if (e->frameOffset < 0 || e->frameOffset > last) {
        finding("event frame offset %d outside its block of %d frames", e->frameOffset, s.frames);
      }
    }
    break;
  }
  case fw::kHostGetTransportInfo:
    // Allowed only from processOverwriting and only for effects whose profile says they ask for
    // the transport.
    if (!s.profile->asksTransport || !s.overwriting) {
      finding("processing%s asked for the transport (request 7)",
              s.overwriting ? "Overwriting" : "Adding");
    }
    // GAIN asks for the position, the tempo and the bar start.
    if (request.value != (fw::kTransportBeatPositionValid | fw::kTransportTempoValid |
                          fw::kTransportBarStartValid)) {
      finding("transport request with mask %ld", static_cast<long>(request.value));
    }
    ++s.transportRequests;
    break;
  // Any request besides events and transport during processing is a finding.
  default:
    finding("processing sent host request %d", request.code);
  }
}

// The most bytes a request may write into the host's buffer, zero included.
std::size_t writeLimit(const EffectProfile &profile, int32_t code, std::size_t textBytes) {
  // textBytes is the length of the text the host handed in, zero included; for requests that only
  // read a host text the plug-in may not write past it.
  switch (code) {
  case fw::kReqSetProgramName:
  case fw::kReqTextToParam:
  case fw::kReqCapability:
    return textBytes; // texts the host hands in: nothing beyond them
  case fw::kReqGetProgramName:
    return profile.programNameBytes;
  case fw::kReqParamLabel:
    return 11;
  case fw::kReqParamDisplay:
    return profile.paramDisplayBytes;
  case fw::kReqParamName:
    return 10;
  case fw::kReqProgramNameAt:
    return 24;
  case fw::kReqEffectName:
  case fw::kReqErrorText:
    return 32;
  case fw::kReqVendorText:
  case fw::kReqProductText:
    return 64;
  case fw::kReqGetStateBlock:
    return sizeof(void *); // where the block's address goes
  default:
    // A limit of 0 makes check treat the whole area as guard, so these requests may not write at
    // all.
    return 0; // no other request of these effects writes through ptr
  }
}

// 2^21 = 2097152 frames over one input, so that long inputs cannot make a run slow.
constexpr int64_t kFrameBudget = 1 << 21; // frames processed per input at most

class Player {
public:
  Player(const EffectProfile &profile, host::PluginInstance &instance, Reader &in)
      : profile_(profile), p_(instance), in_(in) {
    session_.profile = &profile;
    // From here on every host request the effect makes reaches observeRequest with the session as
    // context.
    p_.observer = observeRequest;
    p_.observerContext = &session_;
    // Counts are cached once; process sizes its buffers from them.
    inputs_ = p_.record()->inputCount;
    outputs_ = p_.record()->outputCount;
    params_ = p_.record()->paramCount;
  }

  // Returns false once the instance is closed.
  bool step() {
    // The selector is one byte taken modulo 12; cases 6 and the default both process, the default
    // running 1 to 64 blocks of one kind.
    switch (in_.byte() % 12) {
    case 0:
      return dispatchAny();
    case 1: {
      const int32_t index = in_.index();
      const float value = in_.anyFloat();
      trace("setParam(%d, %g)", index, static_cast<double>(value));
      p_.setParam(index, value);
      break;
    }
    case 2: {
      const int32_t index = in_.index();
      trace("getParam(%d) = %g", index, static_cast<double>(p_.getParam(index)));
      break;
    }
    case 3: {
      const int32_t program = in_.number();
      trace("set program %d", program);
      p_.dispatch(fw::kReqSetProgram, 0, program);
      break;
    }
    case 4:
      rename();
      break;
    case 5: {
      // 0 suspends; 1 and 2 both resume, so resume is sent without a matching suspend too.
      const int32_t value = in_.byte() % 3;
      trace("%s", value == 0 ? "suspend" : "resume");
      p_.dispatch(fw::kReqSuspendResume, 0, value);
      break;
    }
    case 6:
      process(1);
      break;
    case 7:
      changeHost();
      break;
    case 8:
      readTexts(in_.index());
      break;
    case 9: {
      const float rate = in_.anyFloat();
      const int32_t frames = in_.number();
      trace("sample rate %g, block size %d", static_cast<double>(rate), frames);
      // The sample rate travels in the float argument and the block size in value, as the two
      // requests expect.
      p_.dispatch(fw::kReqSetSampleRate, 0, 0, nullptr, rate);
      p_.dispatch(fw::kReqSetBlockSize, 0, frames);
      break;
    }
    case 10: {
      const int32_t index = in_.index();
      const float value = in_.anyFloat();
      trace("setParam(%d, %g) and read its texts", index, static_cast<double>(value));
      p_.setParam(index, value);
      // Reading the texts right after the change exercises value-to-text on the value just set,
      // edge values included.
      readTexts(index);
      break;
    }
    default:
      process(1 + in_.byte() % 64);
      break;
    }
    return true;
  }

private:
  // Any request from -8 to 70 with any fields; `ptr` always points to a
  // guarded buffer holding a text from the input.
  bool dispatchAny() {
    // byte % 79 is 0 to 78, so codes run from -8 to 70, some below and above the valid ones.
    const int32_t code = static_cast<int32_t>(in_.byte() % 79) - 8;
    const int32_t index = in_.index();
    const int32_t value = in_.number();
    const float opt = in_.anyFloat();
    uint8_t text[600];
    // Up to 599 bytes, fewer when the input ends; take returns the count actually copied.
    const std::size_t length = in_.take(text, in_.u16() % sizeof text);
    trace("dispatch(%d, index %d, value %d, opt %g, text of %zu bytes)", code, index, value,
          static_cast<double>(opt), length);
    if (code == fw::kReqClose) {
      // Close goes through close rather than dispatch and must answer 1.
      if (p_.close() != 1) {
        finding("close answered other than 1");
      }
      return false; // the record is gone: this is the last step
    }
    guarded_.prepare(text, length);
    // strnlen stops at the first zero, so a text from the input with an inner zero counts only up
    // to it: "ab", zero, "cd" gives 3.
    const std::size_t textBytes = strnlen(guarded_.area(), GuardedText::kArea) + 1;
    p_.dispatch(code, index, value, guarded_.area(), opt);
    // The limit depends on the code, so requests that write their own texts are held to their
    // field sizes.
    guarded_.check(code, index, writeLimit(profile_, code, textBytes));
    return true;
  }

  // Sets a program name of any length from the input, then reads it back through the get request,
  // checking both writes.
  void rename() {
    uint8_t text[600];
    const std::size_t length = in_.take(text, in_.u16() % sizeof text);
    guarded_.prepare(text, length);
    const std::size_t textBytes = strnlen(guarded_.area(), GuardedText::kArea) + 1;
    trace("rename program: %zu bytes", textBytes - 1);
    p_.dispatch(fw::kReqSetProgramName, 0, 0, guarded_.area());
    guarded_.check(fw::kReqSetProgramName, 0, textBytes);
    readText(fw::kReqGetProgramName, 0);
  }

  void readText(int32_t code, int32_t index) {
    // An empty text: the area starts with its zero, and everything after it is guard.
    guarded_.prepare(nullptr, 0);
    p_.dispatch(code, index, 0, guarded_.area());
    const std::size_t limit = writeLimit(profile_, code, 0);
    // The write check runs first, then text requires the zero within the limit; the text itself is
    // not used.
    guarded_.check(code, index, limit);
    (void)guarded_.text(code, limit);
  }

  // The index applies to all four requests, so an out-of-range index reaches each one.
  void readTexts(int32_t index) {
    readText(fw::kReqGetProgramName, index);
    readText(fw::kReqParamName, index);
    readText(fw::kReqParamLabel, index);
    readText(fw::kReqParamDisplay, index);
  }

  void changeHost() {
    switch (in_.byte() % 9) {
    case 0:
      // Either 0 or any 32-bit number, after the first answer was fixed in playInput.
      p_.answers.version = in_.byte() % 2 == 0 ? 0 : static_cast<int32_t>(in_.u32());
      trace("host version answer %ld", static_cast<long>(p_.answers.version));
      break;
    case 1: {
      static const fw::IntPtr kAnswers[] = {1, 0, 2, -1};
      p_.answers.sendEvents = kAnswers[in_.byte() % 4];
      trace("host send-events answer %ld", static_cast<long>(p_.answers.sendEvents));
      break;
    }
    case 2:
      p_.transport.available = !p_.transport.available;
      trace("transport %s", p_.transport.available ? "available" : "null");
      break;
    case 3:
      p_.transport.playing = !p_.transport.playing;
      trace("transport %s", p_.transport.playing ? "playing" : "stopped");
      break;
    case 4:
      p_.transport.tempo = in_.anyDouble();
      trace("tempo %g", p_.transport.tempo);
      break;
    case 5:
      p_.transport.startBeat = in_.anyDouble();
      trace("song start position %g", p_.transport.startBeat);
      break;
    case 6:
      p_.sampleRate = in_.anyFloat();
      trace("host sample rate %g", static_cast<double>(p_.sampleRate));
      break;
    case 7:
      p_.transport.timeSigNumerator = in_.number();
      p_.transport.timeSigDenominator = in_.number();
      trace("time signature %d/%d", p_.transport.timeSigNumerator, p_.transport.timeSigDenominator);
      break;
    default:
      // A shift of 2 to 63 keeps the value below 2^62, so it converts to a non-negative int64.
      p_.samplePosition = static_cast<int64_t>(in_.u64() >> (2 + in_.byte() % 62));
      trace("sample position %lld", static_cast<long long>(p_.samplePosition));
      break;
    }
  }

  // A byte below 128 is the count itself; 128 to 199 take a table entry (b % 17), which includes 0
  // and -1; higher bytes give 0 to 16384 from two more bytes.
  int32_t frameCount() {
    static const int32_t kTable[] = {0,   1,    2,    63,   64,   65,   255,   256, 511,
                                     512, 1023, 1024, 1025, 4096, 8192, 16384, -1};
    const uint8_t b = in_.byte();
    if (b < 128) {
      return b;
    }
    if (b < 200) {
      return kTable[b % (sizeof kTable / sizeof kTable[0])];
    }
    return in_.u16() % 16385;
  }

  // `repeat` blocks of one kind: frames, adding or overwriting, in place or
  // not, and how the samples are made.
  void process(int repeat) {
    // Bit 0 chooses overwriting, bit 1 in place, bits 2-3 the sample style and bits 4-6 which
    // output aliases the input when the channel counts differ.
    const uint8_t mode = in_.byte();
    const bool overwriting = (mode & 1) != 0;
    const bool inPlace = (mode & 2) != 0;
    const int style = mode >> 2 & 3;
    const int inPlaceOutput = mode >> 4 & 7;
    const int32_t frames = frameCount();
    const float constant = in_.anyFloat();
    Noise noise(in_.u64());
    // A negative count gets empty buffers, but frames goes to the effect unchanged.
    const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    trace("%d × process%s of %d frames%s, samples: %s (constant %g)", repeat,
          overwriting ? "Overwriting" : "Adding", frames, inPlace ? " in place" : "",
          style == 0   ? "ordinary"
          : style == 1 ? "wild"
          : style == 2 ? "from the input"
                       : "constant",
          static_cast<double>(constant));

    for (int r = 0; r < repeat; ++r) {
      // The budget is shared by every block of this Player; once a block would pass it, the
      // remaining repeats are dropped.
      if (framesPlayed_ + static_cast<int64_t>(n) > kFrameBudget) {
        return;
      }
      framesPlayed_ += static_cast<int64_t>(n);

      // Exactly sized heap buffers: AddressSanitizer reports any access past them.
      std::vector<std::vector<float>> in(inputs_, std::vector<float>(n));
      // Output buffers start with ordinary samples, so an adding block adds to existing content.
      std::vector<std::vector<float>> out(outputs_, std::vector<float>(n));
      bool finite = true;
      for (auto &channel : in) {
        for (float &x : channel) {
          switch (style) {
          case 0:
            x = noise.ordinary();
            break;
          case 1:
            x = noise.wild();
            break;
          case 2: {
            const uint32_t bits = in_.u32();
            std::memcpy(&x, &bits, sizeof x);
            break;
          }
          default:
            x = constant;
            break;
          }
          // The output check applies only if every input sample is finite and at most 1e30 in
          // size.
          finite = finite && isOrdinary(x);
        }
      }
      for (auto &channel : out) {
        for (float &x : channel) {
          x = noise.ordinary(); // what the host's buffers held before
        }
      }
      std::vector<float *> inPtrs, outPtrs;
      for (auto &c : in) {
        // Empty buffers get null pointers here; the zero-frame case replaces them below.
        inPtrs.push_back(n > 0 ? c.data() : nullptr);
      }
      for (auto &c : out) {
        outPtrs.push_back(n > 0 ? c.data() : nullptr);
      }
      std::vector<bool> aliased(inputs_, false);
      if (inPlace && n > 0) {
        // Equal channel counts alias each output to its input; otherwise one output, chosen by the
        // mode, aliases input 0.
        if (inputs_ == outputs_) {
          for (int c = 0; c < inputs_; ++c) {
            outPtrs[c] = inPtrs[c];
            aliased[c] = true;
          }
        } else {
          outPtrs[inPlaceOutput % outputs_] = inPtrs[0];
          aliased[0] = true;
        }
      }
      if (n == 0) {
        // Zero frames: the host still hands valid pointers.
        for (auto &ptr : inPtrs) {
          // All channels of a zero-frame block share one input float and one output float.
          ptr = &scratch_[0];
        }
        for (auto &ptr : outPtrs) {
          ptr = &scratch_[1];
        }
      }
      // The copy lets writes into inputs that are not aliased be detected after processing.
      const std::vector<std::vector<float>> inputsBefore = in;

      // Output must be finite when the block's inputs and every parameter are.
      for (int i = 0; i < params_; ++i) {
        finite = finite && std::isfinite(p_.getParam(i));
      }

      // Records are cleared per block; the observer has already judged requests as they came.
      p_.clearRecords();
      session_.inProcess = true;
      session_.overwriting = overwriting;
      // Set before the call so the observer can bound event offsets for this block.
      session_.frames = frames;
      session_.eventRequests = 0;
      session_.transportRequests = 0;
      if (overwriting) {
        p_.processOverwriting(inPtrs.data(), outPtrs.data(), frames);
      } else {
        p_.processAdding(inPtrs.data(), outPtrs.data(), frames);
      }
      // Cleared right after, so requests made outside processing are not counted for this block.
      session_.inProcess = false;

      if (session_.eventRequests > 1) {
        finding("%d send-events requests in one block", session_.eventRequests);
      }
      // An effect that asks for the transport must ask exactly once in each overwriting block.
      if (profile_.asksTransport && overwriting && session_.transportRequests != 1) {
        finding("%d transport requests in one processOverwriting block",
                session_.transportRequests);
      }
      for (int c = 0; c < inputs_; ++c) {
        // Aliased inputs share their buffer with an output and may change; the others must be left
        // as they were.
        if (!aliased[c] && n > 0 &&
            std::memcmp(in[c].data(), inputsBefore[c].data(), n * sizeof(float)) != 0) {
          finding("input channel %d, a buffer apart from the outputs, was written", c);
        }
      }
      // When the check applies, each output sample must be finite; the parameters are printed to
      // stderr before the finding to explain it.
      if (finite) {
        for (int c = 0; c < outputs_; ++c) {
          for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(outPtrs[c][i])) {
              for (int k = 0; k < params_; ++k) {
                std::fprintf(stderr, "parameter %d: %g\n", k, static_cast<double>(p_.getParam(k)));
              }
              finding("output %d frame %zu is %g although inputs and parameters are finite "
                      "(%s, %d frames)",
                      c, i, static_cast<double>(outPtrs[c][i]),
                      overwriting ? "overwriting" : "adding", frames);
            }
          }
        }
      }
    }
  }

  const EffectProfile &profile_;
  host::PluginInstance &p_;
  Reader &in_;
  Session session_;
  GuardedText guarded_;
  int inputs_ = 0, outputs_ = 0, params_ = 0;
  int64_t framesPlayed_ = 0;
  float scratch_[2] = {0.0f, 0.0f};
};

} // namespace

// The static lambda runs only on the first call, so the profile of that call decides the library
// for the whole run.
host::PluginLibrary &loadLibrary(const EffectProfile &profile) {
  // Loaded once, before libFuzzer starts, so that the library's coverage
  // counters take part from the first input on.
  static std::unique_ptr<host::PluginLibrary> library = [&profile] {
    std::string error;
    const char *traceSetting = std::getenv("FUZZ_TRACE");
    // Tracing is on when FUZZ_TRACE is set, nonempty and does not start with '0': "1" turns it on,
    // "0" and "" leave it off.
    gTrace = traceSetting != nullptr && traceSetting[0] != '\0' && traceSetting[0] != '0';
    auto loaded = host::PluginLibrary::load(profile.library, error);
    if (loaded == nullptr) {
      finding("%s", error.c_str());
    }
    return loaded;
  }();
  return *library;
}

int playInput(const EffectProfile &profile, const uint8_t *data, std::size_t size) {
  host::PluginLibrary &library = loadLibrary(profile);
  Reader in(data, size);
  host::HostAnswers answers;
  // The first byte decides the version answer: 0 for a zero byte, 2400 for any other.
  answers.version = in.byte() == 0 ? 0 : 2400;
  std::string error;
  // Few records: the harness checks requests as they come, through the observer.
  auto instance = host::PluginInstance::open(library.mainFunction(), error, answers, 64);
  // With a version answer of 0 the effect must refuse to open, and the input ends there.
  if (answers.version == 0) {
    if (instance != nullptr) {
      finding("main created an effect although the host answered 0 to the version probe");
    }
    return 0;
  }
  if (instance == nullptr) {
    finding("main answered null: %s", error.c_str());
  }
  Player player(profile, *instance, in);
  // Steps run until the input is used up or a close request ends the instance.
  while (!in.empty()) {
    if (!player.step()) {
      break;
    }
  }
  // Resetting closes the instance if no close request did, so the next input starts fresh.
  instance.reset(); // closes the effect unless the stream did
  return 0;
}

} // namespace fuzz
