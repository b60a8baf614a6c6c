#include "plugin/ParamText.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "plugin/LoadedPlugin.h"

#include "framework/RequestCodes.h"
#include "host/Guarded.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plughost {

namespace {

constexpr int kSearchPoints = 1025;

// Lower case without white space: "Cut Off" and "cut-off " differ, "Cut Off"
// and "cutoff" do not... only white space and case are ignored.
std::string folded(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// A number at the start of the text and what follows it (its unit).
struct Number {
  bool ok = false;
  double value = 0.0;
  std::string unit;      // folded
  double halfStep = 0.0; // half a unit of the last digit shown
};

Number leadingNumber(const std::string &text) {
  Number n;
  const std::string t = trimmed(text);
  const char *start = t.c_str();
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(start, &end);
  if (end == start || errno == ERANGE || !std::isfinite(v)) {
    return n;
  }
  // "0x10", "inf" and "nan" are not what displays mean by a number.
  const std::string digits(start, static_cast<std::size_t>(end - start));
  if (digits.find_first_of("xXnN") != std::string::npos) {
    return n;
  }
  n.ok = true;
  n.value = v;
  n.unit = folded(end);
  const auto dot = digits.find('.');
  const auto exponent = digits.find_first_of("eE");
  const std::size_t decimals =
      dot == std::string::npos
          ? 0
          : (exponent == std::string::npos ? digits.size() : exponent) - dot - 1;
  n.halfStep = 0.5 * std::pow(10.0, -static_cast<double>(decimals));
  return n;
}

// A display's number, where "-oo", "-inf" and "-∞" (and their positive
// forms) stand for the infinities a level's end shows, so that a search can
// cross from them into the numbers ("-60" below the first sampled "-54").
Number numberOrInfinity(const std::string &display) {
  Number n = leadingNumber(display);
  if (n.ok) {
    return n;
  }
  std::string t = folded(display);
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    t.erase(0, 1);
  }
  if (t.rfind("oo", 0) == 0 || t.rfind("inf", 0) == 0 || t.rfind("\xe2\x88\x9e", 0) == 0) {
    n.ok = true;
    n.value = negative ? -HUGE_VAL : HUGE_VAL;
  }
  return n;
}

// "raw:0.25": a raw value asked for by name, from 0 to 1. False when the text
// is not of this form; true with `error` set when it is but the number is not
// one.
bool rawForm(const std::string &text, float &value, std::string &error) {
  const std::string t = trimmed(text);
  if (t.size() < 4 || toLower(t.substr(0, 4)) != kRawPrefix) {
    return false;
  }
  const std::string number = trimmed(t.substr(4));
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || errno == ERANGE || !(v >= 0.0 && v <= 1.0)) {
    error = "'" + t + "': a raw value is a number from 0 to 1 (raw:0.25)";
    return true;
  }
  value = static_cast<float>(v);
  return true;
}

std::string showOf(host::PluginInstance &instance, int32_t index, float value) {
  instance.setParam(index, value);
  return trimmed(instance.paramDisplay(index));
}

} // namespace

bool findParameter(host::PluginInstance &instance, const std::string &key, int32_t &index,
                   std::string &error) {
  const int32_t count = instance.record()->paramCount;
  const std::string k = trimmed(key);
  if (!k.empty() && k.size() < 10 &&
      std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    index = std::atoi(k.c_str());
    if (index >= count) {
      error = "unknown parameter index " + k + " (the plug-in has " +
              (count > 0 ? std::to_string(count) + " parameters, 0 to " + std::to_string(count - 1)
                         : std::string("no parameters")) +
              ")";
      return false;
    }
    return true;
  }
  const std::string wanted = toLower(k);
  std::vector<int32_t> matches;
  std::string known;
  // Names are looked for among the first kMaxListed parameters; an index
  // reaches any.
  for (int32_t i = 0; i < std::min(count, kMaxListed); ++i) {
    const std::string name = trimmed(instance.paramName(i));
    if (toLower(name) == wanted) {
      matches.push_back(i);
    }
    if (!name.empty() && known.size() < 300) {
      known += (known.empty() ? "" : ", ") + name;
    }
  }
  if (matches.empty()) {
    const std::string hint = !known.empty() ? "known: " + known
                             : count > 0    ? "its parameters have no names: use an index"
                                            : "the plug-in has no parameters";
    error = "unknown parameter '" + k + "' (" + hint + ")";
    return false;
  }
  if (matches.size() > 1) {
    error = "several parameters are named '" + k + "' (indices " + std::to_string(matches[0]) +
            " and " + std::to_string(matches[1]) + "): use the index";
    return false;
  }
  index = matches[0];
  return true;
}

