// A Standard MIDI File reader: formats 0, 1 and 2, metrical and SMPTE time,
// running status, the tempo map. It keeps the channel messages (notes,
// controllers, program changes, pressure, pitch bends) and the tempos, and
// skips system-exclusive and other meta events. Any bytes are safe to give
// it: a file that breaks the format is refused with a one-line reason.
#pragma once

#include "midi/MidiFileWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

struct MidiFileEvent {
  int64_t tick = 0;       // from the start of the song
  int track = 0;          // in the file, from 0
  unsigned char bytes[3]; // status and up to two data bytes
};

struct MidiSong {
  int format = 0;
  int tracks = 0;
  int ticksPerQuarter = 0;   // metrical time; 0 for SMPTE time
  double ticksPerSecond = 0; // SMPTE time: frames per second x ticks per frame
  // Tempo changes as (tick, microseconds per quarter note), in tick order.
  std::vector<std::pair<int64_t, uint32_t>> tempos;
  std::vector<MidiFileEvent> events; // channel messages, in time order (stable per track)
  int skipped = 0;                   // system-exclusive and meta events other than tempo
};

// Bounds on what one file may hold: its size, and its channel messages and
// tempos together. A file beyond either is refused.
constexpr std::size_t kMaxMidiFileBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxMidiFileEvents = std::size_t{1} << 20;

bool parseMidiFile(const unsigned char *data, std::size_t size, MidiSong &song, std::string &error);
bool readMidiFile(const std::string &path, MidiSong &song, std::string &error);

// The song's channel messages at sample frames. `tempo` > 0: every quarter
// note lasts 60 / tempo seconds (the render's tempo, the file's own tempos
// ignored); `tempo` <= 0: the file's tempo map (120 quarter notes per minute
// until its first tempo). SMPTE time ignores tempos. Frames round to the
// nearest.
std::vector<TimedMidiMessage> midiEventsAtFrames(const MidiSong &song, double sampleRate,
                                                 double tempo);

} // namespace plughost
