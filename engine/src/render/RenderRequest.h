// The first stage of a render: the request checked before any work is done.
#pragma once

#include "plughost/RenderTypes.h"

#include <string>
#include <vector>

namespace plughost {

constexpr double kMaxLengthSeconds = 86400.0; // --length, and a MIDI file's length

// The checks of the options alone, before any file is looked at: a failure
// is a mistake on the command line. `error` holds one line.
bool checkOptions(const RenderOptions &options, std::string &error);
// Something to render: an input file, a MIDI file or a length. False with a
// one-line reason.
bool checkHasSource(const RenderOptions &options, std::string &error);

// True when both names lead to the same file (through any path, symbolic
// link or hard link); false when either does not exist.
bool sameFile(const std::string &a, const std::string &b);

// The presets saved after the render, one per plug-in (the first, then the
// chain's), empty where none is.
std::vector<std::string> savedPresets(const RenderOptions &options);

// The final names of the files a render writes: the audio (one per output
// with `split`), the MIDI file, the CSV, the picture and the presets.
std::vector<std::string> plannedOutputs(const RenderOptions &options, int32_t pluginOutputs);

// True when both names lead to the same place once made absolute, with
// their links, "." and ".." resolved (the file need not exist).
bool sameNormalPath(const std::string &a, const std::string &b);

// The one check that keeps every file a render reads (`inputs`: the audio
// input, the MIDI file; empty names are skipped) from every file it writes:
// refuses an output that is an input by device and inode, or by its
// normalised path; with `noClobber` also any output that exists already.
// False with a one-line reason.
bool protectFiles(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs,
                  bool noClobber, std::string &error);

} // namespace plughost
