// Parts of the tool on their own, on every target: the MIDI file reader,
// parameter values from display texts (on the real QERN and GAIN), the
// timeline reduced for a picture and the picture's script.
#include "midi/MidiFileReader.h"
#include "midi/MidiFileWriter.h"
#include "plugin/ParamText.h"
#include "plot/Plot.h"
#include "PluginFixture.h"
#include "render/Timeline.h"

#include "framework/RequestCodes.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Copies the characters, embedded NUL bytes included, into the byte vector the MIDI reader takes;
// the test strings are built with explicit lengths so those NULs are kept.
std::vector<unsigned char> bytesOf(const std::string &text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Parses bytes that must form a valid file: if parseMidiFile returns false, REQUIRE_MESSAGE ends
// the test case with the reader's own reason, so callers can use the song without checking it.
plughost::MidiSong parsed(const std::vector<unsigned char> &bytes) {
  plughost::MidiSong song;
  std::string error;
  REQUIRE_MESSAGE(plughost::parseMidiFile(bytes.data(), bytes.size(), song, error), error);
  return song;
}

std::string track(const std::string &events) {
  // Wraps the events in an MTrk chunk whose length is written as four bytes, most significant
  // first; 7 event bytes give the length bytes 0, 0, 0, 7.
  const auto n = static_cast<uint32_t>(events.size());
  return std::string("MTrk") + static_cast<char>(n >> 24) + static_cast<char>((n >> 16) & 0xFF) +
         static_cast<char>((n >> 8) & 0xFF) + static_cast<char>(n & 0xFF) + events;
}

// Built with an explicit length of 14 because the header holds NUL bytes; from the literal alone
// the string would end at the first of them.
const std::string kHeader1 =
    std::string("MThd\0\0\0\6\0\1\0\2\x01\xE0", 14); // format 1, 2 tracks, 480

} // namespace

TEST_CASE("MIDI files: what our writer writes reads back at the same frames") {
  std::vector<plughost::TimedMidiMessage> messages = {
      {0, {0x90, 60, 100}}, {1000, {0xB0, 7, 64}}, {1000, {0xC0, 5, 0}}, {22050, {0x80, 60, 0}}};
  plughost::MidiFileSettings settings;
  settings.sampleRate = 48000.0;
  settings.tempo = 93.0;
  settings.trackName = "a name";
  // buildMidiFile turns the frame positions into ticks at the given sample rate and tempo, and
  // parsed() fails the test if the result does not read back.
  const auto song = parsed(plughost::buildMidiFile(messages, settings));
  // The writer writes a single-track format 0 file at 960 ticks per quarter note, with its tempo
  // stored once.
  CHECK(song.format == 0);
  CHECK(song.ticksPerQuarter == 960);
  REQUIRE(song.tempos.size() == 1);
  // A tempo argument of 0.0 makes midiEventsAtFrames use the tempos stored in the file.
  const auto frames = plughost::midiEventsAtFrames(song, 48000.0, 0.0); // the file's tempo
  // Every message comes back in the order given, the two at frame 1000 included, since each is
  // compared with the message at the same index.
  REQUIRE(frames.size() == messages.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    CAPTURE(i);
    // One tick at 93 BPM is about 32 frames: rounding to ticks moves a
    // message by half of that at most.
    CHECK(std::llabs(frames[i].frame - messages[i].frame) <= 17);
    // All three bytes are compared, so the two-byte program change must come back with its unused
    // third byte as 0.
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
  // The header announces two tracks, so the reader must find both MTrk chunks one after the other.
  const auto song = parsed(bytesOf(kHeader1 + track(tempoTrack) + track(notes)));
  CHECK(song.format == 1);
  CHECK(song.tracks == 2);
  CHECK(song.skipped == 2); // the system-exclusive message and the text
  // Only track 2's five channel messages are events: the tempo changes are not, the end-of-track
  // markers are not, and the two skipped kinds count only in skipped.
  REQUIRE(song.events.size() == 5);
  // The second note has no status byte of its own; the reader fills in 0x91 from the event before
  // it, and a velocity of 0 stays a note-on rather than being turned into a note-off.
  CHECK(song.events[1].bytes[0] == 0x91);
  CHECK(song.events[1].bytes[2] == 0);
  // Index 4 is the program change: the pitch bend comes before it, and the text event after it is
  // not an event.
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
  // The same layout as kHeader1 but format 0 with one track, a valid start for the cases that
  // break the track itself.
  const std::string header0 = std::string("MThd\0\0\0\6\0\0\0\1\x01\xE0", 14);
  struct Case {
    const char *what;
    std::string bytes;
    const char *message;
  };
  // The first three cases share one reason; the track cases break in turn the chunk's length, an
  // event's last byte, the first status, the end after a long delta, the lengths of a meta and a
  // system-exclusive message, and a 0xF2 status that is refused rather than skipped.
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
    // The vector holds exactly the case's bytes, size 0 for the empty case, so any read beyond
    // c.bytes.size() would leave the buffer.
    const auto bytes = bytesOf(c.bytes);
    CHECK_FALSE(plughost::parseMidiFile(bytes.data(), bytes.size(), song, error));
    // A part of the reason is matched, so the reader may say more around the expected words.
    CHECK_MESSAGE(error.find(c.message) != std::string::npos, error);
  }
}

