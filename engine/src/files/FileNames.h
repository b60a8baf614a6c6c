// Small helpers for texts and file names.
#pragma once

#include <cstddef>
#include <string>

namespace plughost {

std::string toLower(std::string text);
std::string trimmed(const std::string &text); // without leading and trailing white space
// The extension without its dot ("" when there is none): "a/b.Wav" gives "Wav".
std::string extensionOf(const std::string &path);
// "out.wav" with n = 3 gives "out-3.wav"; "out" gives "out-3".
std::string numberedName(const std::string &path, int n);
// True when `path` names a readable regular file; otherwise a one-line reason.
bool checkReadable(const std::string &path, std::string &error);
bool isTerminal(int fd);
// Letters to insert, remove or change to make one text the other.
std::size_t editDistance(const std::string &a, const std::string &b);
// A count with its noun: "1 program", "2 programs".
std::string plural(long long n, const char *one, const char *many);

// Length of the valid UTF-8 sequence that starts at text[i], 0 when none does.
std::size_t utf8Length(const std::string &text, std::size_t i);
// A text from outside (a file name, a plug-in's name) made safe to show on a
// terminal inside one line: control characters and bytes that are not UTF-8
// appear as escapes (\n, \r, \t, \xNN); valid UTF-8 is kept.
std::string printable(const std::string &text);

} // namespace plughost