std::string displaysText(host::PluginInstance &instance, int32_t index, bool json) {
  const auto shown = displaysAcrossRange(instance, index, kSearchPoints);
  struct Run {
    float from, to;
    std::string display;
  };
  std::vector<Run> runs;
  for (const auto &[v, display] : shown) {
    if (runs.empty() || runs.back().display != display) {
      runs.push_back(Run{v, v, display});
    }
    runs.back().to = v;
  }
  if (runs.size() > 128) {
    runs.clear();
    for (const auto &[v, display] : displaysAcrossRange(instance, index, 21)) {
      runs.push_back(Run{v, v, display});
    }
  }
  const std::string name = trimmed(instance.paramName(index));
  const std::string label = trimmed(instance.paramLabel(index));
  if (json) {
    nlohmann::ordered_json j;
    j["index"] = index;
    j["name"] = jsonText(name);
    j["label"] = jsonText(label);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &run : runs) {
      list.push_back({{"from", jsonNumberValue(run.from)},
                      {"to", jsonNumberValue(run.to)},
                      {"display", jsonText(run.display)}});
    }
    j["values"] = list;
    return j.dump(2) + "\n";
  }
  std::string out = "Parameter " + std::to_string(index) + " " + printable(name) +
                    (label.empty() ? "" : " (" + printable(label) + ")") +
                    ": what it shows across its range (--set NAME=TEXT takes any of these; the raw "
                    "value on the left as --set NAME=raw:V)\n";
  char line[64];
  for (const auto &run : runs) {
    if (run.from == run.to) {
      std::snprintf(line, sizeof line, "  %-19.6f  ", static_cast<double>(run.from));
    } else {
      std::snprintf(line, sizeof line, "  %.6f-%.6f  ", static_cast<double>(run.from),
                    static_cast<double>(run.to));
    }
    out += line + printable(run.display) + "\n";
  }
  return out;
}

std::vector<std::pair<float, std::string>> displaysAcrossRange(host::PluginInstance &instance,
                                                               int32_t index, int points) {
  const float original = instance.getParam(index);
  std::vector<std::pair<float, std::string>> out;
  for (int i = 0; i < points; ++i) {
    const float v = points > 1 ? static_cast<float>(i) / static_cast<float>(points - 1) : 0.0f;
    out.emplace_back(v, showOf(instance, index, v));
  }
  instance.setParam(index, original);
  return out;
}

namespace {

using Shown = std::vector<std::pair<float, std::string>>;

// The plug-in's own conversion, when it answers with a value in range.
bool pluginConversion(host::PluginInstance &instance, int32_t index, const std::string &wanted,
                      float original, float &value) {
  if (host::readText(instance, fw::kReqTextToParam, index, host::kTextField, wanted).result != 0) {
    const float v = instance.getParam(index);
    instance.setParam(index, original);
    if (v >= 0.0f && v <= 1.0f) {
      value = v;
      return true;
    }
  }
  return false;
}

// A named step: the middle of the first run of values that show it.
bool namedStep(const Shown &shown, const std::string &name, const std::string &label,
               float &value) {
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (folded(shown[i].second) == name || folded(shown[i].second + label) == name) {
      std::size_t last = i;
      while (last + 1 < shown.size() && folded(shown[last + 1].second) == folded(shown[i].second)) {
        ++last;
      }
      // The middle of the run, or the end of the range when the run holds
      // it: "-100" on a balance is its very end, not a step inside.
      value = i == 0                     ? shown[i].first
              : last + 1 == shown.size() ? shown[last].first
                                         : (shown[i].first + shown[last].first) / 2.0f;
      return true;
    }
  }
  return false;
}

enum class Crossing { Found, WrongUnit, None };

// A number: where the displayed number crosses it, narrowed by halving.
Crossing numberCrossing(host::PluginInstance &instance, int32_t index, const Shown &shown,
                        const Number &target, const std::string &label, float original,
                        float &value) {
  bool unitSeen = target.unit.empty() || target.unit == label;
  for (std::size_t i = 0; i < shown.size() && !unitSeen; ++i) {
    unitSeen = leadingNumber(shown[i].second).unit == target.unit;
  }
  if (!unitSeen) {
    return Crossing::WrongUnit;
  }
  const auto numberAt = [&](float v) { return numberOrInfinity(showOf(instance, index, v)); };
  const auto close = [&](const Number &n) {
    return n.ok && std::fabs(n.value - target.value) <= std::max(n.halfStep, target.halfStep);
  };
  for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
    const Number here = numberOrInfinity(shown[i].second);
    const Number next = numberOrInfinity(shown[i + 1].second);
    if (!here.ok || !next.ok || (here.value - target.value) * (next.value - target.value) > 0.0) {
      continue;
    }
    // The display crosses the target here: halve the interval down to the
    // float's resolution, then take the nearer end.
    float lo = shown[i].first, hi = shown[i + 1].first;
    const bool rising = next.value >= here.value;
    for (int step = 0; step < 40; ++step) {
      const float mid = lo + (hi - lo) / 2.0f;
      const Number m = numberAt(mid);
      if (mid <= lo || mid >= hi || !m.ok) {
        break;
      }
      ((m.value < target.value) == rising ? lo : hi) = mid;
    }
    const Number a = numberAt(lo), b = numberAt(hi);
    const bool takeLo = std::fabs(a.value - target.value) <= std::fabs(b.value - target.value);
    if (close(takeLo ? a : b)) {
      instance.setParam(index, original);
      value = takeLo ? lo : hi;
      return Crossing::Found;
    }
  }
  for (const auto &[v, display] : shown) { // the last value, alone, may show it
    if (close(leadingNumber(display))) {
      instance.setParam(index, original);
      value = v;
      return Crossing::Found;
    }
  }
  return Crossing::None;
}

