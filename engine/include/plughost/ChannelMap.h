// Which channel of the audio feeds which input of a plug-in, as a render
// chooses it, for hosts that play blocks through a Plugin themselves.
#pragma once

#include "plughost/Error.h"

#include <string>
#include <vector>

namespace plughost {

struct ChannelMap {
  static constexpr int kSilence = -1; // the input gets silence
  static constexpr int kMixdown = -2; // the input gets the mean of every channel
  // For each input in order: the 0-based channel that feeds it, kSilence or
  // kMixdown.
  std::vector<int> sources;
  // What is not one to one, in words ("input 3 gets silence"); empty when
  // nothing is worth saying.
  std::vector<std::string> notes;
};

// The map for `channels` channels of audio into `inputs` inputs (each 0 or
// more). Without `list`, render's default rule: the same number go one to
// one; mono feeds the first two inputs; several channels into one input are
// mixed down; inputs beyond the channels get silence and channels beyond the
// inputs are left out; with no channels or no inputs, every input gets
// silence. `list` is render's --channels text: for input 1, 2, ... the
// 1-based channel that feeds it, 0 for silence ("1,1"). Throws Error for a
// negative count, a list that does not read, that names a channel the audio
// does not have or more inputs than there are.
ChannelMap mapChannels(int channels, int inputs, const std::string &list = std::string());

} // namespace plughost
