// Standard MIDI Files: the writer's bytes, what it writes read back, and the
// reader on tracks, running status, tempo changes and broken files.
#include "midi/MidiFileReader.h"
#include "midi/MidiFileWriter.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> bytesOf(const std::string &text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

plughost::MidiSong parsed(const std::vector<unsigned char> &bytes) {
  plughost::MidiSong song;
  std::string error;
  REQUIRE_MESSAGE(plughost::parseMidiFile(bytes.data(), bytes.size(), song, error), error);
  return song;
}

std::string track(const std::string &events) {
  const auto n = static_cast<uint32_t>(events.size());
  return std::string("MTrk") + static_cast<char>(n >> 24) + static_cast<char>((n >> 16) & 0xFF) +
         static_cast<char>((n >> 8) & 0xFF) + static_cast<char>(n & 0xFF) + events;
}

const std::string kHeader1 =
    std::string("MThd\0\0\0\6\0\1\0\2\x01\xE0", 14); // format 1, 2 tracks, 480

} // namespace

TEST_CASE("the MIDI file writer: header, tempo, ordered messages, variable-length deltas") {
  plughost::MidiFileSettings settings;
  settings.sampleRate = 48000.0;
  settings.tempo = 120.0; // 500000 microseconds per quarter note
  // Frame 24000 is half a second: one quarter note, 960 ticks (0x87 0x40).
  // A later frame written first keeps its place after sorting; a system
  // message has no place in the file.
  const std::vector<plughost::TimedMidiMessage> messages = {{24000 + 48000 * 600, {0x90, 60, 100}},
                                                            {24000, {0xB0, 74, 0x7F}},
                                                            {24000, {0xC1, 5, 0}},
                                                            {30000, {0xF8, 0, 0}}};
  int skipped = 0;
  const auto file = plughost::buildMidiFile(messages, settings, &skipped);
  CHECK(skipped == 1);
  const std::vector<unsigned char> expected = {
      'M',  'T',  'h',  'd',  0,    0,    0,    6,
      0,    0,    0,    1,    0x03, 0xC0, // format 0, 1 track, 960 ticks
      'M',  'T',  'r',  'k',  0,    0,    0,    33,
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // tempo 500000
      0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, // 4/4
      0x87, 0x40, 0xB0, 74,   0x7F,                   // after 960 ticks
      0x00, 0xC1, 5,                                  // two data bytes less one
      0xC6, 0xA8, 0x00, 0x90, 60,   100,              // 600 s later: 1152000 ticks
      0x00, 0xFF, 0x2F, 0x00};
  CHECK(file == expected);
  CHECK(plughost::framesToTicks(24000, settings) == 960);
  CHECK(plughost::framesToTicks(13, settings) == 1); // 0.52 ticks
  CHECK(plughost::framesToTicks(12, settings) == 0); // 0.48 ticks
}
TEST_CASE("MIDI files: what our writer writes reads back at the same frames") {
  std::vector<plughost::TimedMidiMessage> messages = {
      {0, {0x90, 60, 100}}, {1000, {0xB0, 7, 64}}, {1000, {0xC0, 5, 0}}, {22050, {0x80, 60, 0}}};
  plughost::MidiFileSettings settings;
  settings.sampleRate = 48000.0;
  settings.tempo = 93.0;
  settings.trackName = "a name";
  const auto song = parsed(plughost::buildMidiFile(messages, settings));
  CHECK(song.format == 0);
  CHECK(song.ticksPerQuarter == 960);
  REQUIRE(song.tempos.size() == 1);
  const auto frames = plughost::midiEventsAtFrames(song, 48000.0, 0.0); // the file's tempo
  REQUIRE(frames.size() == messages.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    CAPTURE(i);
    // One tick at 93 BPM is about 32 frames: rounding to ticks moves a
    // message by half of that at most.
    CHECK(std::llabs(frames[i].frame - messages[i].frame) <= 17);
    CHECK(std::equal(frames[i].bytes, frames[i].bytes + 3, messages[i].bytes));
  }
}