TEST_CASE("parameter values from what the plug-in displays") {
  // QERN_LIBRARY is loaded for real; its parameter 0 shows names such as "Volume" and its
  // parameter 1 decibel numbers with one decimal.
  LoadedPlugin qern(QERN_LIBRARY);
  host::PluginInstance &q = *qern;
  struct Case {
    int index;
    const char *text;
    const char *display; // what the value found shows
  };
  // Names match ignoring case and surrounding spaces, a dB unit is accepted with or without a
  // space, and a leading plus sign is allowed.
  const Case found[] = {
      {0, "Volume", "Volume"},   {0, " volume ", "Volume"}, {0, "Cut-off", "Cut-off"},
      {0, "pan lsb", "Pan LSB"}, {1, "6 dB", "6.0"},        {1, "-3dB", "-3.0"},
      {1, "16.9", "16.9"},       {1, "+10", "10.0"},
  };
  for (const auto &c : found) {
    const std::string text = c.text;
    CAPTURE(text);
    // -1 is no value any case expects, so a call that succeeds without writing value shows up in
    // the display check.
    float value = -1.0f;
    std::string error;
    const float before = q.getParam(c.index);
    REQUIRE_MESSAGE(plughost::parameterValueFromText(q, c.index, c.text, value, error), error);
    CHECK(q.getParam(c.index) == before); // the search leaves the parameter as it was
    // The value found is set only now, and the parameter's own display is read back to confirm it.
    q.setParam(c.index, value);
    const std::string display = q.paramDisplay(c.index);
    // rfind at position 0 matches only at the start, so the display may carry more text after the
    // expected one.
    CHECK(display.rfind(c.display, 0) == 0);
  }
  // One rule: a bare number is what the parameter shows ("1" is 1 dB, not
  // the top of the range); a raw value is asked for as raw:V.
  std::string error;
  float oneDb = -1.0f;
  REQUIRE(plughost::parameterValueFromText(q, 1, "1", oneDb, error));
  q.setParam(1, oneDb);
  CHECK(std::string(q.paramDisplay(1)).rfind("1.0", 0) == 0);
  const struct {
    const char *text;
    float raw;
  } rawForms[] = {{"raw:0.25", 0.25f}, {" RAW: 1 ", 1.0f}, {"raw:0", 0.0f}};
  for (const auto &c : rawForms) {
    CAPTURE(c.text);
    float raw = -1.0f;
    CHECK(plughost::parameterValueFromText(q, 1, c.text, raw, error));
    // Exact comparison holds because 0.25, 1 and 0 are exactly representable as float.
    CHECK(raw == c.raw);
  }

  // The value found for "Volume" makes QERN send controller 7.
  float volume = 0.0f;
  REQUIRE(plughost::parameterValueFromText(q, 0, "Volume", volume, error));
  q.setParam(0, volume);
  // Sample rate and block size are set before resume, and the block processed is the 64 frames
  // allocated below.
  q.setSampleRate(44100.0f);
  q.setBlockSize(64);
  q.resume();
  std::vector<float> in(64, 0.5f), out0(64), out1(64);
  // Both inputs point at one buffer of 0.5; QERN's audio output itself is not checked.
  float *inputs[] = {in.data(), in.data()};
  float *outputs[] = {out0.data(), out1.data()};
  // Clearing first leaves only the events sent in this block, so the front one is the controller
  // message.
  q.clearRecords();
  q.processOverwriting(inputs, outputs, 64);
  REQUIRE(!q.events().empty());
  // The second byte of a control change is the controller number.
  CHECK(q.events().front().event.midiBytes[1] == 7);
  // suspend pairs with the resume above, leaving the instance stopped for the refusals below.
  q.suspend();

  // Refused: a name must match whole ("Volumes" is not "Volume"), a unit other than dB, a number
  // beyond what the parameter shows, and raw values above 1, empty or not a number.
  const struct {
    int index;
    const char *text;
    const char *message;
  } refused[] = {
      {0, "Volumes", "is not a value this parameter shows"},
      {1, "6 Hz", "the unit is not the parameter's (dB)"},
      {1, "500 dB", "is not a value this parameter shows"},
      {1, "raw:1.5", "a raw value is a number from 0 to 1"},
      {1, "raw:", "a raw value is a number from 0 to 1"},
      {1, "raw:nan", "a raw value is a number from 0 to 1"},
  };
  for (const auto &c : refused) {
    const std::string text = c.text;
    CAPTURE(text);
    float value = 0.0f;
    // value is not checked after a refusal; only the result and the reason are.
    CHECK_FALSE(plughost::parameterValueFromText(q, c.index, c.text, value, error));
    CHECK_MESSAGE(error.find(c.message) != std::string::npos, error);
  }
}

