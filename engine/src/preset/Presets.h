// Presets between an open plug-in and the interface's preset files: a
// program or a bank taken from the plug-in (its parameters, or the state
// block it hands over through requests 23 and 24) and given back to it.
#pragma once

#include "host/PluginHost.h"
#include "preset/PresetFile.h"

#include <string>

namespace plughost {

// Everything that would refuse `file` for `instance`, checked before any of
// it reaches the plug-in: an identifier that is not the plug-in's (unless
// `force`), a state block for a plug-in that declares none, a parameter
// count that is not its own, more programs than it has. Then the file is
// given to the plug-in: a program to its current program; a bank to its
// programs from the first, its current program then the bank's (version 2)
// or the one it had. False with a one-line reason, the plug-in untouched.
bool applyPreset(host::PluginInstance &instance, const PresetFile &file, bool force,
                 std::string &error);

// The plug-in's current program (bank false) or all its programs, in the
// state-block form when it declares state blocks and hands one over, else
// in the parameter form. Reading a bank selects each program in turn, then
// the current one again. False with a one-line reason.
bool capturePreset(host::PluginInstance &instance, bool bank, PresetFile &file, std::string &error);

// The same with files: `path` read whole (at most a state block's bound
// and its headers) and applied; or captured and written the way the tool
// writes every output (a temporary file renamed into place when complete).
// The reasons name the file.
bool loadPresetFile(host::PluginInstance &instance, const std::string &path, bool force,
                    std::string &error);
bool savePresetFile(host::PluginInstance &instance, const std::string &path, bool bank,
                    std::string &error);

} // namespace plughost
