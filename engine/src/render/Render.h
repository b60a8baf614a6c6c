// The render's driver. A render runs in stages: the request checked
// (RenderRequest.h), the plug-in opened and set up (RenderSetup.h), the file
// played block by block, each block read, processed and written at once
// (BlockPlayer.h, OutputSink.h), and the render finished: the tail played
// out (Tail.h), the MIDI file, the timeline and its picture written, every
// file renamed into place. What it did is reported by Report.h. Memory stays
// the same whatever the file's length.
#pragma once

#include "plughost/RenderTypes.h"

#include <string>

namespace plughost {

// Renders; on failure `error` holds one line and nothing is written.
bool renderFile(const RenderOptions &options, RenderResult &result, std::string &error);

} // namespace plughost
