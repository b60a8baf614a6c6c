/*
 * Turns a finished render's RenderResult into a summary for people (summaryText) and a JSON one
 * (summaryJson). The text is assembled from small part builders; each returns whole lines ending
 * in a newline, or an empty string when it has nothing to say. For a chain, the first plug-in's
 * figures come from the top-level result and each later plug-in's from result.chain. The output
 * lines use the last link's figures with the top-level levels. Names pass through printable and
 * JSON strings through jsonText; numbers are formatted in a fixed scratch buffer.
 */
#include "render/Report.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "plugin/ParamText.h"
#include "render/BlockPlayer.h"
#include "render/Tail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plughost {

// The product is added only when it differs from the effect's name, ignoring case. For example,
// "Verb" with product "VERB" gives "Verb"; with product "Suite" it gives "Verb (Suite)".
std::string shownName(const RenderResult &result) {
  const std::string &product = result.productName;
  if (product.empty() || toLower(product) == toLower(result.effectName)) {
    return result.effectName;
  }
  return result.effectName + " (" + product + ")";
}

// Joins the plug-ins in play order, for example "A > B (Suite) > C".
std::string chainName(const RenderResult &result) {
  std::string name = shownName(result);
  for (const RenderResult &link : result.chain) {
    name += " > " + shownName(link);
  }
  return name;
}

