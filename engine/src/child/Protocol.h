// The messages between the engine and a plughost serving one plug-in in a
// child process (`plughost serve`), over the child's standard input and
// output.
//
// Every message is a header of three little-endian 32-bit words (kMagic,
// its kind, the byte length of its payload) and the payload. The engine
// sends a request and reads one answer: Done with the request's results or
// Failed with an error line. The first request is Open, which carries the
// protocol's version; a server of another version answers Failed.
//
// The server's side is as untrusted as the plug-in it holds: every length,
// count and index read from a message is checked against what the message
// holds and against the limits below before anything is made of it, and a
// message that breaks them is refused whole (ProtocolError).
#pragma once

#include "plughost/Plugin.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace plughost::child {

constexpr uint32_t kMagic = 0x31484850; // "PHH1" in the order it is sent
constexpr uint32_t kVersion = 2;

constexpr uint32_t kMaxPayload = 80u << 20;   // the largest message: a block of 256 x 65536 floats
constexpr uint32_t kMaxText = 1u << 16;       // a name, a display, a path
constexpr uint32_t kMaxChannels = 256;        // each way
constexpr uint32_t kMaxFrames = 65536;        // a block
constexpr uint32_t kMaxEvents = 1u << 16;     // MIDI events or parameter changes in a block
constexpr uint32_t kMaxParameters = 1u << 20; // values in one answer

enum class Kind : uint32_t {
  Open = 1,
  Latency,
  Tail,
  Parameter,
  FindParameter,
  SetRaw,
  Raw,
  AllRaw,
  Display,
  SetDisplay,
  ProgramName,
  Program,
  SetProgram,
  LoadPreset,
  SavePreset,
  SaveBank,
  Process,
  Reset,
  Rewind,
  SetTransport,
  Done = 100,
  Failed,
};

// A message that breaks the protocol.
class ProtocolError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A message being written: its payload, after room for the header.
class Writer {
public:
  Writer() { clear(); }
  void u8(uint8_t value) { bytes_.push_back(value); }
  void u32(uint32_t value);
  void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
  void f32(float value);
  void f64(double value);
  void text(const std::string &value); // a length, then the bytes
  void floats(const float *values, std::size_t count);
  void events(const std::vector<MidiEvent> &events);
  // The whole message: the header, then what was written (valid until the
  // next write or clear).
  const std::vector<uint8_t> &message(Kind kind);
  void clear() { bytes_.assign(12, 0); }

private:
  std::vector<uint8_t> bytes_;
};

// A payload being read; every read past its end, or a length or count over
// its bound, throws ProtocolError.
class Reader {
public:
  Reader(const uint8_t *bytes, std::size_t size) : at_(bytes), end_(bytes + size) {}
  uint8_t u8();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32();
  double f64();
  std::string text();
  // A count written before the items of `itemBytes` each: at most `bound`,
  // and no more than the payload still holds.
  uint32_t count(uint32_t bound, std::size_t itemBytes, const char *what);
  void floats(float *values, std::size_t count);
  // Events with frames from 0 to `frames` - 1 in order.
  void events(std::vector<MidiEvent> &events, int frames);
  // Every byte was read: a payload with more than its message holds is refused.
  void finish() const;

private:
  const uint8_t *need(std::size_t count);
  const uint8_t *at_;
  const uint8_t *end_;
};

// What the plug-in says of itself when it opens (the answer to Open).
struct Identity {
  std::string name, vendor, product, uniqueId;
  int version = 0, inputs = 0, outputs = 0, parameterCount = 0, programCount = 0;
  bool instrument = false, acceptsMidi = false;
};
void writeIdentity(Writer &out, const Identity &identity);

// The engine's readers of the server's answers; each reads the whole
// payload and throws ProtocolError for anything out of its bounds.
Identity readIdentity(Reader &in);
ParameterInfo readParameter(Reader &in, int index);
// The parameter values of a plug-in of `count` parameters (AllRaw).
void readValues(Reader &in, int count, std::vector<float> &values);
// A processed block: `channels` x `frames` samples, channel after channel,
// in `audio`; the events it sent in `sent`, none unless `midiAsked`; the
// plug-in's latency after it in `latency`.
void readBlock(Reader &in, int channels, int frames, bool midiAsked, std::vector<float> &audio,
               std::vector<MidiEvent> &sent, int &latency);

// A message header read: its kind and payload length, checked against the
// magic and kMaxPayload.
struct Header {
  Kind kind = Kind::Done;
  uint32_t length = 0;
};
Header readHeader(const uint8_t (&bytes)[12]);

} // namespace plughost::child
