/*
 * Builds and applies channel maps, which give each plug-in input a source: a 0-based channel of
 * the file or of an earlier plug-in's outputs, or kSilence, kMixdown or kMixdownSidechain.
 * parseChannelList reads the --channels text, and chooseChannels turns it into a map or, with no
 * text, picks one by a default rule and writes notes for the user. chooseSidechainChannels maps
 * the main inputs as usual, then appends the sidechain's inputs with their channels shifted past
 * the file's main ones. fillInputs (interleaved frames) and fillInputsFromChannels (one buffer per
 * channel) then fill the plug-in's input buffers as the map says.
 */
#include "render/ChannelMap.h"

#include "files/FileNames.h"

#include <algorithm>
#include <cstdlib>

namespace plughost {

namespace {

// range(3, 8) gives "3 to 8"; range(2, 2) gives "2".
std::string range(int first, int last) { // 1-based, inclusive
  return first == last ? std::to_string(first)
                       : std::to_string(first) + " to " + std::to_string(last);
}

// "input 3 gets silence", "inputs 3 to 8 get silence".
std::string silentInputs(int first, int last) {
  return (first == last ? "input " : "inputs ") + range(first, last) +
         (first == last ? " gets silence" : " get silence");
}

} // namespace

bool parseChannelList(const std::string &text, std::vector<int> &list, std::string &error) {
  list.clear();
  std::string field;
  // The added comma ends the last field like the others: "1,1" yields fields "1" and "1", while
  // empty text yields one empty field and fails.
  const std::string all = text + ",";
  for (char c : all) {
    if (c != ',') {
      field += c;
      continue;
    }
    const std::string t = trimmed(field);
    field.clear();
    // At most four digits, so atoi cannot overflow; "0" (silence) passes and 1025 to 9999 are
    // rejected below.
    const bool digits = !t.empty() && t.size() <= 4 && std::all_of(t.begin(), t.end(), [](char d) {
      return d >= '0' && d <= '9';
    });
    if (!digits || std::atoi(t.c_str()) > 1024) {
      error = "--channels " + text +
              ": expected file channel numbers separated by commas, e.g. 1 or 1,1 (0 for silence)";
      return false;
    }
    list.push_back(std::atoi(t.c_str()));
  }
  if (list.size() > 256) {
    error = "--channels " + text + ": more than 256 inputs";
    return false;
  }
  return true;
}

bool chooseChannels(const std::string &text, int fileChannels, int inputs,
                    const std::string &effectName, std::vector<int> &map,
                    std::vector<std::string> &notes, std::string &error,
                    const ChannelSource &source) {
  // An empty source name means the input comes from the file; otherwise it is an earlier plug-in,
  // and notes say "output" instead of "channel".
  const bool file = source.name.empty();
  const std::string unit = file ? "channel" : "output";
  // Every input starts silent; only the ones chosen below change.
  map.assign(static_cast<std::size_t>(inputs), kSilence);
  notes.clear();
  if (!text.empty()) {
    std::vector<int> list;
    if (!parseChannelList(text, list, error)) {
      return false;
    }
    if (static_cast<int>(list.size()) > inputs) {
      error = "--channels " + text + " names " +
              plural(static_cast<int>(list.size()), "input", "inputs") + " but " + effectName +
              " takes " + plural(inputs, "input", "inputs");
      return false;
    }
    std::string described;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] > fileChannels) {
        error = "--channels " + text + ": the file has no channel " + std::to_string(list[i]) +
                " (it has " + plural(fileChannels, "channel", "channels") + ")";
        return false;
      }
      // List numbers are 1-based: "2,0" gives map {1, kSilence}.
      map[i] = list[i] == 0 ? kSilence : list[i] - 1;
      described += (i == 0 ? "" : ", ") + std::string("input ") + std::to_string(i + 1) + " from " +
                   (list[i] == 0 ? std::string("silence") : "channel " + std::to_string(list[i]));
    }
    notes.push_back("channels as asked: " + described);
    if (static_cast<int>(list.size()) < inputs) {
      notes.push_back(silentInputs(static_cast<int>(list.size()) + 1, inputs));
    }
    return true;
  }
  // Returns true with every input still silent.
  if (fileChannels <= 0 || inputs <= 0) {
    return true; // nothing to feed, or nothing fed: every input gets silence
  }
  if (fileChannels == inputs) {
    for (int i = 0; i < inputs; ++i) {
      map[i] = i;
    }
    return true;
  }
  // With one input, every channel is averaged into it.
  if (inputs == 1) {
    map[0] = kMixdown;
    notes.push_back((file ? std::string("the file") : source.name) + "'s " +
                    std::to_string(fileChannels) + " " + unit +
                    "s mixed down to one for the plug-in's one input" +
                    (file ? " (--channels 1 takes the first only)" : ""));
    return true;
  }
  // Only one channel: inputs is at least 2 here, since one input and no inputs were handled above,
  // so the channel feeds inputs 1 and 2 and the rest stay silent.
  if (fileChannels == 1) {
    map[0] = 0;
    map[1] = 0;
    if (inputs > 2) {
      notes.push_back((file ? std::string("the mono file") : source.name + "'s one output") +
                      " feeds inputs 1 and 2; " + silentInputs(3, inputs));
    }
    return true;
  }
  // Otherwise channels go to inputs in order: 6 channels into 2 inputs give map {0, 1} and the
  // note "channels 3 to 6 of the file are left out".
  const int shared = std::min(fileChannels, inputs);
  for (int i = 0; i < shared; ++i) {
    map[i] = i;
  }
  if (inputs > fileChannels) {
    notes.push_back(silentInputs(fileChannels + 1, inputs) + " (" +
                    (file ? std::string("the file") : source.name) + " has " +
                    plural(fileChannels, unit.c_str(), (unit + "s").c_str()) + ")");
  } else {
    // Chooses singular or plural wording when exactly one channel is left out.
    const bool one = inputs + 1 == fileChannels;
    notes.push_back(unit + (one ? " " : "s ") + range(inputs + 1, fileChannels) + " of " +
                    (file ? std::string("the file") : source.name) + (one ? " is" : " are") +
                    " left out (the plug-in takes " + plural(inputs, "input", "inputs") + ")");
  }
  return true;
}

