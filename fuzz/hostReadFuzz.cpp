// libFuzzer target: the host's side of what a plug-in writes, driven by a
// plug-in made of the fuzz input. It answers text requests with any bytes
// of any length up to the end of the host's guards (and writes before the
// field), sends event lists that declare any count (backed by as many real
// entries as the host may read, some null, some of other types), and writes
// any samples around its audio blocks. After each call the host's answer is
// checked against what the plug-in did; AddressSanitizer catches a read
// beyond what the plug-in provided.
#include "framework/EffectRecord.h"
#include "framework/HostRecords.h"
#include "framework/RequestCodes.h"
#include "host/Guarded.h"
#include "host/PluginHost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

class Reader {
public:
  Reader(const uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      v |= static_cast<uint32_t>(byte()) << (8 * i);
    }
    return v;
  }

private:
  const uint8_t *p_;
  const uint8_t *end_;
};

// What the plug-in does in the current call, decided by the input.
struct Plan {
  std::size_t textBytes = 0;   // bytes written from the field's start
  std::size_t beforeBytes = 0; // bytes written before the field
  uint8_t fill = 'a';          // what they hold (0 allowed)
  bool zeroAt = false;         // a zero at `zero`
  std::size_t zero = 0;
  // Audio: offsets written from the block's start, in [-guard, frames + guard).
  std::vector<int> writes;
  int writeChannel = 0;
  // Events: lists sent during processing.
  std::vector<int32_t> declared;
};

// Room for more events than one list may give, so that the bound on one
// list is reached as well as the records' end.
constexpr std::size_t kCapacity = host::PluginInstance::kEventsReadPerList + 4096;

Plan gPlan;
host::PluginInstance *gInstance = nullptr;
fw::EffectRecord gRecord{};
fw::HostCallback gHost = nullptr;
fw::MidiEventRecord gMidi{};
fw::MidiEventRecord gOther{};

fw::IntPtr PLUGIN_CALL dispatch(fw::EffectRecord *, int32_t code, int32_t, fw::IntPtr, void *ptr,
                                float) {
  if (code == fw::kReqEffectName && ptr != nullptr) {
    auto *field = static_cast<unsigned char *>(ptr);
    std::memset(field - gPlan.beforeBytes, gPlan.fill, gPlan.beforeBytes);
    std::memset(field, gPlan.fill, gPlan.textBytes);
    if (gPlan.zeroAt) {
      field[gPlan.zero] = 0;
    }
    return 1;
  }
  return 0;
}

void PLUGIN_CALL process(fw::EffectRecord *record, float **, float **outputs, int32_t frames) {
  for (const int at : gPlan.writes) {
    outputs[gPlan.writeChannel][at] = 1.0f;
  }
  (void)frames;
  for (const int32_t declared : gPlan.declared) {
    const std::size_t real =
        std::min<std::size_t>(declared > 0 ? static_cast<std::size_t>(declared) : 0,
                              host::PluginInstance::kEventsReadPerList);
    // Exactly as many entries as the host may read: one more read is a
    // heap overflow.
    std::vector<fw::IntPtr> list(2 + std::max<std::size_t>(real, 2), 0);
    auto *header = reinterpret_cast<fw::EventList *>(list.data());
    auto **slots = reinterpret_cast<fw::MidiEventRecord **>(list.data() + 2);
    for (std::size_t i = 0; i < real; ++i) {
      slots[i] = i % 7 == 3 ? nullptr : i % 5 == 1 ? &gOther : &gMidi;
    }
    list.resize(2 + real); // the entries end where they end
    header = reinterpret_cast<fw::EventList *>(list.data());
    header->eventCount = declared;
    gHost(record, fw::kHostSendEvents, 0, 0, header, 0.0f);
  }
}

fw::EffectRecord *PLUGIN_CALL pluginMain(fw::HostCallback host) {
  gHost = host;
  gRecord = fw::EffectRecord{};
  gRecord.magic = fw::kRecordMagic;
  gRecord.dispatchEntry = dispatch;
  gRecord.processEntry = process;
  gRecord.inputCount = 2;
  gRecord.outputCount = 2;
  return &gRecord;
}

