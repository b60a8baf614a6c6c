#include "render/Render.h"

#include "render/BlockPlayer.h"
#include "files/FileNames.h"
#include "files/Json.h"
#include "plugin/LoadedPlugin.h"
#include "midi/MidiFileReader.h"
#include "midi/MidiFileWriter.h"
#include "files/OutputFiles.h"
#include "render/OutputSink.h"
#include "plugin/ParamText.h"
#include "plot/Plot.h"
#include "render/Progress.h"
#include "render/RenderRequest.h"
#include "render/RenderSetup.h"
#include "render/Timeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#define PLUGHOST_FDOPEN _fdopen
#else
#define PLUGHOST_FDOPEN fdopen
#endif

namespace plughost {

namespace {

// The name a user knows the plug-in by: its effect name, with the product
// where that says something more ("Wendaro (QERN)").
std::string shownName(const RenderResult &result) {
  const std::string &product = result.productName;
  if (product.empty() || toLower(product) == toLower(result.effectName)) {
    return result.effectName;
  }
  return result.effectName + " (" + product + ")";
}

std::string fileNameOf(const std::string &path) {
  return std::filesystem::path(path).filename().string();
}

// The per-block timeline: into the --csv file and, for the picture, into a
// private copy that gnuplot's data is made from.
struct TimelineFiles {
  std::FILE *files[2] = {nullptr, nullptr};
  bool failed = false;

  bool active() const { return files[0] != nullptr || files[1] != nullptr; }
  void write(const std::string &text) {
    for (std::FILE *file : files) {
      if (file != nullptr && std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        failed = true;
      }
    }
  }
  bool close() {
    for (std::FILE *&file : files) {
      if (file != nullptr) {
        failed = std::fclose(file) != 0 || failed;
        file = nullptr;
      }
    }
    return !failed;
  }
  ~TimelineFiles() { close(); }
};

// The files of one render, every one opened before any work is done, so
// that a name clash, a missing folder or a file that cannot be created
// stops it before it starts.
struct RenderFiles {
  OutputFiles files;
  std::vector<int> audio; // numbers in `files`
  std::vector<std::string> audioFinals;
  int midi = -1, csv = -1, plot = -1;
  TemporaryFolder scratch; // the timeline that the picture is drawn from
  std::string plotTimeline;

  bool plan(const RenderOptions &options, const RenderResult &result, std::string &error) {
    const std::vector<std::string> all = plannedOutputs(options, result.outputs);
    if (!protectFiles({options.input, options.midiIn}, all, options.noClobber, error)) {
      return false;
    }
    const std::size_t audioCount = options.split ? static_cast<std::size_t>(result.outputs) : 1;
    for (std::size_t i = 0; i < audioCount; ++i) {
      const int index = files.open(all[i], options.noClobber, error);
      if (index < 0) {
        return false;
      }
      audio.push_back(index);
      audioFinals.push_back(all[i]);
    }
    for (auto [name, index] : {std::pair{&options.midi, &midi}, std::pair{&options.csv, &csv},
                               std::pair{&options.plot, &plot}}) {
      if (!name->empty() && (*index = files.open(*name, options.noClobber, error)) < 0) {
        return false;
      }
    }
    if (!options.plot.empty()) {
      if (!scratch.create(error)) {
        return false;
      }
      plotTimeline = scratch.file("timeline.csv");
    }
    return true;
  }

