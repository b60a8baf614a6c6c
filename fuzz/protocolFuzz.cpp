// The engine's reading of what a plug-in's child host sends: a message
// header, then the payload read as one of the answers the engine reads (the
// first byte chooses which and the counts it expects). Anything may come;
// only ProtocolError may leave, and nothing is read outside the message.
#include "child/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace plughost::child;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 13) {
    return 0;
  }
  const uint8_t choice = data[0];
  uint8_t head[12];
  std::memcpy(head, data + 1, sizeof head);
  try {
    const Header header = readHeader(head);
    // The payload is what follows, at most as long as the header says.
    const std::size_t length = std::min<std::size_t>(header.length, size - 13);
    Reader in(data + 13, length);
    const int channels = choice >> 4, frames = (choice & 0x0f) * 7;
    std::vector<float> values;
    std::vector<plughost::MidiEvent> events;
    int latency = 0;
    switch (choice % 5) {
    case 0:
      (void)readIdentity(in);
      break;
    case 1:
      (void)readParameter(in, channels);
      break;
    case 2:
      readValues(in, frames, values);
      break;
    case 3:
      readBlock(in, channels, frames, (choice & 0x20) != 0, values, events, latency);
      break;
    default:
      (void)in.text();
      in.finish();
      break;
    }
  } catch (const ProtocolError &) {
  }
  return 0;
}
