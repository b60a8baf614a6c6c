// The engine's public API in one include: hosting a plug-in (Plugin.h),
// validating one (Validate.h), scanning folders for them (Scan.h) and
// rendering files (Render.h). Every failure is thrown as plughost::Error.
#pragma once

#include "plughost/Error.h"
#include "plughost/Plugin.h"
#include "plughost/Scan.h"
#include "plughost/Validate.h"

#if __has_include("plughost/Render.h")
#include "plughost/Render.h"
#endif
