// plughost validate, and the hidden command that runs one of its tests in a
// process of its own.
#pragma once

#include "plughost/Validate.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plughost::cli {

struct ValidateCommand {
  ValidateOptions options; // the seed apart: --seed sets `seed` and `hasSeed`
  std::vector<std::string> plugins;
  bool hasSeed = false;
  uint64_t seed = 0;
  bool list = false;
  std::string json; // file name, "-" for standard output, "" for none
  bool quiet = false;
  bool isolated = false;
  std::string toolVersion;
  CLI::App *command = nullptr;
  CLI::App *child = nullptr;
  std::string childPlugin, childTest, childResult;
  uint64_t childSeed = 0;
  int childLevel = 5;

  void add(CLI::App &app, const std::string &pluginHelp, const std::string &version);
  // The chosen command's exit status in `status`; false when neither was chosen.
  bool run(std::FILE *out, int &status) const;

private:
  // The whole of `validate`: 0 when nothing failed, crashed or timed out, 1
  // otherwise, 2 for a usage error or a plug-in that cannot be loaded at all.
  int validate(std::FILE *out) const;
};

} // namespace plughost::cli
