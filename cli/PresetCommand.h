// plughost preset save: a plug-in's settings written as a preset file of the
// interface, a program (.fxp) or a bank (.fxb).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace plughost::cli {

struct PresetCommand {
  CLI::App *command = nullptr;
  CLI::App *save = nullptr;
  std::string plugin;
  std::string output;
  int program = -1;                  // selected first; -1: the plug-in's own
  std::string preset;                // loaded before the settings; empty: none
  bool force = false;                // load `preset` whatever identifier it names
  std::vector<std::string> settings; // "NAME=VALUE" or "INDEX=VALUE"

  void add(CLI::App &app, const std::string &pluginHelp);
  // The command's exit status in `status`; false when it was not chosen.
  bool run(std::FILE *out, int &status) const;
};

} // namespace plughost::cli
