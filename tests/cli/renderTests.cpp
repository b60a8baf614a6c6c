// plughost render as a host trusted with the user's files: the input never
// overwritten, tails and latency on Debian's plug-ins, every output type,
// the input's sample format, clipping, channel maps, batches, JSON and
// memory that does not grow with the file. The real program on real files.
#include "PluginFixture.h"
#include "ToolRun.h"
#include "audio/AudioFile.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plughost::AudioData;
using plughost::SampleFormat;
using toolrun::describe;
using toolrun::lines;
using toolrun::pluginPath;
using toolrun::readText;
using toolrun::Run;
using toolrun::Work;

namespace {

// Pi to double precision, for the test tones.
constexpr double kPi = 3.14159265358979323846;
// Python's json module reads the tool's JSON, so the checks use a real parser's reading.
constexpr const char *kPython = "/usr/bin/python3";

// Each channel c is a sine at 220 × (c + 1) Hz: 220, 440, 660 Hz and so on, with level as its
// peak. A level of 0.0 gives silence, which the tests use as a base for impulses. For example,
// frame 50 of channel 1 at 44100 Hz is 0.5 × sin(2π × 220 × 50 / 44100).
AudioData tone(int channels, int64_t frames, double rate = 44100.0, double level = 0.5) {
  AudioData audio;
  audio.sampleRate = rate;
  for (int c = 0; c < channels; ++c) {
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
      samples[i] = static_cast<float>(level * std::sin(2.0 * kPi * (220.0 * (c + 1)) * i / rate));
    }
    audio.channels.push_back(std::move(samples));
  }
  return audio;
}

// Float32 is the default sample format. A failed write stops the test and shows the error text.
void writeAudio(const std::string &path, const AudioData &audio,
                SampleFormat format = SampleFormat::Float32) {
  std::string error;
  REQUIRE_MESSAGE(plughost::writeAudioFile(path, path, audio, format, error), error);
}

// Reads the whole file into memory. A failed read stops the test.
AudioData readAudio(const std::string &path) {
  AudioData audio;
  std::string error;
  REQUIRE_MESSAGE(plughost::readAudioFile(path, audio, error), error);
  return audio;
}

// Opens the file only to report its header details, such as channels, rate and sample format,
// where the format matters more than the samples.
plughost::AudioStreamInfo fileInfo(const std::string &path) {
  plughost::AudioReader reader;
  std::string error;
  REQUIRE_MESSAGE(reader.open(path, error), error);
  return reader.info();
}

// The index of the sample with the largest absolute value, where an impulse landed. On ties,
// max_element gives the first one. An empty vector gives 0.
int64_t loudestFrame(const std::vector<float> &samples) {
  return std::max_element(samples.begin(), samples.end(),
                          [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
         samples.begin();
}

// A value of the JSON file `path`, printed by Python's json module.
std::string jsonValue(const Work &work, const std::string &path, const std::string &expression) {
  // The file path is passed as sys.argv[1], and the expression is pasted into print(...). A
  // comma-separated expression therefore prints as several arguments, separated by spaces and in
  // Python spelling: "d['sampleRate'], d['resampledFrom']" prints "44100.0 None".
  const Run run = work.run(kPython, {"-c",
                                     "import json, sys; d = json.load(open(sys.argv[1])); "
                                     "print(" +
                                         expression + ")",
                                     path});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  // Strips the trailing newlines. Output made only of newlines gives find_last_not_of npos, and
  // npos + 1 wraps to 0, giving an empty string.
  return run.out.substr(0, run.out.find_last_not_of('\n') + 1);
}

} // namespace

TEST_CASE("no output is ever the input file: same name, ./ path, symbolic and hard links") {
  Work work("input-protection");
  writeAudio(work / "in.wav", tone(2, 4000));
  const std::string original = readText(work / "in.wav");
  // The link's target is relative, so it resolves to in.wav in the link's own folder.
  fs::create_symlink("in.wav", work.files / "link.wav");
  fs::create_hard_link(work.files / "in.wav", work.files / "hard.wav");
  // The same file reached through a "." component, which a plain string comparison with the input
  // path would miss.
  const std::string dotted = (work.files / "." / "in.wav").string();
  struct Case {
    const char *what;
    std::string input;
    std::vector<std::string> outputs; // options naming the input file
  };
  const std::string in = work / "in.wav";
  const Case cases[] = {
      {"-o the same name", in, {"-o", in}},
      {"-o through ./", in, {"-o", dotted}},
      {"-o the symbolic link", in, {"-o", work / "link.wav"}},
      {"input through the link, -o the file", work / "link.wav", {"-o", in}},
      {"-o the hard link", in, {"-o", work / "hard.wav"}},
      {"--csv the input", in, {"-o", work / "out.wav", "--csv", dotted}},
      {"--midi the input", in, {"-o", work / "out.wav", "--midi", work / "hard.wav"}},
      {"--plot the input", in, {"-o", work / "out.wav", "--plot", work / "link.wav"}},
  };
  // Each case must leave the folder as it was and the input's bytes unchanged.
  const auto before = work.listing();
  for (const auto &c : cases) {
    const std::string what = c.what;
    CAPTURE(what);
    std::vector<std::string> args = {"render", "QERN", c.input};
    args.insert(args.end(), c.outputs.begin(), c.outputs.end());
    const Run run = work.tool(args);
    // Every case is refused with status 1 and exactly one line on standard error.
    CHECK(run.status == 1);
    CHECK_MESSAGE(run.err.find("is the input file") != std::string::npos, run.err);
    CHECK(std::count(run.err.begin(), run.err.end(), '\n') == 1);
    CHECK(work.listing() == before);
    CHECK(readText(in) == original);
  }
  // One file per output: out-1.wav, out-2.wav; the input named like the second.
  fs::copy_file(in, work.files / "split-2.wav");
  // --split numbers its outputs split-1.wav and split-2.wav. Here the input is split-2.wav itself.
  const Run split =
      work.tool({"render", "QERN", work / "split-2.wav", "-o", work / "split.wav", "--split"});
  CHECK(split.status == 1);
  CHECK(split.err.find("is the input file") != std::string::npos);
  // split-1.wav does not exist, so the refusal comes before any output is written, not when the
  // second output is reached.
  CHECK_FALSE(fs::exists(work.files / "split-1.wav"));
}

TEST_CASE("--no-clobber refuses outputs that exist and writes the ones that do not") {
  Work work("no-clobber");
  writeAudio(work / "in.wav", tone(2, 4000));
  // An existing CSV file that --no-clobber must leave untouched.
  std::ofstream(work / "taken.csv") << "keep me\n";
  const Run refused = work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--csv",
                                 work / "taken.csv", "-n"});
  CHECK(refused.status == 1);
  CHECK(refused.err.find("exists (--no-clobber)") != std::string::npos);
  CHECK(readText(work / "taken.csv") == "keep me\n");
  // One taken output refuses the whole render: out.wav did not exist and is not written either.
  CHECK_FALSE(fs::exists(work / "out.wav"));

  const Run fresh =
      work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--no-clobber"});
  CHECK_MESSAGE(fresh.status == 0, describe(fresh));
  // Without the option an existing output is replaced, as before.
  const Run again = work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav"});
  CHECK(again.status == 0);
  // out.wav now exists, so -n, the short form, refuses it.
  CHECK(work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav", "-n"}).status == 1);
}