namespace {

// "input 2 from channel 1, input 3 silence" for inputs first.. of `map`.
std::string describeInputs(const std::vector<int> &map, std::size_t first, int channelBase,
                           const std::string &mixed) {
  std::string out;
  for (std::size_t i = first; i < map.size(); ++i) {
    out += (out.empty() ? "" : ", ") + std::string("input ") + std::to_string(i + 1) + " ";
    if (map[i] == kSilence) {
      out += "silence";
    } else if (map[i] == kMixdown || map[i] == kMixdownSidechain) {
      out += mixed;
    } else {
      // channelBase is subtracted so that sidechain sources, which are shifted past the file's
      // channels, are numbered from 1 within the sidechain.
      out += "from channel " + std::to_string(map[i] - channelBase + 1);
    }
  }
  return out;
}

} // namespace

void fillInputsFromChannels(const std::vector<int> &map, const float *const *channels, int count,
                            int frames, float *const *inputs) {
  for (std::size_t c = 0; c < map.size(); ++c) {
    float *in = inputs[c];
    const int source = map[c];
    // With no channels there is nothing to average, so a mixdown also gets silence, which avoids
    // dividing by zero.
    if (source == kSilence || count == 0) {
      std::fill(in, in + frames, 0.0f);
    } else if (source == kMixdown) {
      // Summed in the order fillInputs sums a file's frames: the same samples.
      const float scale = 1.0f / static_cast<float>(count);
      for (int i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < count; ++k) {
          sum += channels[k][i];
        }
        in[i] = sum * scale;
      }
    } else {
      std::copy_n(channels[source], frames, in);
    }
  }
}

