// The second stage of a render: the plug-in opened and set up for the file
// (its inputs and outputs checked, program and parameters set, the file's
// channels mapped onto its inputs).
#pragma once

#include "plughost/RenderTypes.h"
#include "plugin/LoadedPlugin.h"
#include "render/Automation.h"
#include "render/ChannelMap.h"

#include <string>
#include <vector>

namespace plughost {

struct RenderSetup {
  LoadedPlugin plugin;
  bool overwriting = false;
  std::vector<int> channelMap;          // per plug-in input: a file channel, kSilence or kMixdown
  std::vector<ParamSetting> automation; // the settings that change over time
};

// Loads the plug-in named in `options` and sets it up for a file of
// `fileChannels` channels (or, in a chain, for the outputs of the plug-in
// `source` names); fills the plug-in's part of `result`. False with a
// one-line reason.
bool setUpPlugin(const RenderOptions &options, int fileChannels, RenderSetup &setup,
                 RenderResult &result, std::string &error, const ChannelSource &source = {});

// The options of the chain's plug-in `link` (0: the first after
// `options.plugin`): the render's, with that plug-in's own settings and no
// --channels (the first plug-in's alone); the MIDI file only for the last.
RenderOptions chainLinkOptions(const RenderOptions &options, std::size_t link);

} // namespace plughost
