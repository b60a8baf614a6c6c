// The second stage of a render: the plug-in opened and set up for the file
// (its inputs and outputs checked, program and parameters set, the file's
// channels mapped onto its inputs).
#pragma once

#include "plugin/LoadedPlugin.h"
#include "render/Render.h"

#include <string>
#include <vector>

namespace plughost {

struct RenderSetup {
  LoadedPlugin plugin;
  bool overwriting = false;
  std::vector<int> channelMap;          // per plug-in input: a file channel, kSilence or kMixdown
  std::vector<ParamSetting> automation; // the settings that change over time
};

// The times of "V1@T1,V2@T2,...": seconds ("2", "2s") or beats ("4b", at
// `tempo` from the render's start). Fills `points` with the times and the
// values' texts. False with a one-line reason.
bool parseAutomation(const std::string &text, double tempo,
                     std::vector<std::pair<double, std::string>> &points, std::string &error);

// Loads the plug-in named in `options` and sets it up for a file of
// `fileChannels` channels; fills the plug-in's part of `result`. False with
// a one-line reason.
bool setUpPlugin(const RenderOptions &options, int fileChannels, RenderSetup &setup,
                 RenderResult &result, std::string &error);

} // namespace plughost