TEST_CASE("--tail auto on a Debian reverb: the tail is there and it ends") {
  const char *reverb = "/usr/lib/vst/MVerb-vst.so";
  if (!fs::exists(reverb)) {
    MESSAGE("skipped: " << reverb << " is not installed (apt-get install dpf-plugins-vst)");
    return;
  }
  Work work("tail");
  const double rate = 48000.0;
  // Half a second of silence at 48 kHz, with a single impulse at frame 2000 on both channels, to
  // excite the reverb.
  AudioData input = tone(2, 24000, rate, 0.0);
  input.channels[0][2000] = input.channels[1][2000] = 0.8f;
  writeAudio(work / "in.wav", input);
  const Run none = work.tool({"render", reverb, work / "in.wav", "-o", work / "dry.wav"}, "", true);
  REQUIRE_MESSAGE(none.status == 0, describe(none));
  // Without --tail, the output is exactly as long as the input.
  CHECK(readAudio(work / "dry.wav").frames() == input.frames());

  const Run run = work.tool(
      {"render", reverb, work / "in.wav", "-o", work / "wet.wav", "--tail", "auto", "--json"}, "",
      true);
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  std::ofstream(work / "wet.json") << run.out;
  const AudioData output = readAudio(work / "wet.wav");
  // The tail is the number of frames written past the input's end. It must be positive and shorter
  // than the 30-second limit.
  const int64_t tail = output.frames() - input.frames();
  CHECK(tail > 0);
  CHECK(tail < static_cast<int64_t>(30 * rate));
  CHECK(std::to_string(tail) == jsonValue(work, work / "wet.json", "d['tailFrames']"));
  // Sound past the input's end, and the last 100 ms below -90 dBFS.
  const float threshold = 3.1622776e-5f;
  float afterInput = 0.0f, lastTenth = 0.0f;
  for (const auto &channel : output.channels) {
    for (int64_t i = input.frames(); i < output.frames(); ++i) {
      afterInput = std::max(afterInput, std::fabs(channel[i]));
      // The last 0.1 × 48000 = 4800 frames of each channel.
      if (i >= output.frames() - static_cast<int64_t>(0.1 * rate)) {
        lastTenth = std::max(lastTenth, std::fabs(channel[i]));
      }
    }
  }
  CHECK(afterInput > 1e-3f);
  CHECK(lastTenth < threshold);

  const Run fixed = work.tool(
      {"render", reverb, work / "in.wav", "-o", work / "fixed.wav", "--tail", "1.5"}, "", true);
  REQUIRE_MESSAGE(fixed.status == 0, describe(fixed));
  // A fixed tail of 1.5 s at 48000 Hz adds exactly 72000 frames.
  CHECK(readAudio(work / "fixed.wav").frames() == input.frames() + 72000);
  CHECK(fixed.out.find("tail: 1.500 s") != std::string::npos);
  // A --tail value that is neither auto nor a number is a usage error.
  CHECK(work.tool({"render", reverb, work / "in.wav", "-o", work / "x.wav", "--tail", "long"})
            .status == 2);

  // An output that never falls silent (the probe adds its offset to
  // silence too): the automatic tail stops at 30 seconds.
  const Run endless =
      work.tool({"render", PROBE_LIBRARY, work / "in.wav", "-o", work / "endless.wav", "--set",
                 "offset=raw:0.25", "--tail", "auto"});
  // The limit is 30 × 48000 = 1,440,000 frames past the input's end.
  REQUIRE_MESSAGE(endless.status == 0, describe(endless));
  CHECK(readAudio(work / "endless.wav").frames() ==
        input.frames() + static_cast<int64_t>(30 * rate));
}

