/*
 * Plays an audio file through a loaded plug-in block by block and writes what it produced. That
 * can be the audio, optionally one file per output, the MIDI the plug-in sent, a timeline CSV and
 * a gnuplot picture of it. renderFile checks the options, input and plug-in first and resolves
 * each --set text into an index and a value. It registers every output file with OutputFiles, then
 * plays the input while recording each block's levels and control changes into a Timeline. Files
 * are written under temporary names, and the final names are committed only at the end.
 * renderSummary turns the resulting RenderResult into the report lines.
 */
#include "Render.h"

#include "FileNames.h"
#include "LoadedPlugin.h"
#include "MidiFileWriter.h"
#include "OutputFiles.h"
#include "Plot.h"
#include "Progress.h"
#include "Timeline.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace plughost {

namespace {

// The whole trimmed text must parse as one finite number from 0 to 1. "0.5" passes; "1.5" and
// "0.5x" fail. "nan" fails the finiteness test, and "1e999" fails through ERANGE.
bool parseValue(const std::string &setting, const std::string &text, float &value,
                std::string &error) {
  const std::string t = trimmed(text);
  char *end = nullptr;
  errno = 0;
  const double v = t.empty() ? 0.0 : std::strtod(t.c_str(), &end);
  if (t.empty() || end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
    error = "--set " + setting + ": '" + t + "' is not a number";
    return false;
  }
  if (v < 0.0 || v > 1.0) {
    error = "--set " + setting + ": parameter values run from 0 to 1, not " + t;
    return false;
  }
  value = static_cast<float>(v);
  return true;
}

// Under ten digits keeps atoi within int range: the largest key accepted is 999999999.
bool isIndex(const std::string &key) {
  return !key.empty() && key.size() < 10 &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Turns "NAME=VALUE" or "INDEX=VALUE" into a parameter index and value. On any failure it writes
// an error that quotes the user's text.
bool resolveSetting(host::PluginInstance &instance, const std::string &setting,
                    ParamSetting &resolved, std::string &error) {
  // Splitting at the last '=' lets names contain '=': "a=b=0.5" gives the key "a=b" and the value
  // "0.5". Text without '=' ends with an empty key.
  const auto equals = setting.rfind('=');
  const std::string key = equals == std::string::npos ? "" : trimmed(setting.substr(0, equals));
  if (key.empty()) {
    error = "--set '" + setting + "': expected NAME=VALUE or INDEX=VALUE";
    return false;
  }
  const int32_t count = instance.record()->paramCount;
  if (isIndex(key)) {
    resolved.index = std::atoi(key.c_str());
    // Digits cannot give a negative index, so only the upper bound needs checking.
    if (resolved.index >= count) {
      error = "--set " + setting + ": unknown parameter index " + key + " (the plug-in has " +
              (count > 0 ? std::to_string(count) + " parameters, 0 to " + std::to_string(count - 1)
                         : std::string("no parameters")) +
              ")";
      return false;
    }
  } else {
    // Names match case-insensitively after trimming, so "Gain" and " gain " select the same
    // parameter.
    const std::string wanted = toLower(key);
    std::vector<int32_t> matches;
    std::string known;
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = trimmed(instance.paramName(i));
      if (toLower(name) == wanted) {
        matches.push_back(i);
      }
      // The size check comes before appending, so the list of known names can run somewhat past
      // 300 characters before it stops growing.
      if (!name.empty() && known.size() < 300) {
        known += (known.empty() ? "" : ", ") + name;
      }
    }
    if (matches.empty()) {
      const std::string hint = !known.empty() ? "known: " + known
                               : count > 0    ? "its parameters have no names: use an index"
                                              : "the plug-in has no parameters";
      error = "--set " + setting + ": unknown parameter '" + key + "' (" + hint + ")";
      return false;
    }
    // An ambiguous name is refused, and the first two matching indices are shown so that the user
    // can choose one.
    if (matches.size() > 1) {
      error = "--set " + setting + ": several parameters are named '" + key + "' (indices " +
              std::to_string(matches[0]) + " and " + std::to_string(matches[1]) +
              "): use the index";
      return false;
    }
    resolved.index = matches[0];
  }
  return parseValue(setting, setting.substr(equals + 1), resolved.value, error);
}

bool writeBytes(const std::string &path, const std::string &finalName, const void *data,
                std::size_t size, std::string &error) {
  // Closing before the check makes a failure to flush count as a write failure. The error names
  // the final file, not the temporary one.
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) {
    error = "cannot write '" + finalName + "'";
    return false;
  }
  return true;
}