TEST_CASE("a long timeline is reduced for the picture to its envelope, a row per group of blocks") {
  const int outputs = 2;
  const int64_t blocks = 4999; // groups of 5, the last of 4
  std::ostringstream csv;
  // Two outputs and parameter index 3 give the columns out1_peak, out2_peak and param3 seen in the
  // header below.
  csv << plughost::timelineCsvHeader(outputs, {3});
  std::vector<plughost::BlockRecord> records;
  for (int64_t b = 0; b < blocks; ++b) {
    plughost::BlockRecord r;
    // Each block is 100 frames at a rate of 1000 frames a second, so block b starts at 0.1 × b
    // seconds and, with beat = 2 × seconds, at 0.2 × b beats.
    r.startFrame = b * 100;
    r.frames = 100;
    r.seconds = static_cast<double>(r.startFrame) / 1000.0;
    r.beat = r.seconds * 2.0;
    // Peaks vary from block to block, so a group's maximum differs from its first block's value.
    r.inputPeak = static_cast<float>((b * 37) % 101) / 100.0f;
    r.inputMean = 0.25f;
    r.events = static_cast<int>(b % 3);
    if (b % 7 == 0) {
      // Every seventh block changes controller 7, and heldControlValue is that last change's
      // value: block 10 holds block 7's value, 7.
      r.controlChanges.push_back({7, static_cast<int>(b % 128)});
    }
    r.heldControlValue = static_cast<int>((b / 7 * 7) % 128);
    // Output 2 is silent except at block 2222, the one loud block the reduction must not lose.
    r.outputPeaks = {r.inputPeak / 2.0f, b == 2222 ? 0.99f : 0.0f};
    r.paramValues = {static_cast<float>(b) / blocks};
    csv << plughost::timelineCsvRow(b, r);
    records.push_back(r);
  }
  std::istringstream in(csv.str());
  // 4999 blocks for a width of 1000 give groups of 5: 999 groups hold 4995 blocks and the last
  // holds the remaining 4.
  const std::string reduced = plughost::reduceTimeline(in, blocks, 1000);
  std::istringstream rows(reduced);
  std::string line;
  std::getline(rows, line);
  CHECK(line == "block,start_frame,time_s,beat,frames,input_peak,input_mean,events,"
                "control_changes,cc_value,active_outputs,out1_peak,out2_peak,param3");
  int64_t group = 0, loudOut2 = -1;
  for (; std::getline(rows, line); ++group) {
    CAPTURE(line);
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) {
      cells.push_back(cell);
    }
    // getline with a comma drops an empty last field, so the row is padded to 14 cells before they
    // are indexed.
    cells.resize(14);
    // Group g covers blocks 5g to 5g + 4; the last group ends at block 4998.
    const int64_t first = group * 5, last = std::min<int64_t>(first + 5, blocks) - 1;
    float inPeak = 0.0f, out1 = 0.0f;
    int events = 0;
    // The expected row: the peaks are the group's maximum and the events its sum.
    for (int64_t b = first; b <= last; ++b) {
      inPeak = std::max(inPeak, records[b].inputPeak);
      out1 = std::max(out1, records[b].outputPeaks[0]);
      events += records[b].events;
    }
    // Block, time and beat are those of the group's first block; frames add up, so the last group
    // shows 400.
    CHECK(std::stoll(cells[0]) == first);
    CHECK(std::stod(cells[2]) == doctest::Approx(records[first].seconds));
    CHECK(std::stod(cells[3]) == doctest::Approx(records[first].beat));
    CHECK(std::stoi(cells[4]) == (last - first + 1) * 100);
    CHECK(std::stof(cells[5]) == doctest::Approx(inPeak));
    // Every block's mean is 0.25, so the group's mean is too.
    CHECK(std::stof(cells[6]) == doctest::Approx(0.25));
    CHECK(std::stoi(cells[7]) == events);
    // The held controller value and the parameter are those of the group's last block.
    CHECK(cells[9] == std::to_string(records[last].heldControlValue));
    CHECK(std::stof(cells[11]) == doctest::Approx(out1));
    CHECK(std::stod(cells[13]) == doctest::Approx(static_cast<double>(last) / blocks));
    // Groups whose second output peak is above 0 are remembered; the last one found is kept.
    if (std::stof(cells[12]) > 0.0f) {
      loudOut2 = group;
    }
  }
  // One row per group: 1000 rows after the header.
  CHECK(group == 1000);
  CHECK(loudOut2 == 2222 / 5); // one loud block is kept, in its group

  // A timeline as short as the picture is wide comes back as it was.
  std::istringstream again(csv.str());
  // With a width of 5000 no group holds more than one block, and the text must equal the input
  // byte for byte.
  CHECK(plughost::reduceTimeline(again, blocks, 5000) == csv.str());
}