TEST_CASE("latency on Debian limiters: reported, and an impulse comes out where it went in") {
  struct Limiter {
    const char *library;
  };
  const Limiter limiters[] = {{"/usr/lib/vst/lsp-plugins/limiter-stereo.so"},
                              {"/usr/lib/vst/ZaMaximX2-vst.so"}};
  Work work("latency");
  const double rate = 48000.0;
  const int64_t at = 10000;
  AudioData input = tone(2, 48000, rate, 0.0);
  // An impulse at frame 10000, so a delay shows as a shift of the loudest frame.
  input.channels[0][at] = input.channels[1][at] = 0.5f;
  writeAudio(work / "in.wav", input);
  int tested = 0;
  // Each limiter is optional. A missing one is skipped and not counted in tested.
  for (const auto &limiter : limiters) {
    const std::string library = limiter.library;
    CAPTURE(library);
    if (!fs::exists(limiter.library)) {
      MESSAGE("skipped: " << limiter.library << " is not installed");
      continue;
    }
    ++tested;
    // With compensation off, the output keeps the plug-in's delay. The JSON reports the latency,
    // and the impulse must come out at 10000 + latency, within 2 frames.
    const Run raw = work.tool({"render", limiter.library, work / "in.wav", "-o", work / "raw.wav",
                               "--no-latency-compensation", "--json"},
                              "", true);
    REQUIRE_MESSAGE(raw.status == 0, describe(raw));
    std::ofstream(work / "raw.json") << raw.out;
    const int latency = std::stoi(jsonValue(work, work / "raw.json", "d['latency']"));
    CHECK(latency > 0);
    const AudioData late = readAudio(work / "raw.wav");
    CHECK(std::llabs(loudestFrame(late.channels[0]) - (at + latency)) <= 2);

    // By default, the latency is removed: the length equals the input's and the impulse is back at
    // frame 10000, within 2 frames, on every channel.
    const Run run =
        work.tool({"render", limiter.library, work / "in.wav", "-o", work / "out.wav"}, "", true);
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    CHECK(run.out.find("latency: ") != std::string::npos);
    CHECK(run.out.find("compensated") != std::string::npos);
    const AudioData output = readAudio(work / "out.wav");
    CHECK(output.frames() == input.frames());
    for (const auto &channel : output.channels) {
      CHECK(std::llabs(loudestFrame(channel) - at) <= 2);
    }
  }
  // When neither limiter is installed, this reports 0 and nothing above was checked.
  MESSAGE(tested << " limiters tested");
}

TEST_CASE("every output type is written and read back; 16-bit in gives 16-bit out") {
  Work work("types");
  const AudioData input = tone(2, 48000, 48000.0, 0.5);
  // The same tone in three formats: 16-bit WAV, 24-bit FLAC and float WAV, to check how the sample
  // format carries over.
  writeAudio(work / "in16.wav", input, SampleFormat::Pcm16);
  writeAudio(work / "in24.flac", input, SampleFormat::Pcm24);
  writeAudio(work / "float.wav", input, SampleFormat::Float32);
  struct Case {
    const char *file;
    const char *format; // --format, or null: from the extension
    bool lossy;
    SampleFormat expected; // for the 16-bit input
  };
  // Each lossless type keeps the 16-bit input's format. Lossy types report SampleFormat::Other.
  // The .audio name is unknown, so --format flac gives its type.
  const Case cases[] = {
      {"out.wav", nullptr, false, SampleFormat::Pcm16},
      {"out.flac", nullptr, false, SampleFormat::Pcm16},
      {"out.aiff", nullptr, false, SampleFormat::Pcm16},
      {"out.caf", nullptr, false, SampleFormat::Pcm16},
      {"out.w64", nullptr, false, SampleFormat::Pcm16},
      {"out.rf64", nullptr, false, SampleFormat::Pcm16},
      {"out.au", nullptr, false, SampleFormat::Pcm16},
      {"out.ogg", nullptr, true, SampleFormat::Other},
      {"out.opus", nullptr, true, SampleFormat::Other},
      {"out.mp3", nullptr, true, SampleFormat::Other},
      {"out.audio", "flac", false, SampleFormat::Pcm16},
  };
  for (const auto &c : cases) {
    const std::string file = c.file;
    CAPTURE(file);
    std::vector<std::string> args = {"render", "QERN", work / "in16.wav", "-o", work / c.file};
    if (c.format != nullptr) {
      args.insert(args.end(), {"--format", c.format});
    }
    const Run run = work.tool(args);
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    const plughost::AudioStreamInfo info = fileInfo(work / c.file);
    CHECK(info.channels == 2);
    CHECK(info.sampleRate == 48000.0);
    CHECK(info.sampleFormat == c.expected);
    const AudioData output = readAudio(work / c.file);
    // Lossy output: a length within 4096 frames of the input, and a left-channel peak, measured at
    // least 4096 frames from each end, within 10% of 0.5.
    if (c.lossy) {
      // Encoders pad; the sound is there at about its level (away from
      // the ends, where a codec rings at the cut).
      REQUIRE(std::llabs(output.frames() - input.frames()) <= 4096);
      float peak = 0.0f;
      for (int64_t i = 4096; i < output.frames() - 4096; ++i) {
        peak = std::max(peak, std::fabs(output.channels[0][i]));
      }
      CHECK(peak == doctest::Approx(0.5).epsilon(0.1));
    } else {
      REQUIRE(output.frames() == input.frames());
      // Lossless output: every 97th frame of the right channel must match the input within one
      // 16-bit step, 1/32768.
      for (int64_t i = 0; i < input.frames(); i += 97) {
        CHECK(std::fabs(output.channels[1][i] - input.channels[1][i]) <= 1.0f / 32768.0f);
      }
    }
  }
  // The input's format carries over; a type that cannot hold it takes its best.
  REQUIRE(work.tool({"render", "QERN", work / "in24.flac", "-o", work / "o24.wav"}).status == 0);
  // A 24-bit input gives a 24-bit WAV. A float input gives FLAC at 24 bits, its best integer
  // format, and gives a WAV in float.
  CHECK(fileInfo(work / "o24.wav").sampleFormat == SampleFormat::Pcm24);
  REQUIRE(work.tool({"render", "QERN", work / "float.wav", "-o", work / "of.flac"}).status == 0);
  CHECK(fileInfo(work / "of.flac").sampleFormat == SampleFormat::Pcm24);
  REQUIRE(work.tool({"render", "QERN", work / "float.wav", "-o", work / "of.wav"}).status == 0);
  CHECK(fileInfo(work / "of.wav").sampleFormat == SampleFormat::Float32);
  // --sample-format overrides the input's format.
  REQUIRE(work.tool({"render", "QERN", work / "in16.wav", "-o", work / "f.wav", "--sample-format",
                     "float"})
              .status == 0);
  CHECK(fileInfo(work / "f.wav").sampleFormat == SampleFormat::Float32);

  const Run badFormat =
      work.tool({"render", "QERN", work / "in16.wav", "-o", work / "x.wav", "--format", "xyz"});
  // An unknown --format is a usage error (status 2). Integer PCM asked of a lossy type fails at
  // run time (status 1).
  CHECK(badFormat.status == 2);
  const Run lossyPcm = work.tool(
      {"render", "QERN", work / "in16.wav", "-o", work / "x.ogg", "--sample-format", "pcm16"});
  CHECK(lossyPcm.status == 1);
  CHECK(lossyPcm.err.find("no choice of sample format") != std::string::npos);
}