std::string fileNameOf(const std::string &path) {
  return std::filesystem::path(path).filename().string();
}

} // namespace

// Returns false with a one-line reason and writes no final file when any check or step fails.
// `result` may then be partly filled.
bool renderFile(const RenderOptions &options, RenderResult &result, std::string &error) {
  // Everything that can be checked is checked before any work is done.
  if (options.block < 1 || options.block > 65536) {
    error = "--block must be from 1 to 65536 frames";
    return false;
  }
  if (!(options.tempo >= 4.0 && options.tempo <= 999.0)) {
    error = "--tempo must be from 4 to 999 quarter notes per minute";
    return false;
  }
  if (!std::isfinite(options.startBeat)) {
    error = "--start-beat must be a number of quarter notes";
    return false;
  }
  if (!checkAudioOutput(options.output, options.sampleFormat, error)) {
    return false;
  }
  std::string plotter;
  // gnuplot is looked up before the audio is read or the plug-in loaded, so a missing plotter
  // fails cheaply.
  if (!options.plot.empty()) {
    plotter = findPlotter(error);
    if (plotter.empty()) {
      return false;
    }
  }
  AudioData input;
  if (!readAudioFile(options.input, input, error)) {
    return false;
  }
  // An empty input is refused here, so the block loop always runs at least once.
  if (input.frames() == 0) {
    error = "'" + options.input + "' holds no audio frames";
    return false;
  }

  LoadedPlugin plugin;
  if (!loadPlugin(options.plugin, plugin, error)) {
    return false;
  }
  host::PluginInstance &instance = *plugin.instance;
  const fw::EffectRecord *record = instance.record();
  result.pluginFile = plugin.library->path();
  result.effectName = trimmed(instance.text(fw::kReqEffectName));
  // A plug-in that reports no name is called after its file, e.g. the stem "delay" of "delay.so".
  if (result.effectName.empty()) {
    result.effectName = std::filesystem::path(result.pluginFile).stem().string();
  }
  result.inputs = record->inputCount;
  result.outputs = record->outputCount;
  result.inputChannels = input.channelCount();
  result.sampleRate = input.sampleRate;
  result.frames = input.frames();

  const std::string what = "'" + options.input + "' has " + std::to_string(input.channelCount()) +
                           (input.channelCount() == 1 ? " channel" : " channels");
  if (result.inputs < 1) {
    error = result.effectName + " takes no audio input, so it cannot render " + options.input;
    return false;
  }
  if (result.outputs < 1 || result.outputs > 256 || result.inputs > 256) {
    error = result.effectName + " declares " + std::to_string(result.inputs) + " inputs and " +
            std::to_string(result.outputs) + " outputs: nothing to render";
    return false;
  }
  // A mono file feeds both inputs of a stereo plug-in; any other difference
  // is the user's to settle.
  const bool monoToStereo = input.channelCount() == 1 && result.inputs == 2;
  if (input.channelCount() != result.inputs && !monoToStereo) {
    error = what + " but " + result.effectName + " takes " + std::to_string(result.inputs) +
            (result.inputs == 1 ? " input" : " inputs") +
            (result.inputs == 1 ? ": give it a mono file" : "");
    return false;
  }
  // The overwriting entry is used only when the flag is set and the entry exists; otherwise the
  // adding entry must be there.
  const bool overwriting =
      (record->flags & fw::kFlagOverwriting) != 0 && record->overwritingEntry != nullptr;
  if (!overwriting && record->processEntry == nullptr) {
    error = result.effectName + " has no processing entry";
    return false;
  }
  result.overwriting = overwriting;

  // A negative program means that none was asked for. The program is chosen before the --set
  // values, so they apply on top of it.
  if (options.program >= 0) {
    if (options.program >= record->programCount) {
      error = "--program " + std::to_string(options.program) + ": " + result.effectName + " has " +
              std::to_string(record->programCount) + " programs" +
              (record->programCount > 0 ? ", 0 to " + std::to_string(record->programCount - 1)
                                        : std::string());
      return false;
    }
    instance.dispatch(fw::kReqSetProgram, 0, options.program);
  }
  // Every setting is resolved before any is applied, so one bad --set leaves all parameters as
  // they were.
  std::vector<ParamSetting> settings;
  for (const auto &text : options.settings) {
    ParamSetting setting{};
    if (!resolveSetting(instance, text, setting, error)) {
      return false;
    }
    settings.push_back(setting);
  }
  for (const auto &setting : settings) {
    instance.setParam(setting.index, setting.value);
    // The display text is read after setting, so it shows the applied value in the plug-in's own
    // terms.
    result.settings.push_back(
        AppliedSetting{setting.index, trimmed(instance.paramName(setting.index)), setting.value,
                       trimmed(instance.paramDisplay(setting.index))});
  }

  // The files to write, registered now so that a name clash or a missing
  // folder stops the render before it starts.
  OutputFiles files;
  std::vector<std::string> audioTemps;
  std::vector<std::string> audioFinals;
  if (options.split) {
    for (int n = 1; n <= result.outputs; ++n) {
      // Split output gets one numbered name per plug-in output, outputs 1 to result.outputs.
      audioFinals.push_back(numberedName(options.output, n));
    }
  } else {
    audioFinals.push_back(options.output);
  }
  for (const auto &name : audioFinals) {
    std::string temporary;
    // Each final name receives a temporary path, and all writing below goes to those temporary
    // paths.
    if (!files.add(name, temporary, error)) {
      return false;
    }
    audioTemps.push_back(temporary);
  }
  std::string midiTemp, csvTemp, plotTemp;
  if (!options.midi.empty() && !files.add(options.midi, midiTemp, error)) {
    return false;
  }
  if (!options.csv.empty() && !files.add(options.csv, csvTemp, error)) {
    return false;
  }
  if (!options.plot.empty() && !files.add(options.plot, plotTemp, error)) {
    return false;
  }

  // Playing.
  instance.transport.tempo = options.tempo;
  instance.transport.startBeat = options.startBeat;
  instance.setSampleRate(static_cast<float>(input.sampleRate));
  instance.setBlockSize(options.block);
  instance.resume();
  instance.clearRecords();

  const int32_t inputs = result.inputs, outputs = result.outputs;
  const int64_t frames = input.frames();
  // The buffers are sized for a full block and reused. Only the first n frames count in a shorter
  // last block.
  std::vector<std::vector<float>> inBuffers(inputs, std::vector<float>(options.block));
  std::vector<std::vector<float>> outBuffers(outputs, std::vector<float>(options.block));
  std::vector<float *> inPointers, outPointers;
  for (auto &b : inBuffers) {
    inPointers.push_back(b.data());
  }
  for (auto &b : outBuffers) {
    outPointers.push_back(b.data());
  }
  AudioData output;
  output.sampleRate = input.sampleRate;
  output.channels.assign(outputs, std::vector<float>(static_cast<std::size_t>(frames)));

  Timeline timeline;
  timeline.sampleRate = input.sampleRate;
  timeline.outputs = outputs;
  std::vector<TimedMidiMessage> midi;
  result.blocksPerOutput.assign(outputs, 0);
  int held = -1;
  int lastLoudest = 0;
  // At 120 BPM and 48000 Hz this is 2/48000 quarter notes per frame, so frame 24000 lies one beat
  // after startBeat.
  const double beatsPerFrame = options.tempo / 60.0 / input.sampleRate;
  Progress progress(frames, options.progress);

  // With 1000 frames and a block of 256, the blocks hold 256, 256, 256 and 232 frames, four blocks
  // in all.
  for (int64_t start = 0; start < frames; start += options.block) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(options.block, frames - start));
    BlockRecord block;
    block.startFrame = start;
    block.frames = n;
    block.seconds = static_cast<double>(start) / input.sampleRate;
    block.beat = options.startBeat + static_cast<double>(start) * beatsPerFrame;
    double sum = 0.0;
    for (const auto &channel : input.channels) {
      for (int32_t i = 0; i < n; ++i) {
        const float a = std::fabs(channel[start + i]);
        block.inputPeak = std::max(block.inputPeak, a);
        sum += a;
      }
    }
    // The mean covers every channel of the file, not the plug-in inputs, so a mono file fed to two
    // inputs is counted once.
    block.inputMean = static_cast<float>(sum / (static_cast<double>(n) * input.channelCount()));
    for (int32_t c = 0; c < inputs; ++c) {
      const auto &source = input.channels[monoToStereo ? 0 : c];
      std::copy(source.begin() + start, source.begin() + start + n, inBuffers[c].begin());
    }
    // Outputs are cleared each block because an adding process adds into them instead of replacing
    // them.
    for (auto &b : outBuffers) {
      std::fill(b.begin(), b.end(), 0.0f);
    }
    if (overwriting) {
      instance.processOverwriting(inPointers.data(), outPointers.data(), n);
    } else {
      instance.processAdding(inPointers.data(), outPointers.data(), n);
    }

    for (const auto &received : instance.events()) {
      const fw::MidiEventRecord &event = received.event;
      // The block start plus the event's frame offset gives the event's frame from the start of
      // the render, which the MIDI file needs.
      TimedMidiMessage message{received.blockStart + event.frameOffset,
                               {event.midiBytes[0], event.midiBytes[1], event.midiBytes[2]}};
      midi.push_back(message);
      ++block.events;
      // Status bytes 0xB0 to 0xBF are control changes on any channel. The data bytes are masked to
      // seven bits.
      if ((event.midiBytes[0] & 0xF0) == 0xB0) {
        const int controller = event.midiBytes[1] & 0x7F;
        const int value = event.midiBytes[2] & 0x7F;
        block.controlChanges.push_back(ControlChange{controller, value});
        // The last value carries into later blocks until another control change comes, and stays
        // -1 before the first one.
        held = value;
        ++result.controlChanges;
        result.lowestValue = std::min(result.lowestValue, value);
        result.highestValue = std::max(result.highestValue, value);
        // Controllers are kept once each, in the order they first appear.
        if (std::find(result.controllers.begin(), result.controllers.end(), controller) ==
            result.controllers.end()) {
          result.controllers.push_back(controller);
        }
      }
    }
    result.events += block.events;
    block.heldControlValue = held;
    // Dropped records are counted before the records are cleared, so none of them are missed.
    result.droppedEvents += static_cast<int64_t>(instance.droppedRecords());
    instance.clearRecords(); // the host's records stay bounded over long renders

    block.outputPeaks.assign(outputs, 0.0f);
    // `loudest` is the 1-based number of the output with the highest peak, or 0 when every output
    // is silent. Ties keep the lower number.
    int loudest = 0;
    float loudestPeak = 0.0f;
    for (int32_t c = 0; c < outputs; ++c) {
      float peak = 0.0f;
      const float *samples = outBuffers[c].data();
      std::copy(samples, samples + n, output.channels[c].begin() + start);
      for (int32_t i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
      }
      block.outputPeaks[c] = peak;
      if (peak > 0.0f) {
        ++result.blocksPerOutput[c];
      }
      if (peak > loudestPeak) {
        loudestPeak = peak;
        loudest = c + 1;
      }
    }
    // Silent blocks neither count as a move nor reset the last output. The loudest outputs 1,
    // silent, 2 give one move.
    if (loudest != 0) {
      if (lastLoudest != 0 && loudest != lastLoudest) {
        ++result.outputMoves;
      }
      lastLoudest = loudest;
    }
    timeline.blocks.push_back(std::move(block));
    ++result.blocks;
    progress.update(start + n);
  }
  instance.suspend();
  // The capabilities are asked before the plug-in is closed. A plug-in that sent events counts as
  // sending MIDI even if it declares nothing.
  const bool sendsMidi = instance.capability("sendVstMidiEvent") > 0 ||
                         instance.capability("sendVstEvents") > 0 || result.events > 0;
  plugin.close();

  // Writing, under temporary names.
  for (std::size_t f = 0; f < audioTemps.size(); ++f) {
    AudioData part;
    part.sampleRate = output.sampleRate;
    // Split mode moves each channel into its own one-channel file. Otherwise there is a single
    // temporary, which gets all channels.
    if (options.split) {
      part.channels.push_back(std::move(output.channels[f]));
    }
    const AudioData &data = options.split ? part : output;
    if (!writeAudioFile(audioTemps[f], audioFinals[f], data, options.sampleFormat, error)) {
      return false;
    }
  }
  if (!options.midi.empty()) {
    MidiFileSettings settings;
    settings.sampleRate = input.sampleRate;
    settings.tempo = options.tempo;
    settings.trackName = result.effectName;
    const auto bytes = buildMidiFile(midi, settings, &result.skippedMidi);
    if (!writeBytes(midiTemp, options.midi, bytes.data(), bytes.size(), error)) {
      return false;
    }
  }
  // The CSV text is built even without --csv, because the plot is drawn from it.
  const std::string csv = timelineCsv(timeline);
  if (!options.csv.empty() && !writeBytes(csvTemp, options.csv, csv.data(), csv.size(), error)) {
    return false;
  }
  if (!options.plot.empty()) {
    PlotRequest request;
    request.outputs = outputs;
    request.seconds = static_cast<double>(frames) / input.sampleRate;
    request.sampleRate = input.sampleRate;
    // A plug-in that sends MIDI gets the controller plot even when it has more than two outputs.
    request.kind = sendsMidi     ? PlotKind::Controller
                   : outputs > 2 ? PlotKind::Routing
                                 : PlotKind::Levels;
    char tempo[32];
    std::snprintf(tempo, sizeof tempo, "%g BPM", options.tempo);
    request.title = result.effectName + " - " + fileNameOf(options.input) + " at " + tempo;
    // One controller is named in the legend; several, or none, get a general label.
    if (result.controllers.size() == 1) {
      request.controlLabel = "control change " + std::to_string(result.controllers[0]) + " value";
    } else {
      request.controlLabel =
          result.controllers.empty() ? "control-change value (none sent)" : "control-change value";
    }
    if (!drawPlot(plotter, request, csv, plotTemp, error)) {
      return false;
    }
  }
  // Reached only after every temporary was written; an earlier failure has already returned
  // without committing.
  if (!files.commit(error)) {
    return false;
  }
  result.files = files.finalPaths();
  return true;
}

