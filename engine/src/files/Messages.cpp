/*
 * Writes one prefixed error line to standard error, escaped through printable.
 */
#include "files/Messages.h"

#include "files/FileNames.h"

#include <cstdio>

namespace plughost {

void printError(const std::string &text) {
  std::fprintf(stderr, "%s%s\n", kErrorPrefix, printable(text).c_str());
}

} // namespace plughost
