/*
 * Parses Standard MIDI Files into a MidiSong of channel events and a tempo map, then converts
 * event ticks to sample frames. A bounds-checked reader hands each track to readTrack, which
 * dispatches meta, system-exclusive and channel events and counts skipped ones. Events and tempos
 * share one size limit. After all tracks are read, both lists are stable-sorted by tick, so events
 * from different tracks merge while keeping their order within a tick. midiEventsAtFrames relies
 * on that sorted order to walk the tempo map once.
 */
#include "midi/MidiFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace plughost {

namespace {

// Events and tempos count against one limit, and it is checked before each addition, so their sum
// never exceeds kMaxMidiFileEvents.
bool tooMany(const MidiSong &song) {
  return song.events.size() + song.tempos.size() >= kMaxMidiFileEvents;
}

// Reads a file's bytes with bounds: every read says whether it fitted.
class Bytes {
public:
  Bytes(const unsigned char *data, std::size_t size) : data_(data), size_(size) {}
  std::size_t left() const { return size_ - at_; }
  bool byte(unsigned char &out) {
    if (at_ >= size_) {
      return false;
    }
    out = data_[at_++];
    return true;
  }
  bool peek(unsigned char &out) const {
    if (at_ >= size_) {
      return false;
    }
    out = data_[at_];
    return true;
  }
  bool bigEndian(int count, uint32_t &out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      unsigned char b = 0;
      if (!byte(b)) {
        return false;
      }
      out = (out << 8) | b;
    }
    return true;
  }
  // A variable-length quantity: at most four bytes, 28 bits.
  bool quantity(uint32_t &out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned char b = 0;
      if (!byte(b)) {
        return false;
      }
      out = (out << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) {
        return true;
      }
    }
    return false;
  }
  bool skip(std::size_t n) {
    if (n > left()) {
      return false;
    }
    at_ += n;
    return true;
  }
  bool tag(const char *four) {
    if (left() < 4 || !std::equal(four, four + 4, data_ + at_)) {
      return false;
    }
    at_ += 4;
    return true;
  }
  // Takes no bounds check, so the caller must have made sure `n` is at most left(); parseMidiFile
  // does so before calling.
  Bytes sub(std::size_t n) {
    Bytes part(data_ + at_, n);
    at_ += n;
    return part;
  }

private:
  const unsigned char *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Only called with a channel status (0x80–0xEF): program change (0xC_) and channel pressure (0xD_)
// carry one data byte, the rest two.
int dataBytes(unsigned char status) {
  const unsigned char kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

std::string beyondLimit(const std::string &where) {
  return where + " takes the file beyond " + std::to_string(kMaxMidiFileEvents) + " events";
}

enum class Step { Next, EndOfTrack, Failed };

// A meta event (after its 0xFF): a tempo is kept, the end of the track ends
// it, anything else is counted as skipped.
Step metaEvent(Bytes &track, int64_t tick, const std::string &where, MidiSong &song,
               std::string &error) {
  unsigned char type = 0;
  uint32_t length = 0;
  // Checking the length against what is left means the tempo read and the skip below cannot run
  // past the track.
  if (!track.byte(type) || !track.quantity(length) || length > track.left()) {
    error = where + " has a meta event longer than the track";
    return Step::Failed;
  }
  if (type == 0x51 && length == 3) {
    if (tooMany(song)) {
      error = beyondLimit(where);
      return Step::Failed;
    }
    uint32_t micros = 0;
    track.bigEndian(3, micros);
    // A zero tempo is dropped. A tempo event whose length is not 3 falls through and is skipped
    // and counted like any unknown meta event.
    if (micros > 0) {
      song.tempos.emplace_back(tick, micros);
    }
    return Step::Next;
  }
  track.skip(length);
  if (type == 0x2F) {
    return Step::EndOfTrack;
  }
  ++song.skipped;
  return Step::Next;
}

// A channel message, with its own status byte or the running one.
bool channelEvent(Bytes &track, unsigned char first, unsigned char &running, MidiFileEvent &event,
                  const std::string &where, std::string &error) {
  // The caller only peeked this byte, so a new status is consumed here. A data byte instead reuses
  // `running`, which readTrack resets after meta and system-exclusive events.
  if (first & 0x80) {
    if (first >= 0xF0) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", first);
      error = where + " has a system message (0x" + hex + ") where a channel message belongs";
      return false;
    }
    running = first;
    track.skip(1);
  } else if (running == 0) {
    error = where + " has data bytes without a status byte";
    return false;
  }
  event.bytes[0] = running;
  event.bytes[1] = event.bytes[2] = 0;
  for (int i = 1; i <= dataBytes(running); ++i) {
    // A byte with the high bit set where data belongs means the message is incomplete.
    if (!track.byte(event.bytes[i]) || (event.bytes[i] & 0x80) != 0) {
      error = where + " has a channel message cut short";
      return false;
    }
  }
  return true;
}