TEST_CASE("--rate converts an audio input; Opus at 44.1 kHz is converted to 48 kHz") {
  Work work("rates");
  writeAudio(work / "in.wav", tone(2, 44100, 44100.0, 0.5)); // 220 Hz left, 440 Hz right
  // Sign changes of the left channel over the middle second's half: a tone
  // relabelled instead of converted would change its pitch.
  const auto crossings = [](const AudioData &audio) {
    const auto &left = audio.channels[0];
    // The middle half of the frames is half a second at any rate. A correctly converted 220 Hz
    // left channel changes sign twice per cycle, so about 220 times.
    const std::size_t from = left.size() / 4, to = 3 * left.size() / 4;
    int n = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
      n += (left[i - 1] < 0.0f) != (left[i] < 0.0f) ? 1 : 0;
    }
    return n;
  };
  struct Case {
    const char *output;
    std::vector<std::string> options;
    double rate;
  };
  // voice.opus has no --rate, yet it must come out at 48000 Hz.
  const Case cases[] = {
      {"up.wav", {"--rate", "48000"}, 48000.0},
      {"down.flac", {"--rate", "22050"}, 22050.0},
      {"same.wav", {"--rate", "44100"}, 44100.0},
      {"voice.opus", {}, 48000.0},
  };
  for (const auto &c : cases) {
    CAPTURE(c.output);
    std::vector<std::string> args = {"render", "TRIM",          work / "in.wav",
                                     "-o",     work / c.output, "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Run run = work.tool(args);
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    std::ofstream(work / "r.json") << run.out;
    // An unchanged rate prints "44100.0 None". A converted one prints the new rate and the old
    // one, for example "48000.0 44100.0".
    CHECK(jsonValue(work, work / "r.json", "d['sampleRate'], d['resampledFrom']") ==
          (c.rate == 44100.0 ? "44100.0 None"
                             : std::to_string(static_cast<int>(c.rate)) + ".0 44100.0"));
    const AudioData out = readAudio(work / c.output);
    CHECK(out.sampleRate == c.rate);
    const bool lossy = std::string(c.output).find(".opus") != std::string::npos;
    // One second of input must give about one second at the new rate: within 1 frame for lossless
    // types, within 4096 frames for Opus.
    CHECK(std::llabs(out.frames() - static_cast<int64_t>(c.rate)) <= (lossy ? 4096 : 1));
    CHECK(std::abs(crossings(out) - 220) <= 2); // 220 Hz over half a second
  }
  const Run summary =
      work.tool({"render", "TRIM", work / "in.wav", "-o", work / "s.wav", "--rate", "96000"});
  // The text summary states the conversion and the library that did it.
  CHECK(summary.out.find("resampled from 44100 Hz to 96000 Hz (libsoxr)") != std::string::npos);
}

