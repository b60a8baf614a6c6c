/*
 * Holds small text and path helpers. printable builds on utf8Length and isC1Control to keep valid
 * UTF-8 and escape everything else. extensionOf and numberedName depend on where nameStart finds
 * the file's own name.
 */
#include "files/FileNames.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace plughost {

std::string toLower(std::string text) {
  for (char &c : text) {
    // Cast to unsigned char first, because std::tolower given a negative char is undefined.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string trimmed(const std::string &text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
    ++begin;
  }
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  // Text made only of white space gives an empty string.
  return text.substr(begin, end - begin);
}

namespace {
// Where the file's own name starts: after the last folder separator (on
// POSIX systems a backslash is an ordinary character of a name).
std::size_t nameStart(const std::string &path) {
#if defined(_WIN32)
  const auto slash = path.find_last_of("/\\");
#else
  const auto slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? 0 : slash + 1;
}
} // namespace

std::string extensionOf(const std::string &path) {
  const auto dot = path.find_last_of('.');
  // A dot inside a folder name ("a.b/c") or at the start of the name (".wav") gives no extension.
  if (dot == std::string::npos || dot < nameStart(path) || dot == nameStart(path)) {
    return std::string();
  }
  return path.substr(dot + 1);
}

std::string numberedName(const std::string &path, int n) {
  const std::string extension = extensionOf(path);
  // Without an extension the number goes at the end: ".wav" with n = 3 becomes ".wav-3".
  const std::string stem =
      extension.empty() ? path : path.substr(0, path.size() - extension.size() - 1);
  return stem + "-" + std::to_string(n) + (extension.empty() ? "" : "." + extension);
}

bool checkReadable(const std::string &path, std::string &error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A status error is reported as a missing file; opening the file afterwards catches a lack of
  // permission.
  if (ec || !std::filesystem::exists(status)) {
    error = "cannot read '" + path + "': no such file";
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    error = "cannot read '" + path + "': it is a directory";
    return false;
  }
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

bool isTerminal(int fd) {
#if defined(_WIN32)
  return _isatty(fd) != 0;
#else
  return isatty(fd) != 0;
#endif
}

std::size_t utf8Length(const std::string &text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // Lead bytes C2–DF give 2, E0–EF give 3 and F0–F4 give 4, while C0, C1 and continuation bytes
  // give 0. For example, "é" is C3 A9, which gives 2.
  const std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead >= 0xF5 || n == 0 || i + n > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return n;
}

namespace {
// U+0080 to U+009F: terminals take some of them as the start of a command.
bool isC1Control(const std::string &text, std::size_t i) {
  // Called only after utf8Length found at least two bytes at i, so text[i + 1] is within the
  // string.
  return static_cast<unsigned char>(text[i]) == 0xC2 &&
         static_cast<unsigned char>(text[i + 1]) < 0xA0;
}
} // namespace

std::string printable(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (const std::size_t n = c >= 0x80 ? utf8Length(text, i) : 0;
               n != 0 && !isC1Control(text, i)) {
      out.append(text, i, n);
      i += n - 1;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out;
}

std::string plural(long long n, const char *one, const char *many) {
  // Only exactly 1 takes the singular, so 0 gives "0 programs".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::size_t editDistance(const std::string &a, const std::string &b) {
  // Levenshtein distance kept in a single row: diagonal holds the previous row's entry at j - 1.
  // For example, "gian" against "gain" gives 2.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

} // namespace plughost
