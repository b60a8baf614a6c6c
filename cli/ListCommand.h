// plughost list: the plug-ins in folders, each library probed by the hidden
// probe command in a process of its own.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace plughost::cli {

struct ListCommand {
  CLI::App *command = nullptr;
  CLI::App *probe = nullptr;
  std::vector<std::string> folders; // none: the plug-in folders and the tool's own
  bool json = false;
  bool rescan = false; // every library probed again, the cache ignored
  double timeout = 10.0;
  int jobs = 2;
  std::string probePath;

  void add(CLI::App &app);
  // The chosen command's exit status in `status`; false when neither was chosen.
  bool run(std::FILE *out, int &status) const;
};

} // namespace plughost::cli