bool chooseSidechainChannels(const std::string &list, int fileChannels, int sidechainChannels,
                             int inputs, int outputs, const std::string &effectName,
                             const std::string &sidechainName, std::vector<int> &map,
                             std::vector<std::string> &notes, std::string &error) {
  // The main part takes as many inputs as there are outputs; a sidechain needs at least one input
  // past them, and at least one channel.
  if (outputs >= inputs || sidechainChannels < 1) {
    error = "--sidechain: " + effectName + " takes " + plural(inputs, "input", "inputs") +
            " for its " + plural(outputs, "output", "outputs") +
            ": none is left past its main ones for a sidechain";
    return false;
  }
  std::vector<int> side;
  std::vector<std::string> sideNotes;
  // The --channels list applies only to the main inputs; the sidechain's inputs always use the
  // default rule.
  if (!chooseChannels(list, fileChannels, outputs, effectName, map, notes, error) ||
      !chooseChannels("", sidechainChannels, inputs - outputs, effectName, side, sideNotes,
                      error)) {
    return false;
  }
  // The interleaved frames hold the main channels and then the sidechain's, so indices are
  // shifted: with 2 main channels, sidechain {0, 1} becomes {2, 3}, and its mixdown becomes
  // kMixdownSidechain.
  for (int source : side) {
    map.push_back(source >= 0          ? source + fileChannels
                  : source == kMixdown ? kMixdownSidechain
                                       : kSilence);
  }
  notes.push_back("sidechain " + sidechainName + " (" +
                  plural(sidechainChannels, "channel", "channels") + "): " +
                  describeInputs(map, static_cast<std::size_t>(outputs), fileChannels,
                                 "its channels mixed down"));
  return true;
}

std::string extraInputsNote(const std::vector<int> &map, int outputs,
                            const std::string &effectName) {
  // No note when the map has no inputs past the outputs.
  if (outputs < 1 || static_cast<std::size_t>(outputs) >= map.size()) {
    return std::string();
  }
  return effectName + " takes " + plural(static_cast<int>(map.size()), "input", "inputs") +
         " for " + plural(outputs, "output", "outputs") +
         "; those past the main ones are often a sidechain (key): " +
         describeInputs(map, static_cast<std::size_t>(outputs), 0, "the file mixed down") +
         " (--sidechain FILE feeds them from another file)";
}

void fillInputs(const std::vector<int> &map, const float *file, int fileChannels, int frames,
                float *const *inputs, int mainChannels) {
  // A negative count means there is no sidechain: every channel of the frame is a main one.
  if (mainChannels < 0) {
    mainChannels = fileChannels;
  }
  for (std::size_t c = 0; c < map.size(); ++c) {
    float *in = inputs[c];
    const int source = map[c];
    // A null file (the tail) gives silence on every input.
    if (file == nullptr || source == kSilence) {
      std::fill(in, in + frames, 0.0f);
    } else if (source == kMixdown || source == kMixdownSidechain) {
      // kMixdown averages channels 0 to main-1, and kMixdownSidechain averages main to
      // fileChannels-1; with 4 channels and main 2, each sample is (f[2] + f[3]) / 2.
      const int from = source == kMixdown ? 0 : mainChannels;
      const int to = source == kMixdown ? mainChannels : fileChannels;
      const float scale = 1.0f / static_cast<float>(to - from);
      for (int i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int k = from; k < to; ++k) {
          sum += file[i * fileChannels + k];
        }
        in[i] = sum * scale;
      }
    } else {
      for (int i = 0; i < frames; ++i) {
        // Interleaved: channel `source` of frame i is at i * fileChannels + source.
        in[i] = file[i * fileChannels + source];
      }
    }
  }
}

} // namespace plughost