TEST_CASE("pipes: - reads standard input, -o - writes standard output, sox reads both ends") {
  Work work("pipes");
  writeAudio(work / "in.wav", tone(2, 20000), SampleFormat::Pcm16);
  // The direct render that the piped result must match sample for sample.
  REQUIRE(work.tool({"render", "TRIM", work / "in.wav", "-o", work / "direct.flac", "-q"}).status ==
          0);
  // The names reach the shell as arguments, never as part of its script.
  const auto pipeline = [&](const std::string &script, const std::string &out) {
    // Inside the script, $1 is the input, $2 the tool and $3 the output. Quoting them there keeps
    // spaces and shell characters in the paths harmless.
    return work.run("/bin/sh", {"-c", script, "sh", work / "in.wav", PLUGHOST_EXE, out});
  };
  const Run piped =
      pipeline("sox \"$1\" -t wav - | \"$2\" render TRIM - -o - --format flac -q | sox - \"$3\"",
               work / "piped.wav");
  REQUIRE_MESSAGE(piped.status == 0, describe(piped));
  CHECK(piped.err.find("sox") == std::string::npos); // neither sox warns nor fails
  const AudioData direct = readAudio(work / "direct.flac");
  const AudioData back = readAudio(work / "piped.wav");
  REQUIRE(back.frames() == direct.frames());
  CHECK(back.channels == direct.channels);
  // sox tells the type from its first read: the header never goes alone.
  for (int run = 0; run < 5; ++run) {
    const Run wav = pipeline("\"$2\" render TRIM \"$1\" -o - --format wav -q | sox - \"$3\"",
                             work / "wav-piped.wav");
    CHECK_MESSAGE(wav.status == 0, describe(wav));
  }
  // Ogg and Opus stream too; types that write their sizes last are refused.
  for (const char *type : {"ogg", "opus"}) {
    CAPTURE(type);
    const Run run = pipeline("\"$2\" render TRIM \"$1\" -o - --format " + std::string(type) +
                                 " -q | cat > \"$3\"",
                             work / (std::string("s.") + type));
    REQUIRE(run.status == 0);
    CHECK(readAudio(work / (std::string("s.") + type)).frames() > 0);
  }
  // AIFF to a pipe is refused, with the reason on standard error.
  const Run aiff =
      pipeline("\"$2\" render TRIM \"$1\" -o - --format aiff -q | cat > /dev/null", "unused");
  CHECK(aiff.err.find("is a stream (a pipe or a device) and AIFF files") != std::string::npos);
  // Any spelling of standard output reaches it (the tool's own descriptor 1
  // carries what plug-ins print); two outputs there are refused.
  fs::create_symlink("/proc/self/fd/1", work.files / "fd1");
  // Two spellings of standard output: the link, and a path with a doubled slash and a leading
  // zero.
  for (const std::string &name : {work / "fd1", std::string("//proc/self/fd/01")}) {
    CAPTURE(name);
    const Run spelled =
        pipeline("\"$2\" render TRIM \"$1\" -o \"$3\" --format wav -q | wc -c", name);
    REQUIRE_MESSAGE(spelled.status == 0, describe(spelled));
    // The data alone is 20000 frames × 2 channels × 2 bytes = 80000 bytes, with the header on top.
    CHECK(std::stol(spelled.out) > 20000 * 2 * 2);
  }
  // -o - and a --csv path that leads to standard output are both that stream. The run is refused,
  // and wc counts nothing.
  const Run twice =
      pipeline("\"$2\" render TRIM \"$1\" -o - --format wav --csv \"$3\" -q | wc -c", work / "fd1");
  CHECK(twice.out.rfind("0", 0) == 0);
  CHECK(twice.err.find("one stream") != std::string::npos);
  // Standard output has no extension to give the type, so --format is required.
  const Run noType = work.tool({"render", "TRIM", work / "in.wav", "-o", "-"});
  CHECK(noType.status == 2);
  CHECK(noType.err.find("give its type with --format") != std::string::npos);

  // A float WAV that sox reads without a word (no "missing extended part of
  // fmt chunk"), for two channels and for eight.
  REQUIRE(work.tool({"render", "TRIM", work / "in.wav", "-o", work / "f2.wav", "--sample-format",
                     "float", "-q"})
              .status == 0);
  REQUIRE(work.tool({"render", "GAIN", work / "in.wav", "-o", work / "f8.wav", "--sample-format",
                     "float", "-q"})
              .status == 0);
  // sox must read both float files without printing a warning.
  for (const char *name : {"f2.wav", "f8.wav"}) {
    CAPTURE(name);
    const Run sox = work.run("/usr/bin/sox", {work / name, "-n", "stat"});
    CHECK(sox.status == 0);
    CHECK_MESSAGE(sox.err.find("WARN") == std::string::npos, sox.err);
  }
}

TEST_CASE("--quality sets the lossy encoders: a higher quality makes a larger file") {
  Work work("quality");
  AudioData noise = tone(2, 88200);
  // A linear congruential generator with a fixed seed, so the input is the same on every run. seed
  // >> 8 keeps 24 bits, and dividing by 2^24 gives [0, 1). After subtracting 0.5 and scaling by
  // 0.2, the noise lies in ±0.1.
  uint32_t seed = 1;
  for (auto &channel : noise.channels) {
    for (auto &sample : channel) { // a tone with noise: something for the encoders to spend bits on
      seed = seed * 1664525u + 1013904223u;
      sample += 0.2f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    }
  }
  writeAudio(work / "in.wav", noise);
  for (const char *type : {"ogg", "opus", "mp3"}) {
    CAPTURE(type);
    std::vector<std::uintmax_t> sizes;
    for (const char *quality : {"0", "5", "10"}) {
      const std::string out = work / (std::string("q") + quality + "." + type);
      const Run run =
          work.tool({"render", "TRIM", work / "in.wav", "-o", out, "--quality", quality, "-q"});
      REQUIRE_MESSAGE(run.status == 0, describe(run));
      sizes.push_back(fs::file_size(out));
      CHECK(readAudio(out).frames() > 0);
    }
    // The file size must grow strictly from quality 0 to 5 to 10, for each encoder.
    CHECK(sizes[0] < sizes[1]);
    CHECK(sizes[1] < sizes[2]);
  }
  // --quality with a lossless type is a usage error, and so is 11, outside the range 0 to 10.
  const Run lossless =
      work.tool({"render", "TRIM", work / "in.wav", "-o", work / "x.flac", "--quality", "5"});
  CHECK(lossless.status == 2);
  CHECK(lossless.err.find("--quality sets a lossy encoder") != std::string::npos);
  CHECK(work.tool({"render", "TRIM", work / "in.wav", "-o", work / "x.ogg", "--quality", "11"})
            .status == 2);
}

