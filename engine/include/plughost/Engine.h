// The engine's public API in one include: hosting a plug-in (Plugin.h),
// what a host sees of one (Info.h), validating one (Validate.h), scanning
// folders for them (Scan.h), rendering files (Render.h) and the demo
// (Demo.h). Every failure is thrown as plughost::Error.
#pragma once

#include "plughost/Demo.h"
#include "plughost/Error.h"
#include "plughost/Info.h"
#include "plughost/Plugin.h"
#include "plughost/Render.h"
#include "plughost/Scan.h"
#include "plughost/Validate.h"