// Builds the report for a successful render, ending with the final file names.
std::string renderSummary(const RenderOptions &options, const RenderResult &result) {
  char line[512];
  std::string out;
  // Names go in whole, outside the fixed-size buffer.
  std::snprintf(line, sizeof line, " (%.2f s, %g Hz, %d %s) through ",
                static_cast<double>(result.frames) / result.sampleRate, result.sampleRate,
                result.inputChannels, result.inputChannels == 1 ? "channel" : "channels");
  // Names are run through printable and joined outside snprintf, so long names are not cut at the
  // 512-byte buffer.
  out += "Rendered " + printable(options.input) + line + printable(result.effectName);
  std::snprintf(line, sizeof line, ": %lld blocks of up to %d frames, %s process\n",
                static_cast<long long>(result.blocks), options.block,
                result.overwriting ? "overwriting" : "adding");
  out += line;
  for (const auto &setting : result.settings) {
    std::snprintf(line, sizeof line, " = %g", static_cast<double>(setting.value));
    out += "  parameter " + std::to_string(setting.index) +
           (setting.name.empty() ? "" : " " + printable(setting.name)) + line +
           (setting.display.empty() ? "" : " (" + printable(setting.display) + ")") + "\n";
  }
  std::string controllers;
  for (int c : result.controllers) {
    controllers += (controllers.empty() ? "" : ", ") + std::to_string(c);
  }
  if (result.controlChanges > 0) {
    std::snprintf(line, sizeof line,
                  "  events sent: %lld (%lld control changes on controller %s, values %d to %d)\n",
                  static_cast<long long>(result.events),
                  static_cast<long long>(result.controlChanges), controllers.c_str(),
                  result.lowestValue, result.highestValue);
  } else {
    std::snprintf(line, sizeof line, "  events sent: %lld\n",
                  static_cast<long long>(result.events));
  }
  out += line;
  std::string used;
  // Outputs are numbered from 1, and only those that carried signal in some block are listed.
  for (std::size_t n = 0; n < result.blocksPerOutput.size(); ++n) {
    if (result.blocksPerOutput[n] > 0) {
      used += " " + std::to_string(n + 1) + " (" + std::to_string(result.blocksPerOutput[n]) +
              " blocks)";
    }
  }
  std::snprintf(line, sizeof line, "  outputs carrying signal:%s\n",
                used.empty() ? " none" : used.c_str());
  out += line;
  // Moves are reported only with more than two outputs, the same case that gets the routing plot.
  if (result.outputs > 2) {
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
  if (result.skippedMidi > 0) {
    std::snprintf(line, sizeof line,
                  "  %d events were not channel messages and were left out of "
                  "the MIDI file\n",
                  result.skippedMidi);
    out += line;
  }
  out += "Wrote";
  for (const auto &file : result.files) {
    out += " " + printable(file);
  }
  return out + "\n";
}

} // namespace plughost