TEST_CASE("samples clipped when writing an integer format are counted, with the peak") {
  Work work("clipping");
  AudioData input = tone(2, 10000, 44100.0, 0.5);
  int expected = 0;
  // Every 10th frame of the left channel is set to 1.5, out of 10000 frames, so 1000 samples must
  // clip in 16-bit output.
  for (int64_t i = 0; i < 10000; i += 10) {
    input.channels[0][i] = 1.5f;
    ++expected;
  }
  writeAudio(work / "in.wav", input);
  const Run run = work.tool(
      {"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--sample-format", "pcm16"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  CHECK_MESSAGE(run.out.find("warning: output 1: " + std::to_string(expected) +
                             " samples clipped") != std::string::npos,
                run.out);
  // 20 × log10(1.5) ≈ 3.52, printed as +3.5 dBFS.
  CHECK(run.out.find("peak 1.500 (+3.5 dBFS)") != std::string::npos);
  // The right channel peaks at 0.5, so it gets no clipping line.
  CHECK(run.out.find("output 2:") == std::string::npos);

  const Run json = work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav",
                              "--sample-format", "pcm16", "--json"});
  REQUIRE(json.status == 0);
  std::ofstream(work / "out.json") << json.out;
  // The JSON gives the same counts: 1000 clipped on output 1, 0 on output 2, with a peak of 1.5.
  CHECK(jsonValue(work, work / "out.json",
                  "d['outputs'][0]['clipped'], d['outputs'][1]['clipped']"
                  ", d['outputs'][0]['peak']") == std::to_string(expected) + " 0 1.5");
  // A float file holds them: nothing clipped, but the peak past full scale
  // is said, as players and integer formats will clip it.
  const Run floats = work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav"});
  CHECK(floats.out.find("clipped") == std::string::npos);
  // The right channel's 0.5 is 20 × log10(0.5) ≈ -6.0 dBFS.
  CHECK(floats.out.find("peaks: 1 +3.5 dBFS, 2 -6.0 dBFS") != std::string::npos);
  CHECK(floats.out.find("warning: output 1 goes over full scale: peak 1.500 (+3.5 dBFS)") !=
        std::string::npos);
  CHECK(floats.out.find("output 2 goes over") == std::string::npos);
  // Frame 0 was one of the 1.5 samples, and the float file keeps it exactly.
  CHECK(readAudio(work / "out.wav").channels[0][0] == 1.5f);
  // The lossy output reports overFullScale per output instead of a clipping count.
  const Run lossy =
      work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.mp3", "--json"});
  REQUIRE(lossy.status == 0);
  std::ofstream(work / "lossy.json") << lossy.out;
  CHECK(jsonValue(work, work / "lossy.json",
                  "d['outputs'][0]['overFullScale'], d['outputs'][1]['overFullScale']") ==
        "True False");
}