TEST_CASE("MIDI files: two tracks, running status, a tempo change, events skipped") {
  // Track 1: tempo 120 at 0, 60 from tick 960; a system-exclusive message.
  const std::string tempoTrack = std::string("\0\xFF\x51\x03\x07\xA1\x20", 7) +
                                 std::string("\x87\x40\xFF\x51\x03\x0F\x42\x40", 8) +
                                 std::string("\0\xF0\x03\x7E\x01\xF7", 6) +
                                 std::string("\0\xFF\x2F\0", 4);
  // Track 2: note on at 0, then by running status at 480 (velocity 0 = off)
  // and 1440, a pitch bend and a program change, a text event.
  const std::string notes = std::string("\0\x91\x3C\x64", 4) + std::string("\x83\x60\x3C\0", 4) +
                            std::string("\x87\x40\x3E\x50", 4) + std::string("\0\xE1\x00\x40", 4) +
                            std::string("\0\xC1\x05", 3) + std::string("\0\xFF\x01\x02hi", 6) +
                            std::string("\0\xFF\x2F\0", 4);
  const auto song = parsed(bytesOf(kHeader1 + track(tempoTrack) + track(notes)));
  CHECK(song.format == 1);
  CHECK(song.tracks == 2);
  CHECK(song.skipped == 2); // the system-exclusive message and the text
  REQUIRE(song.events.size() == 5);
  CHECK(song.events[1].bytes[0] == 0x91);
  CHECK(song.events[1].bytes[2] == 0);
  CHECK(song.events[4].bytes[0] == 0xC1);
  CHECK(song.events[4].bytes[1] == 5);

  // The file's tempo map (a quarter note is 480 ticks): tick 480 is one
  // quarter at 120 (0.5 s); tick 1440 is two quarters at 120 (1 s) and one
  // at 60 (1 s).
  const auto mapped = plughost::midiEventsAtFrames(song, 1000.0, 0.0);
  REQUIRE(mapped.size() == 5);
  CHECK(mapped[0].frame == 0);
  CHECK(mapped[1].frame == 500);
  CHECK(mapped[2].frame == 2000);
  // The render's tempo instead: at 240 a quarter note lasts 0.25 s.
  const auto fixed = plughost::midiEventsAtFrames(song, 1000.0, 240.0);
  CHECK(fixed[1].frame == 250);
  CHECK(fixed[2].frame == 750);
}

TEST_CASE("MIDI files: any broken file is refused with a reason, never read past its end") {
  const std::string header0 = std::string("MThd\0\0\0\6\0\0\0\1\x01\xE0", 14);
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  };
  const Case cases[] = {
      {"empty", "", "no complete MThd header"},
      {"not MIDI", "RIFF....WAVEfmt ", "no complete MThd header"},
      {"header cut", header0.substr(0, 10), "no complete MThd header"},
      {"format 3", std::string("MThd\0\0\0\6\0\3\0\1\x01\xE0", 14), "format 3"},
      {"division 0", std::string("MThd\0\0\0\6\0\0\0\1\0\0", 14), "time division is 0"},
      {"track missing", header0, "announces 1 tracks but holds 0"},
      {"track longer than the file", header0 + "MTrk\0\0\1\0\0\x90", "cut short"},
      {"event cut", header0 + track(std::string("\0\x90\x3C", 3)), "cut short"},
      {"data without status", header0 + track(std::string("\0\x3C\x40", 3)), "without a status"},
      {"delta too long", header0 + track("\xFF\xFF\xFF\xFF\x7F"), "ends inside an event"},
      {"meta longer than track", header0 + track(std::string("\0\xFF\x01\x7F", 4)),
       "meta event longer"},
      {"sysex longer than track", header0 + track(std::string("\0\xF0\x7F\x01", 4)),
       "system-exclusive message longer"},
      {"system message", header0 + track(std::string("\0\xF2\x01\x01", 4)), "system message"},
  };
  for (const auto &c : cases) {
    CAPTURE(c.what);
    plughost::MidiSong song;
    std::string error;
    const auto bytes = bytesOf(c.bytes);
    CHECK_FALSE(plughost::parseMidiFile(bytes.data(), bytes.size(), song, error));
    CHECK_MESSAGE(error.find(c.message) != std::string::npos, error);
  }
}
