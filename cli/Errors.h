// How a command ends in an error: one line on standard error (printError)
// and the exit status that tells a failed run from a mistake on the command
// line.
#pragma once

#include "files/Messages.h"

#include <string>

namespace plughost::cli {

// The run failed: exit status 1.
inline int fail(const std::string &text) {
  printError(text);
  return 1;
}

// A mistake on the command line: exit status 2, with where the help is
// ("plughost render --help").
inline int usage(const std::string &text, const std::string &help) {
  printError(text + " (see " + help + ")");
  return 2;
}

} // namespace plughost::cli