TEST_CASE("channels: stereo into one input mixes down, --channels picks and maps") {
  Work work("channels");
  // Left and right cancel out in the mix.
  AudioData opposite = tone(1, 20000, 44100.0, 0.5);
  // The right channel is the left one negated, so any mixdown that sums them gives exactly zero.
  opposite.channels.push_back(opposite.channels[0]);
  for (float &x : opposite.channels[1]) {
    x = -x;
  }
  writeAudio(work / "opposite.wav", opposite);
  const auto loudest = [](const AudioData &audio) {
    float peak = 0.0f;
    for (const auto &channel : audio.channels) {
      for (float x : channel) {
        peak = std::max(peak, std::fabs(x));
      }
    }
    return peak;
  };
  const Run mixed = work.tool({"render", "GAIN", work / "opposite.wav", "-o", work / "mixed.wav"});
  REQUIRE_MESSAGE(mixed.status == 0, describe(mixed));
  CHECK(mixed.out.find("mixed down to one") != std::string::npos);
  // The mono mix must be exact silence, not merely quiet.
  CHECK(loudest(readAudio(work / "mixed.wav")) == 0.0f);
  const Run left = work.tool(
      {"render", "GAIN", work / "opposite.wav", "-o", work / "left.wav", "--channels", "1"});
  REQUIRE_MESSAGE(left.status == 0, describe(left));
  // Picking only the left channel avoids the cancellation.
  CHECK(loudest(readAudio(work / "left.wav")) > 0.1f);

  // The probe: output 1 = input 1 x Mix Level, output 2 = input 2 + Offset (0).
  AudioData three = tone(3, 3000, 44100.0, 0.5);
  writeAudio(work / "three.wav", three);
  writeAudio(work / "mono.wav", tone(1, 3000));
  struct Case {
    const char *what;
    std::string file;
    std::vector<std::string> options;
    int first, second; // file channel (1-based) expected on outputs 1 and 2, 0: silence
    const char *note;
  };
  // The note is a part of the text summary that explains the mapping. A null note skips that
  // check.
  const Case cases[] = {
      {"one to one", work / "three.wav", {"--channels", "1,2"}, 1, 2, "input 2 from channel 2"},
      {"swapped", work / "three.wav", {"--channels", "2,1"}, 2, 1, "input 1 from channel 2"},
      {"left into both", work / "three.wav", {"--channels", "1,1"}, 1, 1, "input 2 from channel 1"},
      {"silence by 0", work / "three.wav", {"--channels", "3,0"}, 3, 0, "input 2 from silence"},
      {"one named, the other silent",
       work / "three.wav",
       {"--channels", "3"},
       3,
       0,
       "input 2 gets silence"},
      {"default: extra channels left out",
       work / "three.wav",
       {},
       1,
       2,
       "channel 3 of the file is left out"},
      {"default: mono feeds both", work / "mono.wav", {}, 1, 1, nullptr},
  };
  for (const auto &c : cases) {
    const std::string what = c.what;
    CAPTURE(what);
    // The output samples are compared exactly with the input, so this setting must leave output 1
    // equal to its input channel.
    std::vector<std::string> args = {"render",           PROBE_LIBRARY, c.file,   "-o",
                                     work / "probe.wav", "--set",       "0=raw:1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Run run = work.tool(args);
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    if (c.note != nullptr) {
      CHECK_MESSAGE(run.out.find(c.note) != std::string::npos, run.out);
    }
    const AudioData in = readAudio(c.file);
    const AudioData out = readAudio(work / "probe.wav");
    for (int o = 0; o < 2; ++o) {
      const int source = o == 0 ? c.first : c.second;
      // Every 31st frame is compared exactly. Source 0 means the output must be 0.0.
      for (int64_t i = 0; i < in.frames(); i += 31) {
        CHECK(out.channels[o][i] == (source == 0 ? 0.0f : in.channels[source - 1][i]));
      }
    }
  }
  // A map longer than the plug-in's inputs, or naming a channel the file lacks, is refused at run
  // time. A non-numeric map is a usage error.
  const Run tooMany = work.tool(
      {"render", PROBE_LIBRARY, work / "mono.wav", "-o", work / "x.wav", "--channels", "1,1,1"});
  CHECK(tooMany.status == 1);
  CHECK(tooMany.err.find("takes 2 inputs") != std::string::npos);
  const Run missing = work.tool(
      {"render", PROBE_LIBRARY, work / "mono.wav", "-o", work / "x.wav", "--channels", "2"});
  CHECK(missing.status == 1);
  CHECK(missing.err.find("the file has no channel 2") != std::string::npos);
  CHECK(work.tool({"render", PROBE_LIBRARY, work / "mono.wav", "-o", work / "x.wav", "--channels",
                   "left"})
            .status == 2);
}

TEST_CASE("a batch with one broken input: the others rendered, a line each, exit 1") {
  Work work("batch");
  writeAudio(work / "a.wav", tone(2, 5000));
  writeAudio(work / "b.wav", tone(1, 7000));
  std::ofstream(work / "broken.wav") << "not audio at all\n";
  writeAudio(work / "c.wav", tone(2, 3000), SampleFormat::Pcm16);
  // The output folder does not exist yet: the batch makes it.
  const Run run = work.tool({"render", "QERN", work / "a.wav", work / "broken.wav", work / "b.wav",
                             work / "c.wav", "--out-dir", work / "out", "-j", "2"});
  CHECK(run.status == 1);
  const auto got = lines(run.out);
  // One line per input, then the summary line: five in all.
  REQUIRE_MESSAGE(got.size() == 5, run.out);
  int ok = 0, failed = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    ok += got[i].find("] ok ") != std::string::npos ? 1 : 0;
    if (got[i].find("FAILED") != std::string::npos) {
      ++failed;
      CHECK(got[i].find("broken.wav: ") != std::string::npos);
      CHECK(got[i].find("is not an audio file") != std::string::npos);
    }
  }
  CHECK(ok == 3);
  CHECK(failed == 1);
  CHECK(got[4].find("Rendered 3 of 4 files") != std::string::npos);
  // Each output keeps its input's length. c.wav stays 16-bit. broken.wav has no output.
  CHECK(readAudio(work / "out/a.wav").frames() == 5000);
  CHECK(readAudio(work / "out/b.wav").frames() == 7000);
  CHECK(fileInfo(work / "out/c.wav").sampleFormat == SampleFormat::Pcm16);
  CHECK_FALSE(fs::exists(work.files / "out/broken.wav"));
  // A file where the folder should be is refused.
  std::ofstream(work / "file") << "not a folder\n";
  // A file in the place of the output folder fails at run time.
  const Run notFolder =
      work.tool({"render", "QERN", work / "a.wav", "--out-dir", work / "file", "-q"});
  CHECK(notFolder.status == 1);
  CHECK(notFolder.err.find("is not a folder") != std::string::npos);

  // As JSON, with the type from --format; all good: exit 0.
  const Run json = work.tool({"render", "QERN", work / "a.wav", work / "b.wav", "--out-dir",
                              work / "out", "--format", "flac", "--json"});
  REQUIRE_MESSAGE(json.status == 0, describe(json));
  std::ofstream(work / "batch.json") << json.out;
  // With --format flac, each output is named .flac. The frame counts follow the input order.
  CHECK(jsonValue(work, work / "batch.json",
                  "d['rendered'], d['failed'], [f['frames'] for f in d['files']]") ==
        "2 0 [5000, 7000]");
  CHECK(fs::exists(work.files / "out/a.flac"));
  // A render that hangs is stopped, and leaves nothing behind; the others go on.
  AudioData slow = tone(2, 3000, 22050.0);
  writeAudio(work / "hangs.wav", slow);
  fs::create_directories(work.files / "probe");
  // This variable makes the probe hang on hangs.wav, the only 22050 Hz input here.
  work.environment.push_back("PROBE_HANG_AT_RATE=22050");
  // The limit leaves the good file room on a slow or loaded machine (a
  // sanitizer build under another job): only the hanging file reaches it.
  const Run hung = work.tool({"render", PROBE_LIBRARY, work / "hangs.wav", work / "a.wav",
                              "--out-dir", work / "probe", "--timeout", "5", "-j", "2"});
  CHECK(hung.status == 1);
  CHECK_MESSAGE(hung.out.find("hangs.wav: stopped after 5.0 seconds") != std::string::npos,
                hung.out);
  CHECK(fs::exists(work.files / "probe/a.wav"));
  // The stopped render left no partial file: only a.wav is in the folder.
  CHECK(toolrun::Work::listingOf(work.files / "probe") == std::set<std::string>{"a.wav"});
  // Clears the variable so no later run inherits the hang.
  work.environment.clear();
  // Several inputs need --out-dir; --out-dir takes no -o.
  CHECK(
      work.tool({"render", "QERN", work / "a.wav", work / "b.wav", "-o", work / "x.wav"}).status ==
      2);
}