bool readTrack(Bytes track, int index, MidiSong &song, std::string &error) {
  const std::string where = "track " + std::to_string(index + 1);
  int64_t tick = 0;
  unsigned char running = 0;
  while (track.left() > 0) {
    uint32_t delta = 0;
    unsigned char first = 0;
    if (!track.quantity(delta) || !track.peek(first)) {
      error = where + " ends inside an event";
      return false;
    }
    // Ticks accumulate as 64-bit values, so many large deltas cannot overflow.
    tick += delta;
    if (first == 0xFF) {
      track.skip(1);
      const Step step = metaEvent(track, tick, where, song, error);
      if (step != Step::Next) {
        // The end-of-track event returns success and ignores any bytes after it in this chunk; a
        // failed meta event returns false with `error` already set.
        return step == Step::EndOfTrack;
      }
      running = 0;
      continue;
    }
    if (first == 0xF0 || first == 0xF7) { // system exclusive
      uint32_t length = 0;
      track.skip(1);
      if (!track.quantity(length) || !track.skip(length)) {
        error = where + " has a system-exclusive message longer than the track";
        return false;
      }
      ++song.skipped;
      running = 0;
      continue;
    }
    MidiFileEvent event;
    event.tick = tick;
    event.track = index;
    if (!channelEvent(track, first, running, event, where, error)) {
      return false;
    }
    if (tooMany(song)) {
      error = beyondLimit(where);
      return false;
    }
    song.events.push_back(event);
  }
  return true; // a track without its end event is taken as it is
}

} // namespace

