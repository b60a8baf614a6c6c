// What a render did, told afterwards: the summary a person reads and the
// JSON object a script reads, and the name a user knows the plug-in by.
#pragma once

#include "plughost/RenderTypes.h"

#include <string>

namespace plughost {

// A few lines about what a render did, as `plughost render` prints them.
std::string summaryText(const RenderOptions &options, const RenderResult &result);
// The same as one JSON object (one line, no newline).
std::string summaryJson(const RenderOptions &options, const RenderResult &result);

// The plug-in's effect name, with the product where that says something
// more: "Wendaro (QERN)".
std::string shownName(const RenderResult &result);
// The same for a chain: each plug-in's shown name, joined by " > ".
std::string chainName(const RenderResult &result);

} // namespace plughost
