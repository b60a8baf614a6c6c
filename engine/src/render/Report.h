// What a render did, told afterwards: the summary a person reads and the
// JSON object a script reads (both declared in plughost/Render.h), and the
// name a user knows the plug-in by.
#pragma once

#include "plughost/Render.h"

#include <string>

namespace plughost {

// The plug-in's effect name, with the product where that says something
// more: "Wendaro (QERN)".
std::string shownName(const RenderResult &result);

} // namespace plughost