bool parseMidiFile(const unsigned char *data, std::size_t size, MidiSong &song,
                   std::string &error) {
  song = MidiSong();
  Bytes file(data, size);
  uint32_t headerLength = 0, format = 0, tracks = 0, division = 0;
  // A header longer than 6 bytes has its extra bytes skipped; one shorter than 6 is rejected.
  if (!file.tag("MThd") || !file.bigEndian(4, headerLength) || headerLength < 6 ||
      !file.bigEndian(2, format) || !file.bigEndian(2, tracks) || !file.bigEndian(2, division) ||
      !file.skip(headerLength - 6)) {
    error = "not a Standard MIDI File (no complete MThd header)";
    return false;
  }
  if (format > 2) {
    error = "MIDI file format " + std::to_string(format) + " is not one of 0, 1 and 2";
    return false;
  }
  if (division == 0) {
    error = "the MIDI file's time division is 0";
    return false;
  }
  song.format = static_cast<int>(format);
  // With the high bit set, the high byte is the frame rate negated in two's complement. For
  // example, 0xE728 gives 256−231 = 25 fps and 0x28 = 40 ticks per frame, which is 1000 ticks per
  // second. A rate of 29 stands for 29.97.
  if (division & 0x8000) {
    const int framesPerSecond = 256 - static_cast<int>((division >> 8) & 0xFF);
    const int ticksPerFrame = static_cast<int>(division & 0xFF);
    if (ticksPerFrame == 0 || (framesPerSecond != 24 && framesPerSecond != 25 &&
                               framesPerSecond != 29 && framesPerSecond != 30)) {
      error = "the MIDI file's SMPTE time division is not valid";
      return false;
    }
    song.ticksPerSecond = (framesPerSecond == 29 ? 29.97 : framesPerSecond) * ticksPerFrame;
  } else {
    song.ticksPerQuarter = static_cast<int>(division);
  }
  int index = 0;
  while (index < static_cast<int>(tracks) && file.left() > 0) {
    uint32_t length = 0;
    const bool isTrack = file.tag("MTrk");
    // A chunk that is not MTrk still has a four-byte id to pass. If fewer than four bytes remain,
    // reading stops, and the track-count check below reports the shortfall.
    if (!isTrack && (!file.skip(4))) {
      break;
    }
    if (!file.bigEndian(4, length) || length > file.left()) {
      error = "the MIDI file is cut short (a chunk is longer than the file)";
      return false;
    }
    if (!isTrack) { // chunks of other kinds are skipped, as the format asks
      file.skip(length);
      continue;
    }
    // The chunk length was checked against left() just above, as sub requires.
    if (!readTrack(file.sub(length), index, song, error)) {
      error = "the MIDI file's " + error;
      return false;
    }
    ++index;
  }
  if (index < static_cast<int>(tracks)) {
    error = "the MIDI file announces " + std::to_string(tracks) + " tracks but holds " +
            std::to_string(index);
    return false;
  }
  song.tracks = index;
  // A stable sort keeps same-tick events in track order and in file order within a track.
  std::stable_sort(song.events.begin(), song.events.end(),
                   [](const MidiFileEvent &a, const MidiFileEvent &b) { return a.tick < b.tick; });
  std::stable_sort(song.tempos.begin(), song.tempos.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  return true;
}

bool readMidiFile(const std::string &path, MidiSong &song, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read '" + path + "'";
    return false;
  }
  std::error_code ec;
  // A failed size query is ignored; the limit is enforced again while reading, which also covers
  // files whose size is unknown or changes.
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxMidiFileBytes) {
    error = "'" + path + "' is larger than a MIDI file can sensibly be (" +
            std::to_string(kMaxMidiFileBytes >> 20) + " MB)";
    return false;
  }
  std::vector<unsigned char> bytes;
  char buffer[65536];
  // The last, partial read sets failure but still leaves gcount() bytes, which the second
  // condition lets through.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    if (bytes.size() + static_cast<std::size_t>(in.gcount()) > kMaxMidiFileBytes) {
      error = "'" + path + "' is larger than a MIDI file can sensibly be (" +
              std::to_string(kMaxMidiFileBytes >> 20) + " MB)";
      return false;
    }
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  if (!parseMidiFile(bytes.data(), bytes.size(), song, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

std::vector<TimedMidiMessage> midiEventsAtFrames(const MidiSong &song, double sampleRate,
                                                 double tempo) {
  std::vector<TimedMidiMessage> out;
  out.reserve(song.events.size());
  // Seconds at a tick, walking the tempo map once (events are in tick order).
  std::size_t nextTempo = 0;
  int64_t mapTick = 0;
  double mapSeconds = 0.0;
  // With a fixed `tempo`, a quarter lasts 60/tempo seconds. Otherwise it lasts 0.5 s (120 bpm)
  // until the first tempo event. With SMPTE timing, the tick length is fixed and both are ignored.
  // For example, 120 bpm at 480 ticks per quarter gives 0.5/480 s per tick.
  double secondsPerTick = song.ticksPerQuarter > 0
                              ? (tempo > 0.0 ? 60.0 / tempo : 0.5) / song.ticksPerQuarter
                              : 1.0 / song.ticksPerSecond;
  const bool followMap = song.ticksPerQuarter > 0 && tempo <= 0.0;
  for (const auto &event : song.events) {
    // Each tempo change at or before the event closes the span so far. For example, at 480 ticks
    // per quarter, a change to 1,000,000 µs at tick 960 gives mapSeconds 960 × 0.5/480 = 1.0. An
    // event at tick 1440 then lands at 1.0 + 480/480 = 2.0 s, which is frame 96000 at 48 kHz.
    while (followMap && nextTempo < song.tempos.size() &&
           song.tempos[nextTempo].first <= event.tick) {
      mapSeconds += static_cast<double>(song.tempos[nextTempo].first - mapTick) * secondsPerTick;
      mapTick = song.tempos[nextTempo].first;
      secondsPerTick = song.tempos[nextTempo].second / 1.0e6 / song.ticksPerQuarter;
      ++nextTempo;
    }
    const double seconds = mapSeconds + static_cast<double>(event.tick - mapTick) * secondsPerTick;
    TimedMidiMessage message{};
    message.frame = std::llround(seconds * sampleRate);
    std::copy(std::begin(event.bytes), std::end(event.bytes), message.bytes);
    out.push_back(message);
  }
  return out;
}

} // namespace plughost