TEST_CASE("the picture's time axis: beats when a tempo is given, seconds otherwise; the legend "
          "above the plot") {
  // Every kind of picture follows the same axis rules.
  for (const auto kind :
       {plughost::PlotKind::Controller, plughost::PlotKind::Routing, plughost::PlotKind::Levels}) {
    plughost::PlotRequest request;
    request.kind = kind;
    request.outputs = 3;
    request.seconds = 20.0;
    request.tempo = 90.0;
    request.startBeat = 2.0;
    // beats is still false here, so the tempo and start beat are given but the axis stays in
    // seconds.
    const std::string seconds = plughost::plotScript(request);
    CHECK(seconds.find("set xrange [0:20]") != std::string::npos);
    CHECK(seconds.find("set xlabel 'time (s)'") != std::string::npos);
    CHECK(seconds.find("'beat'") == std::string::npos);
    CHECK(seconds.find("set key outside top center horizontal") != std::string::npos);
    request.beats = true;
    const std::string beats = plughost::plotScript(request);
    // 20 s at 90 BPM is 30 beats, so starting at beat 2 the range runs from 2 to 32.
    CHECK(beats.find("set xrange [2:32]") != std::string::npos);
    CHECK(beats.find("set xlabel 'beat (quarter notes at 90 BPM)'") != std::string::npos);
    CHECK(beats.find("'time_s'") == std::string::npos);
    CHECK(beats.find("set xtics 4") != std::string::npos);
  }
}