  bool openTimeline(TimelineFiles &timeline, const RenderOptions &options, std::string &error) {
    if (csv >= 0) {
      const int fd = files.descriptor(csv);
      timeline.files[0] = fd >= 0 ? PLUGHOST_FDOPEN(fd, "wb") : nullptr;
      if (timeline.files[0] == nullptr) {
        error = "cannot write '" + options.csv + "': " + std::strerror(errno);
        if (fd >= 0) {
          closeDescriptor(fd);
        }
        return false;
      }
    }
    if (!plotTimeline.empty()) {
      timeline.files[1] = std::fopen(plotTimeline.c_str(), "wb");
      if (timeline.files[1] == nullptr) {
        error = "cannot write the plot's data in '" + scratch.path() + "'";
        return false;
      }
    }
    return true;
  }
};

// The last stage: the MIDI file and the picture written (the timeline was
// written as the blocks played), every file renamed into place.
bool finish(const RenderOptions &options, RenderResult &result, RenderFiles &out,
            const BlockPlayer &player, bool sendsMidi, const std::string &plotter,
            std::string &error) {
  if (!options.midi.empty()) {
    MidiFileSettings settings;
    settings.sampleRate = result.sampleRate;
    settings.tempo = options.tempo;
    settings.trackName = result.effectName;
    const auto bytes = buildMidiFile(player.midi, settings, &result.skippedMidi);
    if (!writeOutput(out.files, out.midi, options.midi, bytes.data(), bytes.size(), error)) {
      return false;
    }
  }
  if (!options.plot.empty()) {
    // gnuplot reads a copy reduced to a point per pixel or so: a long file
    // is drawn as its envelope, not as a solid block of lines.
    std::ifstream in(out.plotTimeline, std::ios::binary);
    const std::string csv = reduceTimeline(in, result.blocks);
    PlotRequest request;
    request.outputs = result.outputs;
    // The whole output, tail included.
    request.seconds =
        static_cast<double>(std::max(result.frames + result.tailFrames, result.framesWritten)) /
        result.sampleRate;
    request.hasInput = !options.input.empty();
    request.peak = 0.0;
    request.decibels = !options.plotLinear;
    for (const auto &level : result.levels) {
      request.clipped = request.clipped || level.peak > 1.0f || level.clipped > 0;
      request.peak = std::max(request.peak, static_cast<double>(level.peak));
    }
    for (const auto &setting : result.settings) {
      if (!setting.points.empty()) {
        request.automated.emplace_back(setting.index, setting.name);
      }
    }
    request.sampleRate = result.sampleRate;
    request.kind = sendsMidi            ? PlotKind::Controller
                   : result.outputs > 2 ? PlotKind::Routing
                                        : PlotKind::Levels;
    char tempo[32];
    std::snprintf(tempo, sizeof tempo, "%g BPM", options.tempo);
    request.beats = options.tempoGiven;
    request.tempo = options.tempo;
    request.startBeat = options.startBeat;
    request.title = shownName(result) + " - " +
                    fileNameOf(options.input.empty() ? options.midiIn : options.input) +
                    (options.tempoGiven ? " at " + std::string(tempo) : std::string());
    if (result.controllers.size() == 1) {
      request.controlLabel = "control change " + std::to_string(result.controllers[0]) + " value";
    } else {
      request.controlLabel =
          result.controllers.empty() ? "control-change value (none sent)" : "control-change value";
    }
    if (!drawPlot(plotter, request, csv, out.files.descriptor(out.plot), options.plot, error)) {
      return false;
    }
  }
  if (!out.files.commit(error)) {
    return false;
  }
  result.files = out.files.finalPaths();
  return true;
}

// The play stage: the file read in chunks of several blocks (a few large
// reads), each block played and written at once; silence past the input's
// end (or without one) up to `length` frames (< 0: the input's end); then the
// frames the plug-in's delay held back, then the tail.
bool play(const RenderOptions &options, const TailRequest &tail, AudioReader *reader,
          const AudioStreamInfo &input, int64_t length, BlockPlayer &player, OutputSink &sink,
          TimelineFiles &timeline, RenderResult &result, std::string &error) {
  // A delay beyond ten seconds is reported but not made up for.
  const int64_t maxDelay = static_cast<int64_t>(input.sampleRate * 10.0);
  result.latency = result.latencyAtResume = player.start(input.sampleRate);
  result.latencyCompensated = options.latencyCompensation;
  if (options.latencyCompensation && result.latency <= maxDelay) {
    sink.setSkip(result.latency);
  }
  const int64_t chunk = options.block * ((16384 + options.block - 1) / options.block);
  std::vector<float> fileChunk(static_cast<std::size_t>(chunk) *
                               static_cast<std::size_t>(std::max(1, input.channels)));
  Progress progress(length >= 0 ? length : input.frames, options.progress);
  int64_t position = 0; // frames played
  const auto playBlock = [&](const float *file, int32_t n) {
    BlockRecord block;
    if (!player.play(file, n, position, block, error)) {
      return false;
    }
    int32_t delay = 0;
    if (player.delayChanged(delay) && result.latencyChanges.size() < 1000) {
      result.latencyChanges.push_back(delay);
      result.latency = delay;
      if (options.latencyCompensation && delay <= maxDelay) {
        sink.setSkip(delay);
      }
    }
    if (timeline.active()) {
      timeline.write(timelineCsvRow(result.blocks - 1, block));
    }
    position += n;
    return sink.write(player.outputs(), n, error);
  };
  bool inputLeft = reader != nullptr;
  for (;;) {
    const int64_t want = length >= 0 ? std::min(chunk, length - result.frames) : chunk;
    if (want <= 0) {
      break;
    }
    int64_t got = 0;
    if (inputLeft) {
      got = reader->read(fileChunk.data(), want, error);
      if (got < 0) {
        return false;
      }
      inputLeft = got > 0;
    }
    if (got == 0 && length < 0) {
      break;
    }
    const bool silence = got == 0;
    if (silence) {
      got = want;
    }
    for (int64_t start = 0; start < got; start += options.block) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(options.block, got - start));
      if (!playBlock(silence ? nullptr : fileChunk.data() + start * input.channels, n)) {
        return false;
      }
    }
    result.frames += got;
    progress.update(std::min(result.frames, length >= 0 ? length : input.frames));
  }
  if (result.frames == 0) {
    error = "'" + options.input + "' holds no audio frames";
    return false;
  }
  // The frames the delay held back, then the tail.
  while (sink.written() < result.frames) {
    const int64_t left = result.frames - sink.written() + sink.pendingSkip();
    if (!playBlock(nullptr, static_cast<int32_t>(std::min<int64_t>(options.block, left)))) {
      return false;
    }
  }
  TailWatch watch(tail.automatic, tail.seconds, input.sampleRate);
  for (int64_t n; (n = watch.nextFrames(options.block)) > 0;) {
    if (!playBlock(nullptr, static_cast<int32_t>(n))) {
      return false;
    }
    watch.observe(player.outputs(), result.outputs, static_cast<int32_t>(n));
  }
  result.tailFrames = watch.frames();
  return true;
}

} // namespace

