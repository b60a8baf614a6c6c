/*
 * Loads the plug-in named in the render options, checks what it declares, and prepares what a
 * render needs: the channel map from file channels to plug-in inputs, the choice of processing
 * entry, the selected program and any --set parameter values. setUpPlugin fills RenderSetup, which
 * the render works from, and RenderResult, which reports names, counts, channel notes and applied
 * settings. Each --set text is turned into an index and a value in 0..1 by resolveSetting and
 * parseValue. Every failure returns false with a one-line message in error.
 */
#include "RenderSetup.h"

#include "ChannelMap.h"
#include "FileNames.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace plughost {

namespace {

// Accepts only trimmed text that strtod consumes whole: '0.25' gives 0.25, while '0.5x', an empty
// value, 'nan', 'inf' and '1e400' (ERANGE) are rejected as not numbers, and '1.5' is rejected for
// leaving 0..1, whose ends are both allowed.
bool parseValue(const std::string &setting, const std::string &text, float &value,
                std::string &error) {
  const std::string t = trimmed(text);
  char *end = nullptr;
  // Cleared so that the ERANGE test below sees only this strtod call.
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

// Keys of one to nine digits count as indices; nine digits stay below 2^31, so atoi cannot
// overflow. A parameter whose name is all digits can therefore be set only by index.
bool isIndex(const std::string &key) {
  return !key.empty() && key.size() < 10 &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool resolveSetting(host::PluginInstance &instance, const std::string &setting,
                    ParamSetting &resolved, std::string &error) {
  // The last '=' splits key from value, so 'a=b=0.5' sets 'a=b' to 0.5; text with no '=' or
  // nothing before it gives an empty key.
  const auto equals = setting.rfind('=');
  const std::string key = equals == std::string::npos ? "" : trimmed(setting.substr(0, equals));
  if (key.empty()) {
    error = "--set '" + setting + "': expected NAME=VALUE or INDEX=VALUE";
    return false;
  }
  const int32_t count = instance.record()->paramCount;
  if (isIndex(key)) {
    resolved.index = std::atoi(key.c_str());
    // Only the upper bound needs checking, since isIndex admits no sign.
    if (resolved.index >= count) {
      error = "--set " + setting + ": unknown parameter index " + key + " (the plug-in has " +
              (count > 0 ? std::to_string(count) + " parameters, 0 to " + std::to_string(count - 1)
                         : std::string("no parameters")) +
              ")";
      return false;
    }
  } else {
    const std::string wanted = toLower(key);
    std::vector<int32_t> matches;
    std::string known;
    for (int32_t i = 0; i < count; ++i) {
      const std::string name = trimmed(instance.paramName(i));
      if (toLower(name) == wanted) {
        matches.push_back(i);
      }
      // Names for the error message are added only while the list is under 300 characters, so the
      // last one added may carry it past that.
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
    // Only the first two matching indices are named in the message.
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

} // namespace

bool setUpPlugin(const RenderOptions &options, int fileChannels, RenderSetup &setup,
                 RenderResult &result, std::string &error) {
  if (!loadPlugin(options.plugin, setup.plugin, error)) {
    return false;
  }
  host::PluginInstance &instance = *setup.plugin.instance;
  const fw::EffectRecord *record = instance.record();
  result.pluginFile = setup.plugin.library->path();
  result.effectName = trimmed(instance.text(fw::kReqEffectName));
  if (result.effectName.empty()) {
    result.effectName = std::filesystem::path(result.pluginFile).stem().string();
  }
  result.inputs = record->inputCount;
  result.outputs = record->outputCount;
  result.inputChannels = fileChannels;
  // Outputs must be 1 to 256 and inputs 0 to 256; with no output there is nothing to write.
  if (result.outputs < 1 || result.outputs > 256 || result.inputs < 0 || result.inputs > 256) {
    error = result.effectName + " declares " + std::to_string(result.inputs) + " inputs and " +
            std::to_string(result.outputs) + " outputs: nothing to render";
    return false;
  }
  // Example: a 2-channel file into a 0-input plug-in gives an empty map and a note that the file
  // sets only the length; an input with no channels into a 2-input plug-in gives {kSilence,
  // kSilence}. With no audio to map, --channels is an error.
  if (fileChannels == 0 || result.inputs == 0) {
    // No audio goes in: every input gets silence.
    if (!options.channels.empty()) {
      error = "--channels: " + (fileChannels == 0 ? std::string("there is no audio input")
                                                  : result.effectName + " takes no audio input");
      return false;
    }
    setup.channelMap.assign(static_cast<std::size_t>(result.inputs), kSilence);
    if (fileChannels > 0) {
      result.channelNotes.push_back(result.effectName + " takes no audio input: " + options.input +
                                    " gives only the length");
    }
  } else if (!chooseChannels(options.channels, fileChannels, result.inputs, result.effectName,
                             setup.channelMap, result.channelNotes, error)) {
    return false;
  }
  // The overwriting entry is used only when the flag is set and the entry exists; otherwise the
  // process entry must exist.
  setup.overwriting =
      (record->flags & fw::kFlagOverwriting) != 0 && record->overwritingEntry != nullptr;
  if (!setup.overwriting && record->processEntry == nullptr) {
    error = result.effectName + " has no processing entry";
    return false;
  }
  result.overwriting = setup.overwriting;

  // The program is selected before any --set value is written, so the --set values are the last
  // ones applied.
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
  // All settings are resolved before any is written, so one bad --set fails the call with no
  // parameter changed by --set.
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
    // Name and display text are read back after the write, so the result shows the plug-in's own
    // rendering of the value.
    result.settings.push_back(
        AppliedSetting{setting.index, trimmed(instance.paramName(setting.index)), setting.value,
                       trimmed(instance.paramDisplay(setting.index))});
  }
  return true;
}

} // namespace plughost
