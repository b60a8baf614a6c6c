// plughost for instruments and musicians: MIDI files played to a plug-in,
// instruments rendered without audio input, what info says about them.
// The real program on files made in the test.
#include "ToolRun.h"
#include "audio/AudioFile.h"
#include "midi/MidiFileWriter.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plughost::AudioData;
using plughost::TimedMidiMessage;
using toolrun::describe;
using toolrun::Run;
using toolrun::Work;

namespace {

// A MIDI file of `messages` at frames of `rate` at `tempo`, made by our writer.
void writeMidi(const std::string &path, const std::vector<TimedMidiMessage> &messages, double rate,
               double tempo) {
  plughost::MidiFileSettings settings;
  settings.sampleRate = rate;
  settings.tempo = tempo;
  const auto bytes = plughost::buildMidiFile(messages, settings);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

AudioData readAudio(const std::string &path) {
  AudioData audio;
  std::string error;
  REQUIRE_MESSAGE(plughost::readAudioFile(path, audio, error), error);
  return audio;
}

float peakOf(const std::vector<float> &samples, int64_t from, int64_t to) {
  float peak = 0.0f;
  for (int64_t i = std::max<int64_t>(0, from); i < std::min<int64_t>(to, samples.size()); ++i) {
    peak = std::max(peak, std::fabs(samples[static_cast<std::size_t>(i)]));
  }
  return peak;
}

} // namespace

TEST_CASE("MIDI in: each event reaches the plug-in in the block where it falls, at its frame") {
  // The probe marks its third output at the frame of every event it was sent
  // for the block, with 1000 + the event's first data byte.
  Work work("midi-in-probe");
  const double rate = 48000.0;
  // At 120 BPM and 960 ticks a quarter, a tick is 25 frames: these frames are exact.
  const std::vector<TimedMidiMessage> song = {{0, {0x90, 60, 100}}, {275, {0xB0, 7, 90}},
                                              {300, {0x80, 60, 0}}, {1250, {0xE0, 5, 64}},
                                              {9975, {0xC0, 9, 0}}, {12000, {0x90, 61, 1}}};
  writeMidi(work / "song.mid", song, rate, 120.0);
  struct Case {
    const char *name;
    std::vector<std::string> tempo;
    double scale; // frames in the render per frame in the file
  };
  const Case cases[] = {{"at --tempo, as written", {"--tempo", "120"}, 1.0},
                        {"at --tempo 60: twice as late", {"--tempo", "60"}, 2.0},
                        {"the file's own tempo", {"--tempo", "60", "--midi-file-tempo"}, 1.0}};
  for (const Case &c : cases) {
    CAPTURE(c.name);
    std::vector<std::string> args = {"render",   PROBE_LIBRARY, "--midi-in", work / "song.mid",
                                     "--rate",   "48000",       "--block",   "300",
                                     "--length", "0.5",         "-o",        work / "out.wav",
                                     "--json"};
    args.insert(args.end(), c.tempo.begin(), c.tempo.end());
    const Run run = work.tool(args);
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    const AudioData out = readAudio(work / "out.wav");
    REQUIRE(out.frames() == 24000);
    std::string expected, seen; // "frame:data byte" for each event
    for (const auto &m : song) {
      const auto frame = static_cast<int64_t>(std::llround(m.frame * c.scale));
      if (frame < 24000) {
        expected += " " + std::to_string(frame) + ":" + std::to_string(m.bytes[1]);
      }
    }
    for (int64_t i = 0; i < out.frames(); ++i) {
      const float v = out.channels[2][static_cast<std::size_t>(i)];
      if (v > 500.0f) {
        seen += " " + std::to_string(i) + ":" +
                std::to_string(
                    static_cast<int>(v - 1000.0f)) /* the song position stays below a beat */;
      }
    }
    CHECK(seen == expected);
    const auto count = std::count(expected.begin(), expected.end(), ':');
    CHECK(run.out.find("\"eventsReceived\":" + std::to_string(count)) != std::string::npos);
  }
}

TEST_CASE("MIDI in: command-line mistakes and broken files are refused with a reason") {
  Work work("midi-in-errors");
  std::ofstream(work / "broken.mid", std::ios::binary) << "MThd\0\0";
  writeMidi(work / "empty.mid", {}, 44100.0, 120.0);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *says;
  };
  const Case cases[] = {
      {{"-o", work / "o.wav"}, 2, "no INPUT"},
      {{"--midi-file-tempo", "--length", "1", "-o", work / "o.wav"}, 2, "goes with --midi-in"},
      {{"--length", "-1", "-o", work / "o.wav"}, 2, "--length must be"},
      {{"--length", "1", "--rate", "10", "-o", work / "o.wav"}, 2, "--rate must be"},
      {{"--midi-in", work / "broken.mid", "-o", work / "o.wav"}, 1, "--midi-in:"},
      {{"--midi-in", work / "missing.mid", "-o", work / "o.wav"}, 1, "cannot read"},
      {{"--midi-in", work / "empty.mid", "-o", work / "o.wav"}, 1, "holds no notes"},
      {{"--length", "1", "--channels", "1", "-o", work / "o.wav"}, 1, "no audio input"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"render", PROBE_LIBRARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Run run = work.tool(args);
    CAPTURE(describe(run));
    CHECK(run.status == c.status);
    CHECK(run.err.find(c.says) != std::string::npos);
    CHECK(!fs::exists(work / "o.wav"));
  }
}

TEST_CASE("a Debian synth renders from a MIDI file alone: notes where sent, silence elsewhere") {
  const char *kars = "/usr/lib/vst/Kars-vst.so";
  if (!fs::exists(kars)) {
    MESSAGE("skipped: " << kars << " is not installed (apt-get install dpf-plugins-vst)");
    return;
  }
  Work work("kars");
  const double rate = 44100.0;
  // Beats 1 to 2 and 3 to 3.5 at 120 BPM: a beat is 22050 frames.
  writeMidi(work / "song.mid",
            {{22050, {0x90, 60, 100}},
             {44100, {0x80, 60, 0}},
             {66150, {0x90, 64, 100}},
             {77175, {0x80, 64, 0}}},
            rate, 120.0);
  // As a user types it: the bare name finds Debian's Kars-vst.so.
  const Run run = work.tool(
      {"render", "Kars", "--midi-in", work / "song.mid", "-o", work / "out.wav", "--block", "256"},
      "", true);
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  CHECK(run.out.find("no audio input") != std::string::npos);
  CHECK(run.out.find("events received: 4") != std::string::npos);
  const AudioData out = readAudio(work / "out.wav");
  REQUIRE(out.channelCount() >= 1);
  const auto &left = out.channels[0];
  // The last note-off, then the automatic tail until the sound has died away.
  CHECK(out.frames() > 77175);
  CHECK(out.frames() < 77175 + 30 * 44100);
  const int64_t margin = 512;
  CHECK(peakOf(left, 0, 22050) == 0.0f);
  CHECK(peakOf(left, 22050, 22050 + margin) > 0.01f);
  CHECK(peakOf(left, 22050 + margin, 44100 - margin) > 0.05f);
  CHECK(peakOf(left, 44100 + 4410, 66150) < 1e-3f);
  CHECK(peakOf(left, 66150, 77175) > 0.05f);
  CHECK(peakOf(left, out.frames() - 4410, out.frames()) < 1e-3f);

  const Run info = work.tool({"info", kars}, "", true);
  REQUIRE_MESSAGE(info.status == 0, describe(info));
  CHECK(info.out.find("Kind            instrument, takes MIDI") != std::string::npos);
}

TEST_CASE("--length runs past the input with silence, or cuts it short") {
  Work work("length");
  AudioData input;
  input.sampleRate = 44100.0;
  input.channels.assign(2, std::vector<float>(1000, 0.25f));
  std::string error;
  REQUIRE_MESSAGE(plughost::writeAudioFile(work / "in.wav", work / "in.wav", input,
                                           plughost::SampleFormat::Float32, error),
                  error);
  for (const auto &[length, frames] : {std::pair{"0.1", 4410}, std::pair{"0.01", 441}}) {
    CAPTURE(length);
    const Run run = work.tool({"render", PROBE_LIBRARY, work / "in.wav", "-o", work / "out.wav",
                               "--length", length, "--block", "128"});
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    const AudioData out = readAudio(work / "out.wav");
    REQUIRE(out.frames() == frames);
    // Output 1 is input 1 at the probe's full "Mix Level": the file, then silence.
    for (int64_t i = 0; i < out.frames(); ++i) {
      CAPTURE(i);
      REQUIRE(out.channels[0][static_cast<std::size_t>(i)] == (i < 1000 ? 0.25f : 0.0f));
    }
  }
  // The probe is an effect and answers no MIDI capability.
  const Run info = work.tool({"info", PROBE_LIBRARY, "--json"});
  REQUIRE_MESSAGE(info.status == 0, describe(info));
  CHECK(info.out.find("\"instrument\": false,\n  \"takesMidi\": false") != std::string::npos);
}
