// The demo: the built-in drum loop rendered through QERN and GAIN.
#pragma once

#include "plughost/Error.h"

#include <string>

namespace plughost {

// Writes the drum loop into `folder` (made when missing), renders it through
// QERN and GAIN (found as findPlugin finds bare names) into their outputs,
// MIDI files, timelines and, when gnuplot is there, pictures; answers the
// text `plughost demo` prints: the two render summaries and the files
// written. Throws Error when a plug-in is missing or a step fails.
std::string runDemo(const std::string &folder);

} // namespace plughost
