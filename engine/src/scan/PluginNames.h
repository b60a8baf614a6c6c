// Plug-ins found by the names they show: what `plughost list` calls a
// plug-in ("Wendaro", "3 Band EQ") finds its library, after every file name.
#pragma once

#include "plughost/ScanTypes.h"

#include <string>
#include <vector>

namespace plughost {

// The plughost program that probes libraries for a lookup by name:
// `programFolder`'s plughost when a folder is named (empty when it holds
// none), else the tool program of the moment when it is plughost; empty when
// there is none (a test program, an interpreter), and then plug-ins are
// found by their file names only.
std::string lookupProgram(const std::string &programFolder);

// The entries whose name, effect name or product is `given`, case and
// surrounding spaces aside; libraries that could not be listed never match.
std::vector<const ScanEntry *> entriesNamed(const std::vector<ScanEntry> &entries,
                                            const std::string &given);

// Up to three shown names nearest to `given` (fewest edits, case aside),
// nearest first, each near enough to be a slip of the keyboard.
std::vector<std::string> nearestNames(const std::vector<ScanEntry> &entries,
                                      const std::string &given);

// The library file for `given`, as every command finds a plug-in: what
// findPluginLibrary finds (a path; a file name in the plug-in folders or
// beside the program; NAME-vst), else the one library in the folders that
// `plughost list` scans (defaultScanFolders(programFolder)) whose plug-in
// shows `given` as its name (entriesNamed). Those libraries are probed
// through the scan cache by lookupProgram(programFolder); without that
// program only file names are found. Empty with a one-line `error` when
// nothing matches (the nearest shown names suggested) or several plug-ins
// do (each named with its path).
std::string locatePlugin(const std::string &given, const std::string &programFolder,
                         std::string &error);

} // namespace plughost
