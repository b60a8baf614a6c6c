// The channel map over the render's own rule.
#include "plughost/ChannelMap.h"

#include "render/ChannelMap.h"

namespace plughost {

// The public kSilence and kMixdown markers must equal the render's, because the sources that
// chooseChannels fills are handed to callers unchanged.
static_assert(ChannelMap::kSilence == kSilence && ChannelMap::kMixdown == kMixdown,
              "the public markers are the render's");

ChannelMap mapChannels(int channels, int inputs, const std::string &list) {
  // Negative counts are refused here, before chooseChannels sees them; zero channels or zero
  // inputs pass through to it.
  if (channels < 0 || inputs < 0) {
    throw Error("a channel map is for 0 or more channels into 0 or more inputs (not " +
                std::to_string(channels) + " into " + std::to_string(inputs) + ")");
  }
  ChannelMap map;
  std::string error;
  if (!chooseChannels(list, channels, inputs, "the plug-in", map.sources, map.notes, error)) {
    throw Error(error);
  }
  return map;
}

} // namespace plughost
