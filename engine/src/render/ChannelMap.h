// Which channel of the file feeds which input of the plug-in. The rule
// without --channels: the same number of channels go one to one; a mono file
// feeds the first two inputs; a file of several channels into a one-input
// plug-in is mixed down (the mean of its channels); inputs beyond the file's
// channels get silence; channels beyond the plug-in's inputs are left out;
// with no file channels or no inputs, every input gets silence.
// --channels lists, for input 1, 2, ..., the file channel that feeds it
// (1-based; 0 for silence): "1" takes the left channel only, "1,1" feeds
// both inputs from the left.
#pragma once

#include <string>
#include <vector>

namespace plughost {

constexpr int kSilence = -1; // the input gets silence
constexpr int kMixdown = -2; // the input gets the mean of every file channel (of the main ones)
constexpr int kMixdownSidechain = -3; // the mean of the sidechain's channels

// Checks the text of --channels alone: numbers from 0 to 1024 separated by
// commas, at most 256 of them. False with a one-line reason.
bool parseChannelList(const std::string &text, std::vector<int> &list, std::string &error);

// Where the channels come from, as the notes name it: the file, or the
// plug-in before this one in a chain (`name` its name; its channels are
// outputs).
struct ChannelSource {
  std::string name; // empty: the file
};

// For each of the `inputs` plug-in inputs, the 0-based file channel that
// feeds it, kSilence or kMixdown. `notes` says in words what is not one to
// one. False with a one-line reason when the list names a channel the file
// does not have or more inputs than the plug-in takes.
bool chooseChannels(const std::string &list, int fileChannels, int inputs,
                    const std::string &effectName, std::vector<int> &map,
                    std::vector<std::string> &notes, std::string &error,
                    const ChannelSource &source = {});

// Fills the plug-in's input buffers from `frames` interleaved frames of the
// file (null: silence). With a sidechain, the file's frames hold the main
// channels, then the sidechain's from channel `mainChannels` on.
void fillInputs(const std::vector<int> &map, const float *file, int fileChannels, int frames,
                float *const *inputs, int mainChannels = -1);

// The same from `count` separate channels of `frames` samples each (the
// outputs of the plug-in before this one in a chain).
void fillInputsFromChannels(const std::vector<int> &map, const float *const *channels, int count,
                            int frames, float *const *inputs);

// With a sidechain: the main file's `fileChannels` onto the plug-in's main
// inputs (as many as its `outputs`, by chooseChannels with `list`), the
// sidechain's `sidechainChannels` onto the inputs after them (by the rule
// without a list), into one map over the frames fillInputs gets. `notes`
// says where both went. False with a one-line reason, also when the plug-in
// has no inputs past its main ones.
bool chooseSidechainChannels(const std::string &list, int fileChannels, int sidechainChannels,
                             int inputs, int outputs, const std::string &effectName,
                             const std::string &sidechainName, std::vector<int> &map,
                             std::vector<std::string> &notes, std::string &error);

// Without a sidechain, for a plug-in with more inputs than outputs: a note
// on what its inputs past the main ones get (often a key input). Empty when
// there are none.
std::string extraInputsNote(const std::vector<int> &map, int outputs,
                            const std::string &effectName);

} // namespace plughost
