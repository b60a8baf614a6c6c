// The tool's error lines: every one starts "plughost: error: " and is one
// line, whatever names from outside it holds.
#pragma once

#include <string>

namespace plughost {

// What starts every error line; a child's last line is read back without it.
constexpr const char *kErrorPrefix = "plughost: error: ";

// Prints "plughost: error: TEXT" and a newline on standard error, with TEXT
// made printable (printable() in files/FileNames.h).
void printError(const std::string &text);

} // namespace plughost
