/*
 * Encodes and decodes the payloads of the engine's messages to a child plug-in host, with every
 * number sent as little-endian 32-bit words. Writer appends fields after 12 bytes left empty for
 * the header, which message() fills in once the payload is complete. Reader moves a cursor through
 * a payload, and need() checks the remaining bytes before any read, so a short message throws
 * ProtocolError instead of being read past its end. count() bounds a length before callers resize
 * anything, and the read functions read fields in the order the server writes them, then call
 * finish() to refuse extra bytes.
 */
#include "child/Protocol.h"

#include <algorithm>
#include <cstring>

namespace plughost::child {

namespace {

// Floats go as little-endian words, which on such a processor is their own
// layout.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Builds the word from its bytes whatever the host's order: the bytes 01 02 03 04 give 0x04030201.
uint32_t littleWord(const uint8_t *bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Writes in place, into room that already exists: the header's 12 bytes, or a block that floats()
// has already sized.
void putWordAt(uint8_t *out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

// Appends the low byte first, the order littleWord reads.
void putWord(std::vector<uint8_t> &out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

} // namespace

void Writer::u32(uint32_t value) { putWord(bytes_, value); }

void Writer::f32(float value) {
  // The float's bits are copied unchanged and sent as a word, so the reader gets back the same bit
  // pattern.
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  u32(bits);
}

void Writer::f64(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // Low word first, then high; Reader::f64 joins them in the same order.
  u32(static_cast<uint32_t>(bits));
  u32(static_cast<uint32_t>(bits >> 32));
}

void Writer::text(const std::string &value) {
  // Strings longer than kMaxText lose their tail, so a Writer never produces a text that
  // Reader::text would refuse.
  const std::size_t size = std::min<std::size_t>(value.size(), kMaxText);
  u32(static_cast<uint32_t>(size));
  bytes_.insert(bytes_.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size));
}

void Writer::floats(const float *values, std::size_t count) {
  // The vector is resized once and then filled in place: one copy on little-endian hosts,
  // otherwise one converted word per float.
  const std::size_t at = bytes_.size();
  bytes_.resize(at + 4 * count);
  uint8_t *out = bytes_.data() + at;
  if (kLittleEndian) { // the wire's order: a block is one copy
    if (count > 0) {   // an empty vector's data() may be null
      std::memcpy(out, values, 4 * count);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, values + i, sizeof bits);
    putWordAt(out + 4 * i, bits);
  }
}

void Writer::events(const std::vector<MidiEvent> &events) {
  // The count, then each event's frame and each of its bytes, which is the layout Reader::events
  // reads.
  u32(static_cast<uint32_t>(events.size()));
  for (const MidiEvent &event : events) {
    i32(event.frame);
    for (uint8_t byte : event.bytes) {
      u8(byte);
    }
  }
}

// Needs the 12 bytes that clear() reserves; the length is the payload alone, so an answer holding
// one i32 has 16 bytes and length 4. A later write may reallocate the vector, so the returned
// reference is then invalid.
const std::vector<uint8_t> &Writer::message(Kind kind) {
  putWordAt(bytes_.data(), kMagic);
  putWordAt(bytes_.data() + 4, static_cast<uint32_t>(kind));
  putWordAt(bytes_.data() + 8, static_cast<uint32_t>(bytes_.size() - 12));
  return bytes_;
}

const uint8_t *Reader::need(std::size_t count) {
  // Compares the remaining size before moving the cursor, so no pointer past end_ is ever formed.
  if (static_cast<std::size_t>(end_ - at_) < count) {
    throw ProtocolError("a message shorter than what it says it holds");
  }
  const uint8_t *start = at_;
  at_ += count;
  return start;
}

uint8_t Reader::u8() { return *need(1); }

uint32_t Reader::u32() { return littleWord(need(4)); }

float Reader::f32() {
  const uint32_t bits = u32();
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double Reader::f64() {
  // The low word is read in its own statement, so the two reads follow the wire's order.
  const uint64_t low = u32();
  const uint64_t bits = low | static_cast<uint64_t>(u32()) << 32;
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string Reader::text() {
  // An item size of 1 rejects, before anything is allocated, a length larger than the bytes that
  // remain.
  const uint32_t size = count(kMaxText, 1, "text");
  const uint8_t *bytes = need(size);
  return std::string(reinterpret_cast<const char *>(bytes), size);
}

// Both checks come before a caller resizes for the items. Dividing the remaining bytes avoids
// multiplying the count: with 10 bytes left and 4-byte items, 3 items are refused.
uint32_t Reader::count(uint32_t bound, std::size_t itemBytes, const char *what) {
  const uint32_t value = u32();
  if (value > bound) {
    throw ProtocolError(std::string("a message with ") + std::to_string(value) + " " + what +
                        " (at most " + std::to_string(bound) + ")");
  }
  if (static_cast<std::size_t>(end_ - at_) / itemBytes < value) {
    throw ProtocolError(std::string("a message shorter than the ") + std::to_string(value) + " " +
                        what + " it says it holds");
  }
  return value;
}

void Reader::floats(float *values, std::size_t count) {
  // need() checks the whole block before any float is written to values.
  const uint8_t *bytes = need(count * 4);
  if (kLittleEndian) {
    if (count > 0) { // an empty vector's data() may be null
      std::memcpy(values, bytes, 4 * count);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t bits = littleWord(bytes + 4 * i);
    std::memcpy(values + i, &bits, sizeof bits);
  }
}

void Reader::events(std::vector<MidiEvent> &events, int frames) {
  // With 7 bytes counted for each event, the vector is resized only after the payload has been
  // shown to hold that many bytes.
  const uint32_t n = count(kMaxEvents, 7, "MIDI events");
  events.resize(n);
  int last = 0;
  for (MidiEvent &event : events) {
    event.frame = i32();
    // Frames may repeat but must not go back, and must lie below frames. With 64 frames, the
    // sequence 0, 0, 10 is accepted; 10 then 5 is refused; 64 is refused.
    if (event.frame < last || event.frame >= frames) {
      throw ProtocolError("a MIDI event at frame " + std::to_string(event.frame) +
                          (event.frame < last
                               ? ", before the one ahead of it"
                               : ", outside the block of " + std::to_string(frames) + " frames"));
    }
    last = event.frame;
    for (uint8_t &byte : event.bytes) {
      byte = u8();
    }
  }
}

void Reader::finish() const {
  if (at_ != end_) {
    throw ProtocolError("a message longer than what it holds");
  }
}

Header readHeader(const uint8_t (&bytes)[12]) {
  // The kind is not checked here; an unknown kind reaches the default case of Server::answer.
  if (littleWord(bytes) != kMagic) {
    throw ProtocolError("a message that does not start as the protocol's messages do");
  }
  Header header;
  header.kind = static_cast<Kind>(littleWord(bytes + 4));
  header.length = littleWord(bytes + 8);
  // Refused before any buffer is sized from the length.
  if (header.length > kMaxPayload) {
    throw ProtocolError("a message of " + std::to_string(header.length) + " bytes (at most " +
                        std::to_string(kMaxPayload) + ")");
  }
  return header;
}

void writeIdentity(Writer &out, const Identity &identity) {
  out.text(identity.name);
  out.text(identity.vendor);
  out.text(identity.product);
  out.text(identity.uniqueId);
  out.i32(identity.version);
  out.i32(identity.inputs);
  out.i32(identity.outputs);
  out.i32(identity.parameterCount);
  out.i32(identity.programCount);
  out.u8(identity.instrument ? 1 : 0);
  out.u8(identity.acceptsMidi ? 1 : 0);
}

Identity readIdentity(Reader &in) {
  Identity id;
  id.name = in.text();
  id.vendor = in.text();
  id.product = in.text();
  id.uniqueId = in.text();
  id.version = in.i32();
  id.inputs = in.i32();
  id.outputs = in.i32();
  id.parameterCount = in.i32();
  id.programCount = in.i32();
  id.instrument = in.u8() != 0;
  id.acceptsMidi = in.u8() != 0;
  // The whole payload is read before the counts are checked; only parameterCount is capped, at
  // kMaxParameters, the same bound readValues uses.
  in.finish();
  if (id.parameterCount < 0 || id.parameterCount > static_cast<int>(kMaxParameters) ||
      id.programCount < 0 || id.inputs < 0 || id.outputs < 0) {
    throw ProtocolError("a plug-in's counts out of range");
  }
  return id;
}

ParameterInfo readParameter(Reader &in, int index) {
  ParameterInfo info;
  info.index = index;
  info.name = in.text();
  info.label = in.text();
  info.display = in.text();
  info.raw = in.f32();
  in.finish();
  return info;
}

void readValues(Reader &in, int count, std::vector<float> &values) {
  const uint32_t n = in.count(kMaxParameters, 4, "parameter values");
  // The count must match the plug-in's exact parameter count, not just stay below the bound.
  if (static_cast<int>(n) != count) {
    throw ProtocolError(std::to_string(n) + " parameter values for " + std::to_string(count) +
                        " parameters");
  }
  values.resize(n);
  in.floats(values.data(), n);
  in.finish();
}

void readBlock(Reader &in, int channels, int frames, bool midiAsked, std::vector<float> &audio,
               std::vector<MidiEvent> &sent, int &latency) {
  const uint32_t got = in.u32();
  // got is compared as sent, before it sizes anything.
  if (static_cast<int>(got) != channels) {
    throw ProtocolError(std::to_string(got) + " output channels for a plug-in of " +
                        std::to_string(channels));
  }
  // One item is one frame across all channels, so 2 channels and 512 frames need 4096 bytes.
  // max(1, got) keeps the item size above zero for a plug-in with no outputs.
  if (in.count(kMaxFrames, 4 * std::max<std::size_t>(1, got), "frames") !=
      static_cast<uint32_t>(frames)) {
    throw ProtocolError("a block of another length than the one sent");
  }
  audio.resize(static_cast<std::size_t>(frames) * got);
  in.floats(audio.data(), audio.size());
  // With max(frames, 1), a block of zero frames still accepts events at frame 0.
  in.events(sent, std::max(frames, 1));
  latency = in.i32();
  in.finish();
  // Checked after finish(), so any event at all is refused when none was asked for.
  if (!sent.empty() && !midiAsked) {
    throw ProtocolError("MIDI events that were not asked for");
  }
}

} // namespace plughost::child
