// plughost info: what a host sees of a plug-in, or what one parameter shows
// across its range.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace plughost::cli {

struct InfoCommand {
  CLI::App *command = nullptr;
  std::string plugin;
  std::string values; // --values: a parameter's name or index; empty: the whole plug-in
  bool json = false;
  std::string preset; // --preset: a .fxp or .fxb loaded first; empty: none
  bool force = false; // --force: load it whatever plug-in identifier it names
  bool isolated = false;

  void add(CLI::App &app, const std::string &pluginHelp);
  // The command's exit status in `status`; false when it was not chosen.
  bool run(std::FILE *out, int &status) const;
};

} // namespace plughost::cli