bool renderFile(const RenderOptions &options, RenderResult &result, std::string &error) {
  const auto started = std::chrono::steady_clock::now();
  // Checking the request: everything that can be checked before any work.
  if (!checkRenderOptions(options, error) || !checkSource(options, error)) {
    return false;
  }
  TailRequest tail;
  if (!options.tail.empty()) {
    parseTail(options.tail, tail, error);
  }
  // The output type, before the input is opened; its sample format once the
  // input's is known.
  OutputFormat format;
  if (!chooseOutputFormat(options.output, options.format, options.sampleFormat,
                          SampleFormat::Float32, format, error)) {
    return false;
  }
  std::string plotter;
  if (!options.plot.empty()) {
    plotter = findPlotter(error);
    if (plotter.empty()) {
      return false;
    }
  }
  const bool withInput = !options.input.empty();
  AudioReader reader;
  AudioStreamInfo input;
  if (withInput) {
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
                          format, error)) {
    return false;
  }
  format.quality = options.quality;
  // The rate the plug-in runs at and the output has: --rate converts an audio
  // input; Opus holds 8, 12, 16, 24 and 48 kHz only, and any other rate is
  // converted to 48 kHz rather than refused.
  double rate = input.sampleRate;
  if (withInput && options.rateGiven) {
    rate = options.rate;
  }
  const double asked = rate;
  if (format.typeName == "Opus" && rate != 8000.0 && rate != 12000.0 && rate != 16000.0 &&
      rate != 24000.0 && rate != 48000.0) {
    rate = 48000.0;
  }
  if (rate != asked && rate == input.sampleRate) {
    char note[160];
    std::snprintf(note, sizeof note,
                  "rendered at %g Hz, not %g Hz: Opus holds 8, 12, 16, 24 or 48 kHz", rate, asked);
    result.rateNote = note;
  }
  if (rate != input.sampleRate) {
    char note[200];
    if (withInput) {
      std::snprintf(note, sizeof note, "resampled from %g Hz to %g Hz (libsoxr)%s",
                    input.sampleRate, rate,
                    rate != asked ? ": Opus holds 8, 12, 16, 24 or 48 kHz" : "");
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
  }
  // The MIDI file's events at the frames where they fall.
  std::vector<TimedMidiMessage> incoming;
  if (!options.midiIn.empty()) {
    MidiSong song;
    if (!readMidiFile(options.midiIn, song, error)) {
      error = "--midi-in: " + error;
      return false;
    }
    incoming =
        midiEventsAtFrames(song, input.sampleRate, options.midiFileTempo ? 0.0 : options.tempo);
  }
  // How long: --length, else the input, else the MIDI file's last event and
  // then until the sound dies away (unless --tail says otherwise).
  int64_t length = -1;
  if (options.length > 0.0) {
    length = static_cast<int64_t>(std::llround(options.length * input.sampleRate));
  } else if (!withInput) {
    length = incoming.empty() ? 0 : incoming.back().frame + 1;
    // The MIDI file's length is held to the limit of --length.
    if (static_cast<double>(length) > kMaxLengthSeconds * input.sampleRate) {
      error = "--midi-in: '" + options.midiIn + "' lasts " +
              std::to_string(std::llround(static_cast<double>(length) / input.sampleRate)) +
              " s to its last event, beyond the " +
              std::to_string(static_cast<int>(kMaxLengthSeconds)) +
              " s a render may last: give --length to render its start";
      return false;
    }
    if (options.tail.empty()) {
      tail.automatic = true;
      tail.seconds = kMaxTailSeconds;
    }
  }
  if (length == 0) {
    error = "nothing to render: " +
            (options.midiIn.empty() ? std::string("--length is 0")
                                    : "'" + options.midiIn + "' holds no notes or other events");
    return false;
  }
  result.sampleRate = input.sampleRate;
  result.outputType =
      format.typeName + (format.sampleFormat == SampleFormat::Other
                             ? std::string()
                             : std::string(", ") + sampleFormatName(format.sampleFormat));
  result.integerOutput = isIntegerFormat(format.sampleFormat);

  // Opening and setting up the plug-in.
  RenderSetup setup;
  if (!setUpPlugin(options, withInput ? input.channels : 0, setup, result, error)) {
    return false;
  }
  RenderFiles out;
  if (!out.plan(options, result, error)) {
    return false;
  }
  OutputSink sink;
  std::vector<int> descriptors;
  for (int index : out.audio) {
    descriptors.push_back(out.files.descriptor(index));
  }
  if (!sink.open(descriptors, out.audioFinals, format, result.outputs, input.sampleRate,
                 options.block, error)) {
    return false;
  }
  TimelineFiles timeline;
  if (!out.openTimeline(timeline, options, error)) {
    return false;
  }
  if (timeline.active()) {
    std::vector<int32_t> automated;
    for (const auto &setting : setup.automation) {
      automated.push_back(setting.index);
    }
    timeline.write(timelineCsvHeader(result.outputs, automated));
  }

  // Playing: each block read, processed and written before the next.
  host::PluginInstance &instance = *setup.plugin.instance;
  BlockPlayer player(instance, options, result, setup.channelMap, input.channels,
                     setup.overwriting);
  player.setIncoming(std::move(incoming));
  player.setAutomation(setup.automation);
  if (!play(options, tail, withInput ? &reader : nullptr, input, length, player, sink, timeline,
            result, error)) {
    return false;
  }
  const bool sendsMidi = player.stop();
  const std::string cut = textOverrunWarning(instance);
  if (!cut.empty()) {
    result.warnings.push_back(cut);
  }
  setup.plugin.close();
  result.framesWritten = sink.written();
  result.levels = sink.levels();
  if (!sink.close(error)) {
    return false;
  }
  result.rf64Files = sink.rf64Files();
  if (!timeline.close()) {
    error = "cannot write '" + (options.csv.empty() ? std::string("the timeline") : options.csv) +
            "': " + std::strerror(errno);
    return false;
  }

  // Finishing.
  if (!finish(options, result, out, player, sendsMidi, plotter, error)) {
    return false;
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return true;
}

std::string renderSummary(const RenderOptions &options, const RenderResult &result) {
  char line[512];
  std::string out;
  // Names go in whole, outside the fixed-size buffer.
  if (options.input.empty()) {
    std::snprintf(line, sizeof line, " (%.2f s, %g Hz, no audio input) through ",
                  static_cast<double>(result.frames) / result.sampleRate, result.sampleRate);
    out += "Rendered " + printable(options.midiIn.empty() ? "silence" : options.midiIn) + line +
           printable(shownName(result));
  } else {
    std::snprintf(line, sizeof line, " (%.2f s, %g Hz, %d %s) through ",
                  static_cast<double>(result.frames) / result.sampleRate, result.sampleRate,
                  result.inputChannels, result.inputChannels == 1 ? "channel" : "channels");
    out += "Rendered " + printable(options.input == "-" ? "standard input" : options.input) + line +
           printable(shownName(result));
  }
  std::snprintf(line, sizeof line, ": %s of up to %d frames, %s process\n",
                plural(result.blocks, "block", "blocks").c_str(), options.block,
                result.overwriting ? "overwriting" : "adding");
  out += line;
  if (!result.rateNote.empty()) {
    out += "  " + result.rateNote + "\n";
  }
  for (const auto &note : result.channelNotes) {
    out += "  " + printable(note) + "\n";
  }
  if (result.latency > 0 || !result.latencyChanges.empty()) {
    std::string changes;
    for (int32_t d : result.latencyChanges) {
      changes += (changes.empty() ? "" : ", ") + std::to_string(d);
    }
    std::snprintf(line, sizeof line, "  latency: %d samples reported after resume%s%s%s, %s\n",
                  static_cast<int>(result.latencyAtResume),
                  changes.empty() ? "" : " (while playing: ", changes.c_str(),
                  changes.empty() ? "" : ")",
                  result.latencyCompensated ? "compensated (the output starts that much later in "
                                              "the plug-in's stream)"
                                            : "not compensated");
    out += line;
  }
  // The tail, asked for or taken by itself (a render from MIDI alone plays
  // until the sound dies away), and whether the automatic one hit its limit.
  if (!options.tail.empty() || result.tailFrames > 0) {
    const double tailSeconds = static_cast<double>(result.tailFrames) / result.sampleRate;
    std::snprintf(line, sizeof line, "  tail: %.3f s (%lld frames) after the %s%s\n", tailSeconds,
                  static_cast<long long>(result.tailFrames),
                  !options.input.empty()                             ? "input"
                  : !options.midiIn.empty() && options.length == 0.0 ? "last event"
                                                                     : "given length",
                  tailSeconds >= kMaxTailSeconds - 1e-9
                      ? ", stopped at the 30 s limit before the sound died away"
                      : "");
    out += line;
  }
  // Settings as the plug-in displays them, the raw value beside.
  const auto shownValue = [](const std::string &display, const std::string &label, float raw) {
    char number[32];
    std::snprintf(number, sizeof number, "raw %g", static_cast<double>(raw));
    return display.empty() ? std::string(number)
                           : printable(readableDisplay(display, label)) + " (" + number + ")";
  };
  for (const auto &setting : result.settings) {
    if (!setting.points.empty()) {
      std::string points;
      for (std::size_t p = 0; p < setting.points.size(); ++p) {
        const auto &point = setting.points[p];
        const std::string display =
            p < setting.pointDisplays.size() ? setting.pointDisplays[p] : std::string();
        std::snprintf(line, sizeof line, " at %g s", point.seconds);
        points += (points.empty() ? "" : ", ") +
                  (display.empty() ? shownValue(display, setting.label, point.value)
                                   : printable(readableDisplay(display, setting.label))) +
                  line;
      }
      out += "  parameter " + std::to_string(setting.index) +
             (setting.name.empty() ? "" : " " + printable(setting.name)) +
             " automated (linear between blocks): " + points + "\n";
      continue;
    }
    out += "  parameter " + std::to_string(setting.index) +
           (setting.name.empty() ? "" : " " + printable(setting.name)) + " = " +
           shownValue(setting.display, setting.label, setting.value) + "\n";
  }
  if (!options.midiIn.empty()) {
    std::snprintf(line, sizeof line, "  events received: %lld from ",
                  static_cast<long long>(result.eventsIn));
    out += line + printable(options.midiIn) +
           (options.midiFileTempo ? " (at the file's own tempos)\n" : " (at --tempo)\n");
  }
  std::string controllers;
  for (int c : result.controllers) {
    controllers += (controllers.empty() ? "" : ", ") + std::to_string(c);
  }
  if (result.controlChanges > 0) {
    const std::string values = result.lowestValue == result.highestValue
                                   ? "value " + std::to_string(result.lowestValue)
                                   : "values " + std::to_string(result.lowestValue) + " to " +
                                         std::to_string(result.highestValue);
    std::snprintf(line, sizeof line, "  events sent: %lld (%s on %s %s, %s)\n",
                  static_cast<long long>(result.events),
                  plural(result.controlChanges, "control change", "control changes").c_str(),
                  result.controllers.size() == 1 ? "controller" : "controllers",
                  controllers.c_str(), values.c_str());
  } else {
    std::snprintf(line, sizeof line, "  events sent: %lld\n",
                  static_cast<long long>(result.events));
  }
  out += line;
  std::string used;
  for (std::size_t n = 0; n < result.blocksPerOutput.size(); ++n) {
    if (result.blocksPerOutput[n] > 0) {
      used += " " + std::to_string(n + 1) + " (" +
              plural(result.blocksPerOutput[n], "block", "blocks") + ")";
    }
  }
  std::snprintf(line, sizeof line, "  outputs carrying signal:%s\n",
                used.empty() ? " none" : used.c_str());
  out += line;
  // Each output's peak, as a level meter shows it.
  std::string peaks;
  for (std::size_t n = 0; n < result.levels.size(); ++n) {
    const double peak = result.levels[n].peak;
    if (peak > 0.0) {
      std::snprintf(line, sizeof line, "%s %zu %+.1f dBFS", peaks.empty() ? "" : ",", n + 1,
                    20.0 * std::log10(peak));
    } else {
      std::snprintf(line, sizeof line, "%s %zu silent", peaks.empty() ? "" : ",", n + 1);
    }
    peaks += line;
  }
  if (!peaks.empty()) {
    out += "  peaks:" + peaks + "\n";
  }
  if (result.outputs > 2 && result.outputMoves > 0) {
    std::snprintf(line, sizeof line, "  the signal moved to another output %lld times\n",
                  static_cast<long long>(result.outputMoves));
    out += line;
  }
  if (result.droppedEvents > 0) {
    std::snprintf(line, sizeof line,
                  "  warning: %lld requests or events came beyond what the host records in one "
                  "block and were not kept\n",
                  static_cast<long long>(result.droppedEvents));
    out += line;
  }
  if (result.midiNotKept > 0) {
    std::snprintf(line, sizeof line,
                  "  warning: %lld events were left out of the MIDI file (it keeps at most %d of "
                  "a block and %d in all)\n",
                  static_cast<long long>(result.midiNotKept),
                  static_cast<int>(BlockPlayer::kMidiPerBlock),
                  static_cast<int>(BlockPlayer::kMidiInAll));
    out += line;
  }
  for (const auto &warning : result.warnings) {
    out += "  warning: " + printable(warning) + "\n";
  }
  if (result.skippedMidi > 0) {
    std::snprintf(line, sizeof line,
                  "  %d events were not channel messages and were left out of "
                  "the MIDI file\n",
                  result.skippedMidi);
    out += line;
  }
  for (std::size_t n = 0; n < result.levels.size(); ++n) {
    const OutputLevel &level = result.levels[n];
    if (level.nonFinite > 0) {
      std::snprintf(line, sizeof line,
                    "  warning: output %d: %lld samples are not finite (not-a-number or "
                    "infinite); the levels are those of the finite samples\n",
                    static_cast<int>(n + 1), static_cast<long long>(level.nonFinite));
      out += line;
    }
    if (level.clipped == 0 && !result.integerOutput && level.peak > 1.0f) {
      // A float file keeps samples past full scale and a lossy one encodes
      // them; a player, or a conversion to an integer format, clips them.
      std::snprintf(line, sizeof line,
                    "  warning: output %d goes over full scale: peak %.3f (%+.1f dBFS); players "
                    "and integer formats will clip it\n",
                    static_cast<int>(n + 1), static_cast<double>(level.peak),
                    20.0 * std::log10(static_cast<double>(level.peak)));
      out += line;
    }
    if (level.clipped > 0) {
      std::snprintf(
          line, sizeof line,
          "  warning: output %d: %lld samples clipped (%.2f %%), peak %.3f (%+.1f dBFS)\n",
          static_cast<int>(n + 1), static_cast<long long>(level.clipped),
          100.0 * static_cast<double>(level.clipped) /
              static_cast<double>(std::max<int64_t>(1, result.framesWritten)),
          static_cast<double>(level.peak), 20.0 * std::log10(static_cast<double>(level.peak)));
      out += line;
    }
  }
  for (const auto &file : result.rf64Files) {
    out += "  " + printable(file) +
           ": more than 4 GiB, written as RF64 (a WAV file with 64-bit sizes)\n";
  }
  out += "Wrote";
  for (const auto &file : result.files) {
    out += " " + printable(file);
  }
  return out + " (" + result.outputType + ")\n";
}

std::string renderJson(const RenderOptions &options, const RenderResult &result) {
  nlohmann::ordered_json j;
  j["input"] = nullptr;
  if (!options.input.empty()) {
    j["input"] = jsonText(options.input);
  }
  if (!options.midiIn.empty()) {
    j["midiIn"] = jsonText(options.midiIn);
    j["eventsReceived"] = result.eventsIn;
  }
  j["plugin"] = jsonText(result.pluginFile);
  j["effectName"] = jsonText(result.effectName);
  j["product"] = jsonText(result.productName);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto &file : result.files) {
    files.push_back(jsonText(file));
  }
  j["output"] = files.empty() ? nlohmann::ordered_json() : files.front();
  j["files"] = files;
  j["outputType"] = result.outputType;
  if (!result.rf64Files.empty()) {
    nlohmann::ordered_json rf64 = nlohmann::ordered_json::array();
    for (const auto &file : result.rf64Files) {
      rf64.push_back(jsonText(file));
    }
    j["rf64"] = rf64;
  }
  j["frames"] = result.frames;
  j["framesWritten"] = result.framesWritten;
  j["sampleRate"] = result.sampleRate;
  j["resampledFrom"] = result.resampledFrom > 0.0 ? nlohmann::ordered_json(result.resampledFrom)
                                                  : nlohmann::ordered_json();
  j["inputChannels"] = result.inputChannels;
  j["pluginInputs"] = result.inputs;
  j["pluginOutputs"] = result.outputs;
  j["blockSize"] = options.block;
  j["blocks"] = result.blocks;
  j["latency"] = result.latency;
  j["latencyAtResume"] = result.latencyAtResume;
  j["latencyCompensated"] = result.latencyCompensated;
  j["latencyChanges"] = result.latencyChanges;
  j["tailFrames"] = result.tailFrames;
  j["tailSeconds"] = static_cast<double>(result.tailFrames) / result.sampleRate;
  j["eventsSent"] = result.events;
  j["controlChanges"] = result.controlChanges;
  j["eventsLeftOutOfMidiFile"] = result.midiNotKept;
  j["eventsDropped"] = result.droppedEvents;
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  for (const auto &warning : result.warnings) {
    warnings.push_back(jsonText(warning));
  }
  j["warnings"] = warnings;
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (const auto &note : result.channelNotes) {
    notes.push_back(jsonText(note));
  }
  j["channels"] = notes;
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  for (std::size_t n = 0; n < result.levels.size(); ++n) {
    outputs.push_back({{"output", n + 1},
                       {"peak", jsonNumberValue(result.levels[n].peak)},
                       {"clipped", result.levels[n].clipped},
                       {"overFullScale", result.levels[n].peak > 1.0f},
                       {"nonFinite", result.levels[n].nonFinite}});
  }
  j["outputs"] = outputs;
  j["seconds"] = result.seconds;
  return j.dump();
}

} // namespace plughost
