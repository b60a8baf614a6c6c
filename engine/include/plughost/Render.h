// Rendering an audio file through a plug-in, as a host plays it: what to
// render (RenderOptions, the options of `plughost render`) and what the
// render did (RenderResult). The render streams: memory stays the same
// whatever the file's length. Its outputs are written all or none.
#pragma once

#include "plughost/Error.h"
#include "plughost/RenderTypes.h"

#include <string>

namespace plughost {

// The checks of the options alone, before any file is looked at: false with
// a one-line reason in `error` for a mistake on the command line.
bool checkRenderOptions(const RenderOptions &options, std::string &error);
// Something to render: an input file, a MIDI file or a length. False with a
// one-line reason.
bool checkSource(const RenderOptions &options, std::string &error);
// True for the names of standard output: /dev/stdout, /dev/fd/1,
// /proc/self/fd/1 (an output written there is streamed).
bool isStandardOutputName(const std::string &path);

// Renders `options.input` (or a MIDI file, or silence of `options.length`)
// through `options.plugin` into `options.output` and the other files asked
// for. Throws Error with a one-line reason on failure; nothing is written
// then, and files that were there stay as they were.
RenderResult render(const RenderOptions &options);

// A few lines about what a render did, as `plughost render` prints them.
std::string renderSummary(const RenderOptions &options, const RenderResult &result);

// The same as one JSON object (one line, no newline), as `plughost render
// --json` prints it.
std::string renderJson(const RenderOptions &options, const RenderResult &result);

// Chain files: the plug-ins of a render (options.plugin, then
// options.chain), each with its program, preset and settings, and the
// options that shape the stream (block, tail, tempo, startBeat, channels,
// latencyCompensation), as a small JSON document that repeats the render
// exactly. readChainFile fills those fields (the rest at their defaults) and
// throws Error naming the file and the fault; a relative preset path in it
// is taken from the file's folder. saveChainFile writes it whole or not at
// all, with absolute paths for presets and for plug-ins named by a path.
RenderOptions readChainFile(const std::string &path);
std::string chainFileJson(const RenderOptions &options);
void saveChainFile(const std::string &path, const RenderOptions &options);

} // namespace plughost