TEST_CASE("render --json: one object that a JSON parser reads, with what the render did") {
  Work work("render-json");
  writeAudio(work / "in.wav", tone(2, 12345), SampleFormat::Pcm16);
  const Run run = work.tool(
      {"render", "QERN", work / "in.wav", "-o", work / "out.flac", "--block", "1000", "--json"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  std::ofstream(work / "out.json") << run.out;
  // json.tool must accept the whole output as one JSON document.
  const Run tool = work.run(kPython, {"-m", "json.tool", work / "out.json"});
  CHECK_MESSAGE(tool.status == 0, describe(tool));
  // sys.argv[1] is out.json, so replacing .json with .flac gives the output's path. The 16-bit
  // input gives "FLAC, 16-bit".
  CHECK(jsonValue(work, work / "out.json",
                  "d['frames'], d['sampleRate'], d['blocks'], d['latency'], d['tailFrames'], "
                  "d['eventsSent'] > 0, len(d['outputs']), d['outputType'], "
                  "d['output'] == sys.argv[1].replace('.json', '.flac'), d['seconds'] > 0") ==
        "12345 44100.0 13 0 0 True 2 FLAC, 16-bit True True");
}

TEST_CASE("memory stays the same whatever the file's length") {
  Work work("memory");
  for (const char *plugin : {"QERN", "GAIN"}) {
    CAPTURE(std::string(plugin));
    // GNU time prints the peak resident size in kilobytes (%M) as the last line of standard error.
    // The files are removed after each run.
    const auto peakKilobytes = [&work, plugin](double seconds) {
      const std::string in = work / ("in" + std::to_string(static_cast<int>(seconds)) + ".wav");
      writeAudio(in, tone(2, static_cast<int64_t>(seconds * 44100)), SampleFormat::Pcm16);
      const Run run = work.run("/usr/bin/time", {"-f", "%M", PLUGHOST_EXE, "render", "-q", plugin,
                                                 in, "-o", work / "out.wav"});
      REQUIRE_MESSAGE(run.status == 0, describe(run));
      fs::remove(in);
      fs::remove(work / "out.wav");
      return std::stol(lines(run.err).back());
    };
    const long shortFile = peakKilobytes(5);
    // 150 s × 44100 × 2 channels is 13,230,000 samples.
    const long longFile = peakKilobytes(150); // holding it would take over 100 MB more
    MESSAGE(std::string(plugin) << ": peak memory " << shortFile << " kB for 5 s, " << longFile
                                << " kB for 150 s");
    // The long file may use at most 16 × 1024 kB = 16 MB more than the short one.
    CHECK(longFile - shortFile < 16 * 1024);
  }
}

TEST_CASE("summary lines: the names a user sees; the moved-output line only where it means "
          "something") {
  Work work("summary");
  writeAudio(work / "in.wav", tone(1, 44100));
  // QERN answers an effect name and a product: both are shown.
  const Run info = work.tool({"info", "QERN", "--json"});
  REQUIRE_MESSAGE(info.status == 0, describe(info));
  writeAudio(work / "stereo.wav", tone(2, 4410));
  std::ofstream(work / "info.json") << info.out;
  // The effect name followed by the product in parentheses. The render summary must show the
  // plug-in by that text.
  const std::string shown =
      jsonValue(work, work / "info.json", "d['effectName'] + ' (' + d['product'] + ')'");
  const Run qern = work.tool({"render", "QERN", work / "stereo.wav", "-o", work / "q.wav"});
  REQUIRE_MESSAGE(qern.status == 0, describe(qern));
  CHECK(qern.out.find(" through " + shown + ": ") != std::string::npos);

  // The probe has three outputs, the loudest always the third (the song
  // position, far from zero): nothing moves, nothing is said about it.
  const Run still = work.tool(
      {"render", PROBE_LIBRARY, work / "in.wav", "-o", work / "p.wav", "--start-beat", "-100"});
  REQUIRE_MESSAGE(still.status == 0, describe(still));
  CHECK(still.out.find("moved to another output") == std::string::npos);
  // GAIN routes a changing level to its eight outputs: the line counts the moves.
  AudioData ramp = tone(1, 44100);
  for (std::size_t i = 0; i < ramp.channels[0].size(); ++i) {
    ramp.channels[0][i] *= static_cast<float>(i) / 44100.0f;
  }
  writeAudio(work / "ramp.wav", ramp);
  const Run routed = work.tool({"render", "GAIN", work / "ramp.wav", "-o", work / "g.wav", "--set",
                                "0=raw:1", "--set", "1=raw:0.6"});
  REQUIRE_MESSAGE(routed.status == 0, describe(routed));
  CHECK(routed.out.find("the signal moved to another output") != std::string::npos);
  // When moves happen, the count is never zero. A zero count means the line is left out.
  CHECK(routed.out.find("moved to another output 0 times") == std::string::npos);
}
