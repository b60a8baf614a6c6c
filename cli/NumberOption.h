// Real numbers on the command line: every option that takes one checks it
// with finiteNumber(), so that nan, inf and numbers beyond a double's range
// (1e999) are refused as mistakes instead of disabling a limit.
#pragma once

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

namespace plughost {

inline CLI::Validator finiteNumber() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        char *end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) {
          return "'" + text + "' is not a finite number";
        }
        return std::string();
      },
      "", "finite number");
}

} // namespace plughost
