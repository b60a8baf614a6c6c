// plughost list: the plug-ins in folders, each library probed by the hidden
// probe command in a process of its own.
#pragma once

#include "scan/PluginList.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace plughost::cli {

struct ListCommand {
  CLI::App *command = nullptr;
  CLI::App *probe = nullptr;
  ListOptions options;
  std::string probePath;

  void add(CLI::App &app);
  // The chosen command's exit status in `status`; false when neither was chosen.
  bool run(std::FILE *out, int &status) const;
};

} // namespace plughost::cli
