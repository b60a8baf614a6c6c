/*
 * Converts outside texts and floats for JSON output. jsonText keeps valid UTF-8, as found by
 * utf8Length, and widens other bytes as Latin-1. jsonNumberValue picks the fewest digits that read
 * back as the same float.
 */
#include "files/Json.h"

#include "files/FileNames.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plughost {

std::string jsonText(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const std::size_t n = utf8Length(text, i)) {
      out.append(text, i, n);
      i += n - 1;
    } else { // Latin-1 byte to UTF-8
      // For example, the byte E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

nlohmann::ordered_json jsonNumberValue(float value) {
  if (!std::isfinite(value)) {
    return nullptr;
  }
  char buffer[32];
  // Tries 6 to 9 significant digits; 9 always reproduces a float, so the loop ends with a buffer
  // that round-trips.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(buffer, nullptr) == value) {
      break;
    }
  }
  return std::strtod(buffer, nullptr);
}

} // namespace plughost
