/*
 * Builds the lists of folders searched for plug-ins. Folder lists from the environment are split
 * on the system's separator, then per-user and system folders are appended outside Windows. The
 * tool's own folders are derived from its location. Unset variables and empty list entries add
 * nothing.
 */
#include "files/SearchPaths.h"

#include "host/PluginHost.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace plughost {

std::vector<std::string> splitFolderList(const std::string &list) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  // The loop runs while `start` is at most the size, so the last entry is taken too. For "a::b:"
  // split on ':' it takes "a" (0–1), skips the empty 2–2, takes "b" (3–4), skips the empty 5–5 and
  // stops at 6.
  while (start <= list.size()) {
    std::size_t end = list.find(kFolderListSeparator, start);
    end = end == std::string::npos ? list.size() : end;
    if (end > start) {
      folders.push_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return folders;
}

std::vector<std::string> pluginFolders() {
  std::vector<std::string> folders;
  for (const char *variable : {"VST_PATH", "LXVST_PATH"}) {
    const char *value = std::getenv(variable);
    for (auto &folder : splitFolderList(value != nullptr ? value : "")) {
      folders.push_back(std::move(folder));
    }
  }
#if !defined(_WIN32)
  // The user's own folders first, where Linux hosts look too.
  if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folders.push_back(std::string(home) + "/.vst");
    folders.push_back(std::string(home) + "/.lxvst");
  }
  for (const char *folder : {"/usr/lib/vst", "/usr/lib/lxvst", "/usr/local/lib/vst"}) {
    folders.emplace_back(folder);
  }
#endif
  return folders;
}

std::vector<std::string> toolPluginFolders(const std::string &programFolder) {
  const fs::path tool(programFolder.empty() ? host::executableDirectory() : programFolder);
  // For "/opt/x/bin" this gives "/opt/x/bin" and "/opt/x/lib/vst"; lexically_normal folds "bin/.."
  // by text alone, without resolving links.
  return {tool.string(), (tool / ".." / "lib" / "vst").lexically_normal().string()};
}

} // namespace plughost
