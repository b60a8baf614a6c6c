#include "render/RenderPlan.h"

#include "plot/Plot.h"
#include "render/RenderRequest.h"

#include <cmath>
#include <cstdio>

namespace plughost {

namespace {

// What can be checked before any file is opened: the options, the tail, the
// output's type, the plotter.
bool checkRequest(const RenderOptions &options, RenderPlan &plan, std::string &error) {
  if (!checkOptions(options, error) || !checkHasSource(options, error)) {
    return false;
  }
  if (!options.tail.empty()) {
    parseTail(options.tail, plan.tail, error);
  }
  // The output type, before the input is opened; its sample format once the
  // input's is known.
  if (!chooseOutputFormat(options.output, options.format, options.sampleFormat,
                          SampleFormat::Float32, plan.format, error)) {
    return false;
  }
  if (!options.plot.empty()) {
    plan.plotter = findPlotter(error);
    if (plan.plotter.empty()) {
      return false;
    }
  }
  return true;
}

// The input opened, or the rate alone without one; the output's sample
// format from the input's.
bool openSource(const RenderOptions &options, AudioReader &reader, RenderPlan &plan,
                std::string &error) {
  plan.withInput = !options.input.empty();
  AudioStreamInfo &input = plan.input;
  if (plan.withInput) {
    if (!reader.open(options.input, error)) {
      return false;
    }
    input = reader.info();
    if (input.frames <= 0 && options.length == 0.0 && options.input != "-") {
      error = "'" + options.input + "' holds no audio frames";
      return false;
    }
  } else {
    input.sampleRate = options.rate;
    input.sampleFormat = SampleFormat::Float32;
  }
  if (!chooseOutputFormat(options.output, options.format, options.sampleFormat, input.sampleFormat,
                          plan.format, error)) {
    return false;
  }
  plan.format.quality = options.quality;
  return true;
}

// The rate the plug-in runs at and the output has: --rate converts an audio
// input; Opus holds 8, 12, 16, 24 and 48 kHz only, and any other rate is
// converted to 48 kHz rather than refused.
bool chooseRate(const RenderOptions &options, AudioReader &reader, RenderPlan &plan,
                RenderResult &result, std::string &error) {
  AudioStreamInfo &input = plan.input;
  double rate = input.sampleRate;
  if (plan.withInput && options.rateGiven) {
    rate = options.rate;
  }
  const double asked = rate;
  if (plan.format.typeName == "Opus" && rate != 8000.0 && rate != 12000.0 && rate != 16000.0 &&
      rate != 24000.0 && rate != 48000.0) {
    rate = 48000.0;
  }
  if (rate != asked && rate == input.sampleRate) {
    char note[160];
    std::snprintf(note, sizeof note,
                  "rendered at %g Hz, not %g Hz: Opus holds 8, 12, 16, 24 or 48 kHz", rate, asked);
    result.rateNote = note;
  }
  if (rate == input.sampleRate) {
    return true;
  }
  char note[200];
  if (plan.withInput) {
    std::snprintf(note, sizeof note, "resampled from %g Hz to %g Hz (libsoxr)%s", input.sampleRate,
                  rate, rate != asked ? ": Opus holds 8, 12, 16, 24 or 48 kHz" : "");
    if (!reader.convertRate(rate, error)) {
      error = "'" + options.input + "' at " + std::to_string(std::lround(input.sampleRate)) +
              " Hz: " + error;
      return false;
    }
    result.resampledFrom = input.sampleRate;
    input.sampleRate = reader.info().sampleRate;
    input.frames = reader.info().frames;
  } else {
    std::snprintf(note, sizeof note, "rendered at %g Hz, not %g Hz: Opus holds 48 kHz", rate,
                  input.sampleRate);
    input.sampleRate = rate;
  }
  result.rateNote = note;
  return true;
}

// The MIDI file's events at the frames where they fall.
bool readMidiIn(const RenderOptions &options, RenderPlan &plan, std::string &error) {
  if (options.midiIn.empty()) {
    return true;
  }
  MidiSong song;
  if (!readMidiFile(options.midiIn, song, error)) {
    error = "--midi-in: " + error;
    return false;
  }
  plan.incoming =
      midiEventsAtFrames(song, plan.input.sampleRate, options.midiFileTempo ? 0.0 : options.tempo);
  return true;
}

// How long: --length, else the input, else the MIDI file's last event and
// then until the sound dies away (unless --tail says otherwise).
bool chooseLength(const RenderOptions &options, RenderPlan &plan, std::string &error) {
  const double rate = plan.input.sampleRate;
  if (options.length > 0.0) {
    plan.length = static_cast<int64_t>(std::llround(options.length * rate));
  } else if (!plan.withInput) {
    plan.length = plan.incoming.empty() ? 0 : plan.incoming.back().frame + 1;
    // The MIDI file's length is held to the limit of --length.
    if (static_cast<double>(plan.length) > kMaxLengthSeconds * rate) {
      error = "--midi-in: '" + options.midiIn + "' lasts " +
              std::to_string(std::llround(static_cast<double>(plan.length) / rate)) +
              " s to its last event, beyond the " +
              std::to_string(static_cast<int>(kMaxLengthSeconds)) +
              " s a render may last: give --length to render its start";
      return false;
    }
    if (options.tail.empty()) {
      plan.tail.automatic = true;
      plan.tail.seconds = kMaxTailSeconds;
    }
  }
  if (plan.length == 0) {
    error = "nothing to render: " +
            (options.midiIn.empty() ? std::string("--length is 0")
                                    : "'" + options.midiIn + "' holds no notes or other events");
    return false;
  }
  return true;
}

} // namespace

bool planRender(const RenderOptions &options, AudioReader &reader, RenderPlan &plan,
                RenderResult &result, std::string &error) {
  if (!checkRequest(options, plan, error) || !openSource(options, reader, plan, error) ||
      !chooseRate(options, reader, plan, result, error) || !readMidiIn(options, plan, error) ||
      !chooseLength(options, plan, error)) {
    return false;
  }
  result.sampleRate = plan.input.sampleRate;
  result.outputType =
      plan.format.typeName + (plan.format.sampleFormat == SampleFormat::Other
                                  ? std::string()
                                  : std::string(", ") + sampleFormatName(plan.format.sampleFormat));
  result.integerOutput = isIntegerFormat(plan.format.sampleFormat);
  return true;
}

} // namespace plughost
