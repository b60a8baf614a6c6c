/*
 * Loads one plug-in and readies it for a render. It locates and loads the library, records the
 * plug-in's names and input and output counts in the result, and maps the file's channels onto the
 * plug-in's inputs. It then chooses overwriting or adding processing and applies the program, the
 * preset and the --set values in that order, so each later one can override an earlier one.
 * resolveSetting turns each NAME=VALUE text into a parameter index with one value, or with timed
 * points when the value contains '@'. Settings with points are also kept in setup.automation.
 * chainLinkOptions derives the options each later plug-in of a chain is set up with.
 */
#include "render/RenderSetup.h"

#include "files/FileNames.h"
#include "plugin/ParamText.h"
#include "preset/Presets.h"
#include "render/Automation.h"
#include "render/ChannelMap.h"
#include "scan/PluginNames.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace plughost {

namespace {

// rfind splits at the last '=', so a key may contain '=' but a value may not. For example,
// "a=b=0.5" gives the key "a=b" and the value text "0.5".
bool resolveSetting(host::PluginInstance &instance, const std::string &setting, double tempo,
                    ParamSetting &resolved, std::string &error) {
  const auto equals = setting.rfind('=');
  // With no '=' at all the key is empty, and the text is refused with the same message as "=0.5".
  const std::string key = equals == std::string::npos ? "" : trimmed(setting.substr(0, equals));
  if (key.empty()) {
    error = "--set '" + setting + "': expected NAME=VALUE or INDEX=VALUE";
    return false;
  }
  const std::string text = setting.substr(equals + 1);
  // findParameter turns the key into resolved.index; its error is prefixed with the whole --set
  // text so the user sees which one failed.
  if (!findParameter(instance, key, resolved.index, error)) {
    error = "--set " + setting + ": " + error;
    return false;
  }
  // Without '@' the value is one fixed value; parameterValueFromText turns the text into the raw
  // value the plug-in takes.
  if (text.find('@') == std::string::npos) {
    if (!parameterValueFromText(instance, resolved.index, text, resolved.value, error)) {
      error = "--set " + setting + ": " + error;
      return false;
    }
    return true;
  }
  std::vector<std::pair<double, std::string>> points;
  // Each point comes back as a time in seconds paired with its value text, which is converted
  // below in the same way as a fixed value.
  if (!parseAutomation(text, tempo, points, error)) {
    error = "--set " + setting + ": " + error;
    return false;
  }
  // The first point whose text the plug-in cannot read ends the setting with an error.
  for (const auto &[seconds, valueText] : points) {
    float value = 0.0f;
    if (!parameterValueFromText(instance, resolved.index, valueText, value, error)) {
      error = "--set " + setting + ": " + error;
      return false;
    }
    resolved.points.push_back(AutomationPoint{seconds, value});
  }
  // The first point's value becomes the static value, which setUpPlugin applies before playing
  // starts.
  resolved.value = resolved.points.front().value;
  return true;
}

} // namespace

// Copies all of the render's options, then replaces the plug-in-specific fields with the link's
// own. --channels is cleared because only the first plug-in maps file channels. The chain is
// cleared so the link is set up as a single plug-in.
RenderOptions chainLinkOptions(const RenderOptions &options, std::size_t link) {
  RenderOptions own = options;
  // at() throws std::out_of_range when link is not a valid index into the chain.
  const ChainLink &chained = options.chain.at(link);
  own.plugin = chained.plugin;
  own.program = chained.program;
  own.preset = chained.preset;
  own.presetForce = chained.presetForce;
  own.settings = chained.settings;
  own.channels.clear();
  own.chain.clear();
  // Only the last link keeps the MIDI output name. With 3 links, link 2 keeps it (2 + 1 is not
  // below 3), while links 0 and 1 clear it.
  if (link + 1 < options.chain.size()) {
    own.midi.clear();
  }
  return own;
}

