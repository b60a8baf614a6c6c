// Where this system keeps plug-in libraries and programs: the library
// suffix, folder lists such as PATH and VST_PATH, and the folders searched
// for plug-ins.
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
#define PLUGHOST_LIBRARY_SUFFIX ".dll"
// The standard folders after VST_PATH and LXVST_PATH, as the help says them.
#define PLUGHOST_STANDARD_FOLDERS ""
#else
#define PLUGHOST_LIBRARY_SUFFIX ".so"
#define PLUGHOST_STANDARD_FOLDERS                                                                  \
  ", then ~/.vst and ~/.lxvst, then /usr/lib/vst, /usr/lib/lxvst and /usr/local/lib/vst"
#endif

namespace plughost {

// A plug-in library's file-name suffix here, and on the other system (Linux
// libraries for the Windows build, Windows DLLs for the Linux build).
inline constexpr const char *kLibrarySuffix = PLUGHOST_LIBRARY_SUFFIX;
#if defined(_WIN32)
inline constexpr const char *kOtherSystemLibrarySuffix = ".so";
inline constexpr const char *kProgramSuffix = ".exe";
inline constexpr char kFolderListSeparator = ';';
#else
inline constexpr const char *kOtherSystemLibrarySuffix = ".dll";
inline constexpr const char *kProgramSuffix = "";
inline constexpr char kFolderListSeparator = ':';
#endif

// The folders of a list such as PATH or VST_PATH, in order; empty entries
// are left out.
std::vector<std::string> splitFolderList(const std::string &list);

// The folders searched for a bare plug-in name before the tool's own: those
// of VST_PATH and LXVST_PATH, then (not on Windows) the user's ~/.vst and
// ~/.lxvst and Debian's.
std::vector<std::string> pluginFolders();

// The tool's own plug-in folders: its folder, and ../lib/vst from there
// (the release's Linux layout: bin/plughost and lib/vst/). `programFolder`
// names the tool's folder; empty: the running program's.
std::vector<std::string> toolPluginFolders(const std::string &programFolder = std::string());

} // namespace plughost
