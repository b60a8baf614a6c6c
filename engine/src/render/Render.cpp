#include "render/Render.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "files/OutputFiles.h"
#include "midi/MidiFileReader.h"
#include "midi/MidiFileWriter.h"
#include "plot/Plot.h"
#include "plugin/LoadedPlugin.h"
#include "plugin/ParamText.h"
#include "preset/Presets.h"
#include "render/BlockPlayer.h"
#include "render/OutputSink.h"
#include "render/Progress.h"
#include "render/RenderPlan.h"
#include "render/RenderRequest.h"
#include "render/RenderSetup.h"
#include "render/Report.h"
#include "render/Tail.h"
#include "render/Timeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#if defined(_WIN32)
#define PLUGHOST_FDOPEN _fdopen
#else
#define PLUGHOST_FDOPEN fdopen
#endif

namespace plughost {

namespace {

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
  std::vector<int> presets; // per plug-in, -1 where none is saved
  TemporaryFolder scratch;  // the timeline that the picture is drawn from
  std::string plotTimeline;

  bool plan(const RenderOptions &options, int32_t outputs, std::string &error) {
    const std::vector<std::string> all = plannedOutputs(options, outputs);
    std::vector<std::string> inputs = {options.input, options.midiIn, options.preset,
                                       options.sidechain};
    for (const ChainLink &link : options.chain) {
      inputs.push_back(link.preset);
    }
    if (!protectFiles(inputs, all, options.noClobber, error)) {
      return false;
    }
    const std::size_t audioCount = options.split ? static_cast<std::size_t>(outputs) : 1;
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
    for (const std::string &preset : savedPresets(options)) {
      presets.push_back(preset.empty() ? -1 : files.open(preset, options.noClobber, error));
      if (!preset.empty() && presets.back() < 0) {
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

// The plug-ins of the render in series: each block goes through every one
// in turn, a plug-in's outputs into the next one's inputs, its events into
// the next one's MIDI in.
class ChainPlayer {
public:
  void add(BlockPlayer &player, RenderResult &result) {
    players_.push_back(&player);
    results_.push_back(&result);
  }
  // Every plug-in started; answers their delays added up.
  int32_t start(double sampleRate) {
    int32_t total = 0;
    delays_.clear();
    for (std::size_t k = 0; k < players_.size(); ++k) {
      const int32_t delay = players_[k]->start(sampleRate);
      results_[k]->latency = results_[k]->latencyAtResume = delay;
      delays_.push_back(delay);
      total = addDelay(total, delay);
    }
    records_.resize(players_.size());
    return total;
  }
  // The first plug-in plays the file's frames; each later one takes the
  // outputs of the one before it (BlockPlayer::forwardTo).
  bool play(const float *file, int32_t n, int64_t position, std::string &error) {
    for (std::size_t k = 0; k < players_.size(); ++k) {
      if (!players_[k]->play(k == 0 ? file : nullptr, n, position, records_[k], error)) {
        if (players_.size() > 1) {
          error =
              "plug-in " + std::to_string(k + 1) + " (" + results_[k]->effectName + "): " + error;
        }
        return false;
      }
    }
    return true;
  }
  // True when a plug-in reported a new delay after the block; `total` the
  // delays added up. A plug-in's changes past the 1000th are not followed.
  bool delayChanged(int32_t &total) {
    bool changed = false;
    for (std::size_t k = 0; k < players_.size(); ++k) {
      int32_t delay = 0;
      RenderResult &result = *results_[k];
      if (players_[k]->delayChanged(delay) && result.latencyChanges.size() < 1000) {
        result.latencyChanges.push_back(delay);
        result.latency = delay;
        delays_[k] = delay;
        changed = true;
      }
    }
    total = 0;
    for (int32_t delay : delays_) {
      total = addDelay(total, delay);
    }
    return changed;
  }
  const float *const *outputs() { return players_.back()->outputs(); }
  BlockPlayer &last() { return *players_.back(); }
  // The block's timeline row: the first plug-in's, with the outputs written
  // (the last one's) and, for each later plug-in, its own columns.
  std::string timelineRow(int64_t index) {
    if (players_.size() == 1) {
      return timelineCsvRow(index, records_[0]);
    }
    std::swap(records_[0].outputPeaks, records_.back().outputPeaks);
    std::string row = timelineCsvRow(index, records_[0]);
    std::swap(records_[0].outputPeaks, records_.back().outputPeaks);
    row.pop_back(); // the newline
    for (std::size_t k = 1; k < records_.size(); ++k) {
      row += chainTimelineColumns(records_[k]);
    }
    return row + "\n";
  }

private:
  static int32_t addDelay(int32_t total, int32_t delay) {
    return static_cast<int32_t>(std::min<int64_t>(int64_t{total} + delay, INT32_MAX));
  }
  std::vector<BlockPlayer *> players_;
  std::vector<RenderResult *> results_;
  std::vector<int32_t> delays_;
  std::vector<BlockRecord> records_;
};

// The last stage: the MIDI file and the picture written (the timeline was
// written as the blocks played), every file renamed into place.
bool finish(const RenderOptions &options, RenderResult &result, RenderFiles &out,
            const BlockPlayer &player, bool sendsMidi, const std::string &plotter,
            std::string &error) {
  const RenderResult &last = result.chain.empty() ? result : result.chain.back();
  const int32_t outputs = last.outputs;
  if (!options.midi.empty()) {
    MidiFileSettings settings;
    settings.sampleRate = result.sampleRate;
    settings.tempo = options.tempo;
    settings.trackName = last.effectName;
    const auto bytes = buildMidiFile(
        player.midi, settings, &(result.chain.empty() ? result : result.chain.back()).skippedMidi);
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
    request.outputs = outputs;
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
    request.kind = sendsMidi     ? PlotKind::Controller
                   : outputs > 2 ? PlotKind::Routing
                                 : PlotKind::Levels;
    char tempo[32];
    std::snprintf(tempo, sizeof tempo, "%g BPM", options.tempo);
    request.beats = options.tempoGiven;
    request.tempo = options.tempo;
    request.startBeat = options.startBeat;
    request.title = chainName(result) + " - " +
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

// After the input: silence for the frames the plug-in's delay held back,
// then the tail. `playBlock(nullptr, n)` plays n frames of silence.
template <class PlayBlock>
bool playOut(int32_t blockSize, const TailRequest &tail, double sampleRate, PlayBlock &playBlock,
             ChainPlayer &player, int32_t outputs, OutputSink &sink, RenderResult &result) {
  while (sink.written() < result.frames) {
    const int64_t left = result.frames - sink.written() + sink.pendingSkip();
    if (!playBlock(nullptr, static_cast<int32_t>(std::min<int64_t>(blockSize, left)))) {
      return false;
    }
  }
  TailWatch watch(tail.automatic, tail.seconds, sampleRate);
  for (int64_t n; (n = watch.nextFrames(blockSize)) > 0;) {
    if (!playBlock(nullptr, static_cast<int32_t>(n))) {
      return false;
    }
    watch.observe(player.outputs(), outputs, static_cast<int32_t>(n));
  }
  result.tailFrames = watch.frames();
  return true;
}

// The play stage: the file read in chunks of several blocks (a few large
// reads), each block played and written at once; silence past the input's
// end (or without one) up to `length` frames (< 0: the input's end); then the
// frames the plug-in's delay held back, then the tail.
// With a sidechain: `frames` frames of it read beside the input's (silence
// past its end) and both interleaved into `both`, the input's channels first.
bool readSidechain(AudioReader &side, const float *main, int mainChannels, int64_t frames,
                   std::vector<float> &sideChunk, std::vector<float> &both, std::string &error) {
  const int sideChannels = side.info().channels;
  int64_t got = 0;
  while (got < frames) {
    const int64_t n = side.read(sideChunk.data() + got * sideChannels, frames - got, error);
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  std::fill(sideChunk.begin() + got * sideChannels, sideChunk.begin() + frames * sideChannels,
            0.0f);
  const int all = mainChannels + sideChannels;
  for (int64_t i = 0; i < frames; ++i) {
    std::copy_n(main + i * mainChannels, mainChannels, both.data() + i * all);
    std::copy_n(sideChunk.data() + i * sideChannels, sideChannels,
                both.data() + i * all + mainChannels);
  }
  return true;
}

bool play(const RenderOptions &options, const TailRequest &tail, AudioReader *reader,
          AudioReader *side, const AudioStreamInfo &input, int64_t length, ChainPlayer &player,
          int32_t outputs, OutputSink &sink, TimelineFiles &timeline, RenderResult &result,
          std::string &error) {
  // A delay beyond ten seconds is reported but not made up for.
  const int64_t maxDelay = static_cast<int64_t>(input.sampleRate * 10.0);
  result.chainLatency = player.start(input.sampleRate);
  result.latencyCompensated = options.latencyCompensation;
  if (options.latencyCompensation && result.chainLatency <= maxDelay) {
    sink.setSkip(result.chainLatency);
  }
  const int64_t chunk =
      static_cast<int64_t>(options.block) * ((16384 + options.block - 1) / options.block);
  std::vector<float> fileChunk(static_cast<std::size_t>(chunk) *
                               static_cast<std::size_t>(std::max(1, input.channels)));
  const int sideChannels = side != nullptr ? side->info().channels : 0;
  std::vector<float> sideChunk(static_cast<std::size_t>(chunk) * sideChannels);
  std::vector<float> both(static_cast<std::size_t>(chunk) *
                          static_cast<std::size_t>(input.channels + sideChannels));
  const int fileChannels = input.channels + sideChannels;
  Progress progress(length >= 0 ? length : input.frames, options.progress);
  int64_t position = 0; // frames played
  const auto playBlock = [&](const float *file, int32_t n) {
    if (!player.play(file, n, position, error)) {
      return false;
    }
    int32_t delay = 0;
    if (player.delayChanged(delay)) {
      result.chainLatency = delay;
      if (options.latencyCompensation && delay <= maxDelay) {
        sink.setSkip(delay);
      }
    }
    if (timeline.active()) {
      timeline.write(player.timelineRow(result.blocks - 1));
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
    } else if (side != nullptr && !readSidechain(*side, fileChunk.data(), input.channels, got,
                                                 sideChunk, both, error)) {
      return false;
    }
    const float *frames = side != nullptr ? both.data() : fileChunk.data();
    for (int64_t start = 0; start < got; start += options.block) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(options.block, got - start));
      if (!playBlock(silence ? nullptr : frames + start * fileChannels, n)) {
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
  return playOut(options.block, tail, input.sampleRate, playBlock, player, outputs, sink, result);
}

// The --sidechain file opened at the render's rate. It plays alongside the
// input, so it needs one.
bool openSidechain(const RenderOptions &options, const RenderPlan &plan, AudioReader &side,
                   RenderResult &result, std::string &error) {
  if (!plan.withInput) {
    error = "--sidechain plays alongside an INPUT file: name one";
    return false;
  }
  if (!side.open(options.sidechain, error)) {
    error = "--sidechain: " + error;
    return false;
  }
  if (side.info().sampleRate != plan.input.sampleRate &&
      !side.convertRate(plan.input.sampleRate, error)) {
    error = "--sidechain: " + error;
    return false;
  }
  result.sidechainChannels = side.info().channels;
  return true;
}

} // namespace

bool renderFile(const RenderOptions &options, RenderResult &result, std::string &error) {
  const auto started = std::chrono::steady_clock::now();
  // The options resolved once: every later stage reads the plan.
  AudioReader reader;
  RenderPlan plan;
  if (!planRender(options, reader, plan, result, error)) {
    return false;
  }
  const AudioStreamInfo &input = plan.input;
  const bool withInput = plan.withInput;
  AudioReader side;
  if (!options.sidechain.empty() && !openSidechain(options, plan, side, result, error)) {
    return false;
  }

  // Opening and setting up the plug-ins. In a chain the events the first
  // one sends go on to the next, not into the MIDI file.
  RenderOptions firstOptions = options;
  if (!options.chain.empty()) {
    firstOptions.midi.clear();
  }
  RenderSetup setup;
  if (!setUpPlugin(firstOptions, withInput ? input.channels : 0, setup, result, error)) {
    return false;
  }
  std::vector<RenderOptions> linkOptions;
  std::vector<RenderSetup> links(options.chain.size());
  result.chain.resize(options.chain.size());
  for (std::size_t k = 0; k < options.chain.size(); ++k) {
    const RenderResult &before = k == 0 ? result : result.chain[k - 1];
    linkOptions.push_back(chainLinkOptions(options, k));
    if (!setUpPlugin(linkOptions.back(), before.outputs, links[k], result.chain[k], error,
                     ChannelSource{before.effectName})) {
      error = "plug-in " + std::to_string(k + 2) + " '" + options.chain[k].plugin + "': " + error;
      return false;
    }
  }
  const int32_t outputs = result.chain.empty() ? result.outputs : result.chain.back().outputs;
  RenderFiles out;
  if (!out.plan(options, outputs, error)) {
    return false;
  }
  OutputSink sink;
  std::vector<int> descriptors;
  for (int index : out.audio) {
    descriptors.push_back(out.files.descriptor(index));
  }
  if (!sink.open(descriptors, out.audioFinals, plan.format, outputs, input.sampleRate,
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
    std::string header = timelineCsvHeader(outputs, automated);
    for (std::size_t k = 0; k < links.size(); ++k) {
      automated.clear();
      for (const auto &setting : links[k].automation) {
        automated.push_back(setting.index);
      }
      header.insert(header.size() - 1, chainTimelineHeader(static_cast<int>(k + 2), automated));
    }
    timeline.write(header);
  }

  // Playing: each block read, processed and written before the next.
  std::vector<std::unique_ptr<BlockPlayer>> players;
  ChainPlayer chain;
  players.push_back(
      std::make_unique<BlockPlayer>(*setup.plugin.instance, firstOptions, result, setup.channelMap,
                                    input.channels + result.sidechainChannels, setup.overwriting));
  players.back()->setMainChannels(input.channels);
  players.back()->setIncoming(std::move(plan.incoming));
  players.back()->setAutomation(setup.automation);
  chain.add(*players.back(), result);
  for (std::size_t k = 0; k < links.size(); ++k) {
    const RenderResult &before = k == 0 ? result : result.chain[k - 1];
    players.push_back(std::make_unique<BlockPlayer>(*links[k].plugin.instance, linkOptions[k],
                                                    result.chain[k], links[k].channelMap,
                                                    before.outputs, links[k].overwriting));
    players[k]->forwardTo(*players.back());
    players.back()->setAutomation(links[k].automation);
    chain.add(*players.back(), result.chain[k]);
  }
  if (!play(options, plan.tail, withInput ? &reader : nullptr,
            options.sidechain.empty() ? nullptr : &side, input, plan.length, chain, outputs, sink,
            timeline, result, error)) {
    return false;
  }
  const bool sendsMidi = players.front()->stop();
  for (std::size_t k = 1; k < players.size(); ++k) {
    players[k]->stop();
  }
  for (std::size_t k = 0; k <= links.size(); ++k) {
    RenderSetup &stage = k == 0 ? setup : links[k - 1];
    const std::string cut = textOverrunWarning(*stage.plugin.instance);
    if (!cut.empty()) {
      (k == 0 ? result : result.chain[k - 1]).warnings.push_back(cut);
    }
  }
  for (std::size_t k = 0; k < links.size(); ++k) {
    RenderResult &link = result.chain[k];
    link.sampleRate = result.sampleRate;
    link.frames = result.frames;
    link.latencyCompensated = result.latencyCompensated;
  }
  // Each plug-in's state as the render left it, where a preset is asked for.
  for (std::size_t k = 0; k <= links.size(); ++k) {
    const int index = out.presets[k];
    if (index >= 0) {
      const std::string path = k == 0 ? options.savePreset : options.chain[k - 1].savePreset;
      RenderSetup &stage = k == 0 ? setup : links[k - 1];
      const bool bank = toLower(std::filesystem::path(path).extension().string()) == ".fxb";
      PresetFile preset;
      if (!capturePreset(*stage.plugin.instance, bank, preset, error)) {
        error = "--save-preset " + path + ": " + error;
        return false;
      }
      const std::vector<uint8_t> bytes = serializePreset(preset);
      if (!writeOutput(out.files, index, path, bytes.data(), bytes.size(), error)) {
        return false;
      }
    }
  }
  setup.plugin.close();
  for (auto &link : links) {
    link.plugin.close();
  }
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
  if (!finish(options, result, out, chain.last(), sendsMidi, plan.plotter, error)) {
    return false;
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return true;
}

} // namespace plughost
