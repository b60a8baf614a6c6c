/*
 * Turns "V1@T1,V2@T2,..." text into time-ordered points with value texts, and reads a value at any
 * time from resolved points by linear interpolation. Values are held before the first point and
 * after the last.
 */
#include "render/Automation.h"

#include "files/FileNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace plughost {

float automationValue(const std::vector<AutomationPoint> &points, double seconds) {
  if (points.empty()) {
    return 0.0f;
  }
  if (seconds <= points.front().seconds) {
    return points.front().value;
  }
  // Finds the first point later than `seconds` and blends it with the one before. For points 0@0
  // and 1@2 at 1 second, share is 0.5, giving 0.5.
  for (std::size_t i = 1; i < points.size(); ++i) {
    const AutomationPoint &a = points[i - 1], &b = points[i];
    if (seconds < b.seconds) {
      const double share = (seconds - a.seconds) / (b.seconds - a.seconds);
      return static_cast<float>(a.value + share * (b.value - a.value));
    }
  }
  return points.back().value;
}

bool parseAutomation(const std::string &text, double tempo,
                     std::vector<std::pair<double, std::string>> &points, std::string &error) {
  points.clear();
  std::size_t start = 0;
  // Using `<=` keeps empty text, or a trailing comma, as one empty point, which is refused below.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string point = text.substr(start, comma - start);
    start = comma + 1;
    // The last '@' splits, so the value text may itself hold an '@'.
    const auto at = point.rfind('@');
    if (at == std::string::npos || trimmed(point.substr(0, at)).empty()) {
      error = "'" + trimmed(point) + "': each point is VALUE@TIME (seconds, or beats as 4b)";
      return false;
    }
    std::string time = toLower(trimmed(point.substr(at + 1)));
    const bool beats = !time.empty() && time.back() == 'b';
    if (!time.empty() && (time.back() == 'b' || time.back() == 's')) {
      time = trimmed(time.substr(0, time.size() - 1));
    }
    char *end = nullptr;
    errno = 0;
    const double t = time.empty() ? -1.0 : std::strtod(time.c_str(), &end);
    // The negated comparisons also refuse NaN.
    if (time.empty() || end == nullptr || *end != '\0' || errno == ERANGE || !(t >= 0.0) ||
        !(t <= 86400.0)) {
      error = "'" + trimmed(point.substr(at + 1)) +
              "' is not a time: seconds from 0 (2, 2.5s) or beats (4b)";
      return false;
    }
    // At tempo 120, "4b" gives 4 * 60 / 120 = 2 seconds.
    const double seconds = beats ? t * 60.0 / tempo : t;
    // Equal times pass; only going back is refused.
    if (!points.empty() && seconds < points.back().first) {
      error = "the times must not go back ('" + trimmed(point) + "' comes after a later time)";
      return false;
    }
    points.emplace_back(seconds, point.substr(0, at));
  }
  return true;
}

} // namespace plughost