namespace {

// The summary is built a part at a time, each part a few lines; `line` is a
// scratch buffer for the numbers (names go in whole, outside it).
using Line = char[512];

// "Rendered IN (2.00 s, 44100 Hz, 2 channels) through NAME: 87 blocks ..."
std::string headline(const RenderOptions &options, const RenderResult &result) {
  // The duration is frames divided by the rate; for example, 88200 frames at 44100 Hz print "2.00
  // s".
  Line line;
  std::string out;
  // With no audio input the source is named as the MIDI file, or "silence" when only --length was
  // given.
  if (options.input.empty()) {
    std::snprintf(line, sizeof line, " (%.2f s, %g Hz, no audio input) through ",
                  static_cast<double>(result.frames) / result.sampleRate, result.sampleRate);
    out += "Rendered " + printable(options.midiIn.empty() ? "silence" : options.midiIn) + line +
           printable(chainName(result));
  } else {
    std::snprintf(line, sizeof line, " (%.2f s, %g Hz, %d %s) through ",
                  static_cast<double>(result.frames) / result.sampleRate, result.sampleRate,
                  result.inputChannels, result.inputChannels == 1 ? "channel" : "channels");
    // "-" is shown as "standard input" rather than as a dash.
    out += "Rendered " + printable(options.input == "-" ? "standard input" : options.input) + line +
           printable(chainName(result));
  }
  // The kind of processing is named here only for a single plug-in; in a chain each plug-in's own
  // line carries it.
  std::snprintf(line, sizeof line, ": %s of up to %d frames%s%s\n",
                plural(result.blocks, "block", "blocks").c_str(), options.block,
                result.chain.empty() ? ", " : "",
                !result.chain.empty() ? ""
                : result.overwriting  ? "overwriting process"
                                      : "adding process");
  return out + line;
}

// The plug-in's delay, as it reported it; with `compensation`, whether the
// output was shifted back by it (in a chain that is said once, of the sum).
std::string latencyLine(const RenderResult &result, bool compensation) {
  // Says nothing when the latency was never positive and never changed while playing.
  if (result.latency <= 0 && result.latencyChanges.empty()) {
    return std::string();
  }
  Line line;
  std::string changes;
  for (int32_t d : result.latencyChanges) {
    changes += (changes.empty() ? "" : ", ") + std::to_string(d);
  }
  // The changes are listed in parentheses after the value at resume. The compensation clause
  // appears only when asked for: chain links pass false, because the chain's total is reported
  // once, in chainLines.
  std::snprintf(line, sizeof line, "  latency: %d samples reported after resume%s%s%s%s%s\n",
                static_cast<int>(result.latencyAtResume),
                changes.empty() ? "" : " (while playing: ", changes.c_str(),
                changes.empty() ? "" : ")", compensation ? ", " : "",
                !compensation               ? ""
                : result.latencyCompensated ? "compensated (the output starts that much later in "
                                              "the plug-in's stream)"
                                            : "not compensated");
  return line;
}

// How the stream was shaped: the rate conversion, the channels, the delay
// and the tail.
std::string streamNotes(const RenderOptions &options, const RenderResult &result) {
  Line line;
  std::string out;
  if (!result.rateNote.empty()) {
    out += "  " + result.rateNote + "\n";
  }
  for (const auto &note : result.channelNotes) {
    out += "  " + printable(note) + "\n";
  }
  out += latencyLine(result, result.chain.empty());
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
  return out;
}

// A value as the plug-in displays it, the raw value beside.
std::string shownValue(const std::string &display, const std::string &label, float raw) {
  // Gives "raw 0.5" when there is no display text, and "DISPLAY (raw 0.5)" when there is.
  char number[32];
  std::snprintf(number, sizeof number, "raw %g", static_cast<double>(raw));
  return display.empty() ? std::string(number)
                         : printable(readableDisplay(display, label)) + " (" + number + ")";
}

// Each setting as the plug-in displays it; automation point by point.
std::string settingLines(const RenderResult &result) {
  Line line;
  std::string out;
  for (const auto &setting : result.settings) {
    const std::string named = "  parameter " + std::to_string(setting.index) +
                              (setting.name.empty() ? "" : " " + printable(setting.name));
    // A fixed setting takes one line; an automated one lists its points on one line, each with its
    // time.
    if (setting.points.empty()) {
      out += named + " = " + shownValue(setting.display, setting.label, setting.value) + "\n";
      continue;
    }
    std::string points;
    for (std::size_t p = 0; p < setting.points.size(); ++p) {
      const auto &point = setting.points[p];
      // A point without a display of its own gets an empty text, which shownValue turns into its
      // raw value.
      const std::string display =
          p < setting.pointDisplays.size() ? setting.pointDisplays[p] : std::string();
      std::snprintf(line, sizeof line, " at %g s", point.seconds);
      points += (points.empty() ? "" : ", ") +
                (display.empty() ? shownValue(display, setting.label, point.value)
                                 : printable(readableDisplay(display, setting.label))) +
                line;
    }
    out.append(named).append(" automated (linear between blocks): ").append(points).append("\n");
  }
  return out;
}

// The events received from the MIDI file and sent by the plug-in.
std::string eventLines(const RenderOptions &options, const RenderResult &result) {
  Line line;
  std::string out;
  // The received count is shown only with a MIDI file; chainLines passes default options, so for
  // chain links only the sent events appear.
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
    // One value is shown alone; otherwise as a range, for example "values 0 to 127".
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
  return out + line;
}

// Which outputs carried signal, each one's peak, and how often the signal
// moved between them.
std::string outputLines(const RenderResult &result) {
  Line line;
  std::string out;
  std::string used;
  // Outputs are numbered from 1, and only those that carried signal in at least one block are
  // listed.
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
    // The peak is shown in dBFS as 20·log10(peak); for example, a peak of 0.5 shows as "-6.0
    // dBFS". A zero peak is shown as "silent", since its logarithm is not finite.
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
  // Moves between outputs are reported only for plug-ins with more than two outputs.
  if (result.outputs > 2 && result.outputMoves > 0) {
    std::snprintf(line, sizeof line, "  the signal moved to another output %lld times\n",
                  static_cast<long long>(result.outputMoves));
    out += line;
  }
  return out;
}

// What was dropped or left out: events past the host's records or the MIDI
// file's limits, the plug-in's cut texts.
std::string eventWarnings(const RenderResult &result) {
  Line line;
  std::string out;
  if (result.droppedEvents > 0) {
    std::snprintf(line, sizeof line,
                  "  warning: %lld requests or events came beyond what the host records in one "
                  "block and were not kept\n",
                  static_cast<long long>(result.droppedEvents));
    out += line;
  }
  // The limits quoted are the BlockPlayer constants, so the message follows them if they change.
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
  // Events that are not channel messages are counted apart and are not called a warning.
  if (result.skippedMidi > 0) {
    std::snprintf(line, sizeof line,
                  "  %d events were not channel messages and were left out of "
                  "the MIDI file\n",
                  result.skippedMidi);
    out += line;
  }
  return out;
}

// Samples that are not finite, over full scale or clipped, output by output.
std::string levelWarnings(const RenderResult &result) {
  Line line;
  std::string out;
  for (std::size_t n = 0; n < result.levels.size(); ++n) {
    const OutputLevel &level = result.levels[n];
    // The levels reported for an output come from its finite samples only, as the message states.
    if (level.nonFinite > 0) {
      std::snprintf(line, sizeof line,
                    "  warning: output %d: %lld samples are not finite (not-a-number or "
                    "infinite); the levels are those of the finite samples\n",
                    static_cast<int>(n + 1), static_cast<long long>(level.nonFinite));
      out += line;
    }
    // This warning is given only when nothing clipped and the output is not an integer format;
    // when samples did clip, the clipped warning below covers it.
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
      // The percentage is of the frames written, with a floor of 1 so an empty file does not
      // divide by zero. For example, 441 clipped of 44100 frames prints "1.00 %".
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
  return out;
}

// The files written, RF64 ones named.
std::string fileLines(const RenderResult &result) {
  std::string out;
  // RF64 files are named on lines of their own before the "Wrote" line that lists every file.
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

// Each plug-in after the first in a chain: what it got, how it was set and
// what it did; then the delay of the whole chain.
std::string chainLines(const RenderResult &result) {
  std::string out;
  for (std::size_t k = 0; k < result.chain.size(); ++k) {
    const RenderResult &link = result.chain[k];
    // Each link is fed by the plug-in before it: link 0 by the first plug-in (the top-level
    // result). Links are numbered from 2 in the text.
    const RenderResult &before = k == 0 ? result : result.chain[k - 1];
    out += "  plug-in " + std::to_string(k + 2) + ": " + printable(shownName(link)) + ", " +
           (link.overwriting ? "overwriting" : "adding") + " process, fed by " +
           printable(shownName(before)) + "\n";
    std::string inner;
    for (const auto &note : link.channelNotes) {
      inner += "  " + printable(note) + "\n";
    }
    inner += latencyLine(link, false) + settingLines(link);
    Line line;
    std::snprintf(line, sizeof line, "  events received: %lld from plug-in %zu\n",
                  static_cast<long long>(link.eventsIn), k + 1);
    // Default options make eventLines skip the MIDI-file line, since a link's events come from the
    // plug-in before it.
    inner += line + eventLines(RenderOptions(), link) + eventWarnings(link);
    // Indented one step further, under the plug-in's line.
    for (std::size_t start = 0; start < inner.size();) {
      const std::size_t end = inner.find('\n', start);
      out += "  " + inner.substr(start, end + 1 - start);
      start = end + 1;
    }
  }
  // The chain's total latency, and whether it was compensated, is said once, after all the links.
  if (!result.chain.empty()) {
    Line line;
    std::snprintf(line, sizeof line, "  latency of the chain: %d samples in all, %s\n",
                  static_cast<int>(result.chainLatency),
                  result.latencyCompensated
                      ? "compensated (the output starts that much later in the chain's stream)"
                      : "not compensated");
    out += line;
  }
  return out;
}

} // namespace

std::string summaryText(const RenderOptions &options, const RenderResult &result) {
  // A single plug-in's summary, part by part, in a fixed order: headline, stream, settings,
  // events, outputs, warnings, files.
  if (result.chain.empty()) {
    return headline(options, result) + streamNotes(options, result) + settingLines(result) +
           eventLines(options, result) + outputLines(result) + eventWarnings(result) +
           levelWarnings(result) + fileLines(result);
  }
  // The outputs written are the last plug-in's.
  RenderResult written = result.chain.back();
  written.levels = result.levels;
  return headline(options, result) + "  plug-in 1: " + printable(shownName(result)) + ", " +
         (result.overwriting ? "overwriting" : "adding") + " process\n" +
         streamNotes(options, result) + settingLines(result) + eventLines(options, result) +
         chainLines(result) + outputLines(written) + eventWarnings(result) + levelWarnings(result) +
         fileLines(result);
}

namespace {

// Each text passes through jsonText before it goes into the array.
nlohmann::ordered_json jsonTexts(const std::vector<std::string> &texts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto &text : texts) {
    list.push_back(jsonText(text));
  }
  return list;
}

// Each plug-in after the first, with its own figures.
nlohmann::ordered_json chainJson(const RenderResult &result) {
  nlohmann::ordered_json chain = nlohmann::ordered_json::array();
  for (const RenderResult &link : result.chain) {
    nlohmann::ordered_json one;
    one["plugin"] = jsonText(link.pluginFile);
    one["effectName"] = jsonText(link.effectName);
    one["product"] = jsonText(link.productName);
    one["pluginInputs"] = link.inputs;
    one["pluginOutputs"] = link.outputs;
    one["latency"] = link.latency;
    one["latencyAtResume"] = link.latencyAtResume;
    one["latencyChanges"] = link.latencyChanges;
    one["eventsReceived"] = link.eventsIn;
    one["eventsSent"] = link.events;
    one["controlChanges"] = link.controlChanges;
    one["eventsDropped"] = link.droppedEvents;
    one["channels"] = jsonTexts(link.channelNotes);
    one["warnings"] = jsonTexts(link.warnings);
    chain.push_back(one);
  }
  return chain;
}

} // namespace

std::string summaryJson(const RenderOptions &options, const RenderResult &result) {
  nlohmann::ordered_json j;
  // The key "input" is always present, and is null when there is no audio input.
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
  // "output" is the first file written, or null when none was written.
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
  // resampledFrom is null unless the input was converted (a positive rate).
  j["resampledFrom"] = result.resampledFrom > 0.0 ? nlohmann::ordered_json(result.resampledFrom)
                                                  : nlohmann::ordered_json();
  j["inputChannels"] = result.inputChannels;
  if (!options.sidechain.empty()) {
    j["sidechain"] = jsonText(options.sidechain);
    j["sidechainChannels"] = result.sidechainChannels;
  }
  j["pluginInputs"] = result.inputs;
  j["pluginOutputs"] = result.outputs;
  j["blockSize"] = options.block;
  j["blocks"] = result.blocks;
  j["latency"] = result.latency;
  j["latencyAtResume"] = result.latencyAtResume;
  j["latencyCompensated"] = result.latencyCompensated;
  j["latencyChanges"] = result.latencyChanges;
  j["tailFrames"] = result.tailFrames;
  // tailSeconds is derived from tailFrames and the rate, the same way as in the text summary.
  j["tailSeconds"] = static_cast<double>(result.tailFrames) / result.sampleRate;
  j["eventsSent"] = result.events;
  j["controlChanges"] = result.controlChanges;
  j["eventsLeftOutOfMidiFile"] = result.midiNotKept;
  j["eventsDropped"] = result.droppedEvents;
  j["warnings"] = jsonTexts(result.warnings);
  j["channels"] = jsonTexts(result.channelNotes);
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  for (std::size_t n = 0; n < result.levels.size(); ++n) {
    // overFullScale is true when the peak is above 1.0, whether or not samples clipped.
    outputs.push_back({{"output", n + 1},
                       {"peak", jsonNumberValue(result.levels[n].peak)},
                       {"clipped", result.levels[n].clipped},
                       {"overFullScale", result.levels[n].peak > 1.0f},
                       {"nonFinite", result.levels[n].nonFinite}});
  }
  j["outputs"] = outputs;
  // Chain fields are added only for a chain, so a single plug-in's JSON has no chain key.
  if (!result.chain.empty()) {
    j["chainLatency"] = result.chainLatency;
    j["chain"] = chainJson(result);
  }
  j["seconds"] = result.seconds;
  // dump() with no indent gives the whole summary as one compact line.
  return j.dump();
}

} // namespace plughost