bool setUpPlugin(const RenderOptions &options, int fileChannels, RenderSetup &setup,
                 RenderResult &result, std::string &error, const ChannelSource &source) {
  // An empty file name means locatePlugin failed, with its reason already in error.
  const std::string file = locatePlugin(options.plugin, "", error);
  if (file.empty() || !loadPluginFile(file, options.plugin, setup.plugin, error)) {
    return false;
  }
  host::PluginInstance &instance = *setup.plugin.instance;
  const fw::EffectRecord *record = instance.record();
  result.pluginFile = setup.plugin.library->path();
  // When the plug-in reports no name, the library's file stem is used; for example,
  // ".../Reverb.dll" gives "Reverb".
  result.effectName = trimmed(instance.text(fw::kReqEffectName));
  if (result.effectName.empty()) {
    result.effectName = std::filesystem::path(result.pluginFile).stem().string();
  }
  result.productName = trimmed(instance.text(fw::kReqProductText));
  result.inputs = record->inputCount;
  result.outputs = record->outputCount;
  result.inputChannels = fileChannels;
  // Accepts 1 to 256 outputs and 0 to 256 inputs; anything else is refused before any channel is
  // mapped.
  if (result.outputs < 1 || result.outputs > 256 || result.inputs < 0 || result.inputs > 256) {
    error = result.effectName + " declares " + std::to_string(result.inputs) + " inputs and " +
            std::to_string(result.outputs) + " outputs: nothing to render";
    return false;
  }
  // result.sidechainChannels is read here, not set, so the caller must fill it before calling.
  if (fileChannels == 0 || result.inputs == 0) {
    // No audio goes in: every input gets silence.
    if (result.sidechainChannels > 0) {
      error = "--sidechain: " + result.effectName + " takes no audio input";
      return false;
    }
    if (!options.channels.empty()) {
      error = "--channels: " + (fileChannels == 0 ? std::string("there is no audio input")
                                                  : result.effectName + " takes no audio input");
      return false;
    }
    // With no audio going in, every plug-in input is mapped to kSilence.
    setup.channelMap.assign(static_cast<std::size_t>(result.inputs), kSilence);
    // A note is added only when there was audio that the plug-in ignores. Its wording depends on
    // whether that audio came from a file or from an earlier plug-in in the chain (source.name).
    if (fileChannels > 0) {
      result.channelNotes.push_back(result.effectName + " takes no audio input: " +
                                    (source.name.empty() ? options.input + " gives only the length"
                                                         : source.name + "'s audio ends there"));
    }
  } else if (result.sidechainChannels > 0) {
    // With a sidechain, chooseSidechainChannels maps both the main file's channels and the
    // sidechain's channels onto the inputs.
    if (!chooseSidechainChannels(options.channels, fileChannels, result.sidechainChannels,
                                 result.inputs, result.outputs, result.effectName,
                                 options.sidechain, setup.channelMap, result.channelNotes, error)) {
      return false;
    }
  } else if (!chooseChannels(options.channels, fileChannels, result.inputs, result.effectName,
                             setup.channelMap, result.channelNotes, error, source)) {
    return false;
  } else if (options.channels.empty() && source.name.empty()) {
    const std::string note = extraInputsNote(setup.channelMap, result.outputs, result.effectName);
    if (!note.empty()) {
      result.channelNotes.push_back(note);
    }
  }
  // Overwriting processing needs both the flag and its entry point. Otherwise the adding entry is
  // used, and the plug-in is refused if that entry is missing too.
  setup.overwriting =
      (record->flags & fw::kFlagOverwriting) != 0 && record->overwritingEntry != nullptr;
  if (!setup.overwriting && record->processEntry == nullptr) {
    error = result.effectName + " has no processing entry";
    return false;
  }
  result.overwriting = setup.overwriting;

  if (options.program >= 0) {
    // The program must be below programCount. For example, with 8 programs, --program 8 is refused
    // with "has 8 programs, 0 to 7"; with 0 programs the range part is left out.
    if (options.program >= record->programCount) {
      error = "--program " + std::to_string(options.program) + ": " + result.effectName + " has " +
              plural(record->programCount, "program", "programs") +
              (record->programCount > 0 ? ", 0 to " + std::to_string(record->programCount - 1)
                                        : std::string());
      return false;
    }
    instance.dispatch(fw::kReqSetProgram, 0, options.program);
  }
  // The preset is loaded after the program is chosen, so the preset's values replace the
  // program's.
  if (!options.preset.empty() &&
      !loadPresetFile(instance, options.preset, options.presetForce, error)) {
    return false;
  }
  std::vector<ParamSetting> settings;
  // Every --set is resolved before any is applied, so a mistake in any of them is reported before
  // a value is set.
  for (const auto &text : options.settings) {
    ParamSetting setting{};
    if (!resolveSetting(instance, text, options.tempo, setting, error)) {
      return false;
    }
    settings.push_back(setting);
  }
  for (const auto &setting : settings) {
    std::vector<std::string> pointDisplays;
    // The displays of the points are taken before the static value is set.
    for (const auto &point : setting.points) {
      pointDisplays.push_back(displayAt(instance, setting.index, point.value));
    }
    // paramDisplay is read after this setParam, so the display reported is that of the applied
    // value.
    instance.setParam(setting.index, setting.value);
    result.settings.push_back(
        AppliedSetting{setting.index, trimmed(instance.paramName(setting.index)), setting.value,
                       trimmed(instance.paramDisplay(setting.index)), setting.points,
                       trimmed(instance.paramLabel(setting.index)), std::move(pointDisplays)});
    // Only settings with points go to setup.automation; a fixed setting is applied once, here.
    if (!setting.points.empty()) {
      setup.automation.push_back(setting);
    }
  }
  return true;
}

} // namespace plughost