void checkText(Reader &in) {
  const uint8_t shape = in.byte();
  gPlan = Plan{};
  gPlan.fill = in.byte();
  const std::size_t field = 1 + in.u32() % host::kTextField;
  // Anywhere in the field and its guards, never beyond.
  const std::size_t span = field + host::kTextGuardAfter;
  gPlan.textBytes =
      (shape & 1) != 0 ? in.u32() % (span + 1) : std::min<std::size_t>(in.byte(), span);
  gPlan.beforeBytes = (shape & 2) != 0 ? in.byte() % (host::kTextGuardBefore + 1) : 0;
  gPlan.zeroAt = (shape & 4) != 0;
  gPlan.zero = gPlan.zeroAt ? in.u32() % span : 0;
  const host::TextAnswer answer = host::readText(*gInstance, fw::kReqEffectName, 0, field);
  if (answer.text.size() >= field || answer.text.find('\0') != std::string::npos) {
    finding("a text of " + std::to_string(answer.text.size()) + " bytes from a field of " +
            std::to_string(field));
  }
  // The guards see every byte written outside the field that differs from
  // the guard byte.
  std::size_t last = 0;
  for (std::size_t i = gPlan.textBytes; i-- > field;) {
    const uint8_t b = gPlan.zeroAt && i == gPlan.zero ? 0 : gPlan.fill;
    if (b != host::kTextGuardByte) {
      last = i + 1;
      break;
    }
  }
  if (gPlan.zeroAt && gPlan.zero >= field && gPlan.zero >= gPlan.textBytes) {
    last = std::max(last, gPlan.zero + 1);
  }
  if (answer.wroteTo != last) {
    finding("wrote to " + std::to_string(last) + " past a field of " + std::to_string(field) +
            ", the host saw " + std::to_string(answer.wroteTo));
  }
  const bool before = gPlan.beforeBytes > 0 && gPlan.fill != host::kTextGuardByte;
  if ((answer.wroteBefore > 0) != before) {
    finding("a write before the field missed or imagined");
  }
}

void checkBlock(Reader &in) {
  gPlan = Plan{};
  const int frames = 1 + in.byte() % 64;
  const int buffer = frames + in.byte() % 8;
  host::GuardedChannels inputs(2, buffer), out(2, buffer);
  gPlan.writeChannel = in.byte() % 2;
  const int writes = in.byte() % 4;
  int farBefore = 0, farAfter = 0;
  for (int i = 0; i < writes; ++i) {
    const int at =
        static_cast<int>(in.byte() % (buffer + 2 * host::kGuardSamples)) - host::kGuardSamples;
    gPlan.writes.push_back(at);
    farBefore = at < 0 ? std::max(farBefore, -at) : farBefore;
    farAfter = at >= frames ? std::max(farAfter, at - frames + 1) : farAfter;
  }
  const int lists = in.byte() % 4;
  for (int i = 0; i < lists; ++i) {
    const uint8_t kind = in.byte();
    gPlan.declared.push_back(kind < 128   ? kind % 16
                             : kind < 192 ? static_cast<int32_t>(in.u32() % 70000)
                                          : static_cast<int32_t>(in.u32()));
  }
  const std::size_t before = gInstance->events().size();
  const std::size_t droppedBefore = gInstance->droppedRecords();
  out.guardFrom(frames);
  gInstance->processAdding(inputs.pointers(), out.pointers(), frames);
  int channel = -1, damagedBefore = 0, damagedAfter = 0;
  const bool damaged = out.damaged(frames, channel, damagedBefore, damagedAfter);
  if (damaged != (farBefore > 0 || farAfter > 0) ||
      (damaged &&
       (channel != gPlan.writeChannel || damagedBefore != farBefore || damagedAfter != farAfter))) {
    finding("guards: wrote " + std::to_string(farBefore) + " before, " + std::to_string(farAfter) +
            " after; seen " + std::to_string(damagedBefore) + " and " +
            std::to_string(damagedAfter));
  }
  if (gInstance->events().size() > kCapacity) {
    finding("more events recorded than the records hold");
  }
  // Every declared entry is recorded, skipped (null or not MIDI) or dropped.
  std::size_t declared = 0;
  for (const int32_t d : gPlan.declared) {
    declared += d > 0 ? static_cast<std::size_t>(d) : 0;
  }
  const std::size_t recorded = gInstance->events().size() - before;
  const std::size_t dropped = gInstance->droppedRecords() - droppedBefore;
  if (recorded + dropped > declared) {
    finding("recorded " + std::to_string(recorded) + " and dropped " + std::to_string(dropped) +
            " of " + std::to_string(declared) + " declared events");
  }
  gInstance->clearRecords();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in(data, size);
  gMidi.eventType = fw::kEventTypeMidi;
  gMidi.recordBytes = fw::kMidiEventRecordBytes;
  gMidi.midiBytes[0] = 0x90;
  gOther.eventType = 6;
  // One instance for every input: its records are large, and cleared
  // after each block.
  static std::unique_ptr<host::PluginInstance> instance = [] {
    std::string error;
    auto opened = host::PluginInstance::open(pluginMain, error, {}, kCapacity);
    if (!opened) {
      finding("the fuzz plug-in did not open: " + error);
    }
    return opened;
  }();
  gInstance = instance.get();
  gInstance->clearRecords();
  for (int step = 0; step < 16 && !in.empty(); ++step) {
    if (in.byte() % 2 == 0) {
      checkText(in);
    } else {
      checkBlock(in);
    }
  }
  return 0;
}
