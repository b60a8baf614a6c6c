// plughost demo: the built-in drum loop rendered through QERN and GAIN.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace plughost::cli {

struct DemoCommand {
  CLI::App *command = nullptr;
  std::string folder = "demo-output";

  void add(CLI::App &app);
  // The command's exit status in `status`; false when it was not chosen.
  bool run(std::FILE *out, int &status) const;
};

} // namespace plughost::cli