// The displays to name when nothing matches: all of them when they are few,
// else the range and the three nearest to what was asked.
std::string nearestDisplays(const Shown &shown, const Number &target, const std::string &name) {
  std::vector<std::string> distinct;
  for (const auto &entry : shown) {
    if (distinct.empty() || distinct.back() != entry.second) {
      distinct.push_back(entry.second);
    }
  }
  std::string examples;
  if (distinct.size() <= 12) {
    for (const auto &d : distinct) {
      examples += (examples.empty() ? "" : ", ") + ("'" + d + "'");
    }
    return examples;
  }
  if (!target.ok && std::all_of(distinct.begin(), distinct.end(),
                                [](const std::string &d) { return leadingNumber(d).ok; })) {
    return "'" + distinct.front() + "' to '" + distinct.back() + "'";
  }
  // By number where both are numbers, else by spelling.
  std::vector<std::pair<double, std::size_t>> nearness;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const Number shownNumber = leadingNumber(distinct[i]);
    const double distance = target.ok && shownNumber.ok
                                ? std::fabs(shownNumber.value - target.value)
                                : 1e12 + editDistance(name, folded(distinct[i]));
    nearness.emplace_back(distance, i);
  }
  std::stable_sort(nearness.begin(), nearness.end());
  nearness.resize(3);
  std::sort(nearness.begin(), nearness.end(),
            [](const auto &a, const auto &b) { return a.second < b.second; });
  examples = "'" + distinct.front() + "' to '" + distinct.back() + "'; nearest:";
  for (const auto &[distance, i] : nearness) {
    examples += " '" + distinct[i] + "'";
  }
  return examples;
}

} // namespace

bool parameterValueFromText(host::PluginInstance &instance, int32_t index, const std::string &text,
                            float &value, std::string &error) {
  error.clear();
  if (rawForm(text, value, error)) {
    return error.empty();
  }
  const std::string wanted = trimmed(text);
  const float original = instance.getParam(index);
  const std::string label = folded(instance.paramLabel(index));
  if (pluginConversion(instance, index, wanted, original, value)) {
    return true;
  }
  const Shown shown = displaysAcrossRange(instance, index, kSearchPoints);
  const std::string name = folded(wanted);
  if (namedStep(shown, name, label, value)) {
    return true;
  }
  const Number target = leadingNumber(wanted);
  if (target.ok) {
    switch (numberCrossing(instance, index, shown, target, label, original, value)) {
    case Crossing::Found:
      return true;
    case Crossing::WrongUnit:
      error = "'" + wanted + "': the unit is not the parameter's" +
              (label.empty() ? std::string() : " (" + trimmed(instance.paramLabel(index)) + ")");
      return false;
    case Crossing::None:
      break;
    }
  }
  instance.setParam(index, original);
  error = "'" + wanted + "' is not a value this parameter shows (it shows " +
          nearestDisplays(shown, target, name) + "); a raw value from 0 to 1 is written raw:0.25";
  return false;
}

std::string displayAt(host::PluginInstance &instance, int32_t index, float value) {
  const float original = instance.getParam(index);
  std::string shown = showOf(instance, index, value);
  instance.setParam(index, original);
  return shown;
}

std::string readableDisplay(const std::string &display, const std::string &label) {
  std::string text = trimmed(display);
  const char *start = text.c_str();
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(start, &end);
  const std::string digits(start, static_cast<std::size_t>(end - start));
  if (end == start || errno == ERANGE || !std::isfinite(v) ||
      digits.find_first_of("xXnN") != std::string::npos) {
    return text; // a named step, or nothing a number can tidy
  }
  // Four significant figures, as a meter reads, without the trailing zeros a
  // fixed format pads with: 29.999998 reads 30, -6.020599 reads -6.021,
  // -0.000000 reads 0.
  char number[32];
  std::snprintf(number, sizeof number, "%.4g", std::fabs(v) < 5e-5 ? 0.0 : v);
  if (std::strchr(number, 'e') != nullptr) {
    std::snprintf(number, sizeof number, "%.0f", v);
  }
  const std::string unit = trimmed(end);
  const std::string shownUnit = !unit.empty() ? unit : trimmed(label);
  return number + (shownUnit.empty() ? std::string() : " " + shownUnit);
}

} // namespace plughost
