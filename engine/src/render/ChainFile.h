// Chain files: a render's plug-ins, each with its program, preset and
// settings, and the options that shape its stream (block size, tail, tempo,
// start beat, the first plug-in's channels, latency compensation), as a
// small JSON document, so that a render can be repeated exactly later:
//
//   {"plughostChain": 1,
//    "plugins": [{"plugin": "ZamComp-vst", "set": {"threshold": "-20 dB",
//                                                  "ratio": {"raw": 0.25}}},
//                {"plugin": "/opt/vst/Limiter.so", "program": 2,
//                 "preset": "/home/me/loud.fxp", "force": false,
//                 "set": ["ceiling=-1dB", "gain=0dB@0,6dB@8b"]}],
//    "block": 512, "tail": "auto", "tempo": 120, "startBeat": 0,
//    "channels": "1,1", "latencyCompensation": true}
//
// "set" is an object of NAME: VALUE (VALUE a text as --set takes it:
// display text, raw:V or automation; or {"raw": V}), or a list of
// "NAME=VALUE" texts. Only "plugins" is required. A relative preset path
// is taken from the chain file's folder; the file written holds absolute
// paths for presets and for plug-ins named by a path.
#pragma once

#include "plughost/RenderTypes.h"

#include <string>

namespace plughost {

// The chain file's text for the plug-ins and stream options of `options`.
std::string chainFileText(const RenderOptions &options);
// Reads `path` (at most 1 MiB) into a RenderOptions holding what it names,
// the rest at its defaults. False with a one-line reason naming the file.
bool readChainFile(const std::string &path, RenderOptions &options, std::string &error);
// Writes the chain file of `options` to `path`, whole or not at all.
bool writeChainFile(const std::string &path, const RenderOptions &options, std::string &error);

} // namespace plughost
