/*
 * Builds a one-track, format 0 Standard MIDI File from timed channel messages. The messages are
 * stable-sorted by frame and turned into ticks through the tempo as the file stores it. They are
 * written as delta times after the name, tempo and 4/4 meta events, and closed with end-of-track.
 * The header goes last, because the track's length is known only once the track is built.
 */
#include "midi/MidiFileWriter.h"

#include <algorithm>
#include <cmath>

namespace plughost {

namespace {

// Collects 7-bit groups low first, then writes them high first with the continuation bit on all
// but the last; e.g. 200 gives groups 0x48, 0x01 and bytes 0x81 0x48. Zero still writes one 0x00
// byte.
void putVarLength(std::vector<unsigned char> &out, uint64_t value) {
  unsigned char groups[10];
  int n = 0;
  do {
    groups[n++] = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
  } while (value != 0 && n < 10);
  while (n > 1) {
    out.push_back(static_cast<unsigned char>(groups[--n] | 0x80));
  }
  out.push_back(groups[0]);
}

// Writes the low `bytes` bytes of the value, most significant first.
void putBig(std::vector<unsigned char> &out, uint32_t value, int bytes) {
  for (int b = bytes - 1; b >= 0; --b) {
    out.push_back(static_cast<unsigned char>(value >> (8 * b)));
  }
}

// Bytes in a channel message with this status, 0 for anything else.
int channelMessageLength(unsigned char status) {
  if (status < 0x80 || status >= 0xF0) {
    return 0;
  }
  const unsigned char kind = status & 0xF0;
  // Program change and channel pressure carry one data byte; the other channel messages carry two.
  return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

} // namespace

uint32_t microsPerQuarter(const MidiFileSettings &settings) {
  // 120 BPM gives 500000; the cap keeps the value within the three bytes of the tempo meta event.
  return static_cast<uint32_t>(std::min(std::lround(60000000.0 / settings.tempo), 0xFFFFFFl));
}

int64_t framesToTicks(int64_t frame, const MidiFileSettings &settings) {
  // Through the tempo as the file stores it (whole microseconds per quarter
  // note), so that each message lands at its time in seconds.
  const double secondsPerTick = microsPerQuarter(settings) / 1.0e6 / settings.ticksPerQuarter;
  // At 44100 Hz, 120 BPM and 960 ticks per quarter, frame 44100 gives 1 / (0.5 / 960) = 1920
  // ticks.
  return std::llround(static_cast<double>(frame) / settings.sampleRate / secondsPerTick);
}

std::vector<unsigned char> buildMidiFile(const std::vector<TimedMidiMessage> &messages,
                                         const MidiFileSettings &settings, int *skipped) {
  std::vector<TimedMidiMessage> ordered = messages;
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [](const TimedMidiMessage &a, const TimedMidiMessage &b) { return a.frame < b.frame; });

  std::vector<unsigned char> track;
  if (!settings.trackName.empty()) {
    track.push_back(0x00);
    track.push_back(0xFF);
    track.push_back(0x03);
    putVarLength(track, settings.trackName.size());
    track.insert(track.end(), settings.trackName.begin(), settings.trackName.end());
  }
  track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03});
  putBig(track, microsPerQuarter(settings), 3);
  track.insert(track.end(), {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}); // 4/4

  int left = 0;
  int64_t lastTick = 0;
  for (const auto &message : ordered) {
    const int length = channelMessageLength(message.bytes[0]);
    if (length == 0) {
      ++left;
      continue;
    }
    // Negative frames land at tick 0, and the clamp keeps every delta from going below zero.
    const int64_t tick = std::max<int64_t>(framesToTicks(message.frame, settings), lastTick);
    putVarLength(track, static_cast<uint64_t>(tick - lastTick));
    lastTick = tick;
    track.push_back(message.bytes[0]);
    for (int i = 1; i < length; ++i) {
      // Masking keeps a data byte from being read as a status; each message writes its own status,
      // so no running status is used.
      track.push_back(message.bytes[i] & 0x7F);
    }
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});

  // Chunk length 6, format 0, one track; the division follows.
  std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
  putBig(file, static_cast<uint32_t>(settings.ticksPerQuarter), 2);
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  putBig(file, static_cast<uint32_t>(track.size()), 4);
  file.insert(file.end(), track.begin(), track.end());
  if (skipped != nullptr) {
    *skipped = left;
  }
  return file;
}

} // namespace plughost
