// plughost validate, and the hidden command that runs one of its tests in a
// process of its own.
#pragma once

#include "validate/Validate.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

namespace plughost::cli {

struct ValidateCommand {
  validate::Options options;
  CLI::App *command = nullptr;
  CLI::App *child = nullptr;
  std::string childPlugin, childTest, childResult;
  uint64_t childSeed = 0;
  int childLevel = 5;

  void add(CLI::App &app, const std::string &pluginHelp, const std::string &version);
  // The chosen command's exit status in `status`; false when neither was chosen.
  bool run(std::FILE *out, int &status) const;
};

} // namespace plughost::cli
