// The validator's reports from its structs: the text `plughost validate`
// prints as the tests end, and the JSON document of --json.
#include "plughost/Validate.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "files/OutputFiles.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace plughost {

namespace {

// Formats with two decimals, for example 1.234 becomes "1.23 s".
std::string seconds(double s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f s", s);
  return buffer;
}

// Passed and failed always appear. Warnings and skipped appear only when above zero, and one
// warning takes the singular. For example, (3, 1, 1, 0) gives "3 passed, 1 failed, 1 warning".
std::string summaryLine(int passed, int failed, int warnings, int skipped) {
  std::string line = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  if (warnings > 0) {
    line += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  }
  if (skipped > 0) {
    line += ", " + std::to_string(skipped) + " skipped";
  }
  return line;
}

// `text` made `width` bytes long with spaces after it (or before it), as
// printf's %-*s (%*s) does.
std::string padded(const std::string &text, std::size_t width, bool right = false) {
  // A text already `width` long or longer is returned whole, not cut, so a long name pushes the
  // following columns right.
  if (text.size() >= width) {
    return text;
  }
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// Counts bytes below 0x20 and DEL. Bytes from 0x80 up are not counted, so UTF-8 text passes.
bool hasControl(const std::string &text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      return true;
    }
  }
  return false;
}

// Warn is not bad here. formatTestOutcome still prints warnings in quiet mode, but only bad
// outcomes get a repeat line.
bool isBad(TestStatus status) {
  return status == TestStatus::Fail || status == TestStatus::Crashed ||
         status == TestStatus::TimedOut;
}

nlohmann::ordered_json jsonList(const std::vector<std::string> &items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto &item : items) {
    list.push_back(jsonText(item));
  }
  return list;
}

// Duration is rounded to milliseconds, for example 1.23456 s becomes 1.235. An empty repeat
// becomes JSON null rather than an empty string.
nlohmann::ordered_json testJson(const TestOutcome &t) {
  nlohmann::ordered_json test;
  test["name"] = jsonText(t.name);
  test["level"] = t.level;
  test["status"] = statusName(t.status);
  test["duration"] = std::round(t.seconds * 1000.0) / 1000.0;
  test["details"] = jsonList(t.details);
  test["measurements"] = jsonList(t.measurements);
  test["lastStep"] = jsonText(t.lastStep);
  test["repro"] =
      t.repeat.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(jsonText(t.repeat));
  return test;
}

// The "error" key appears only for a plug-in that did not load. The counts and tests keys are
// written either way.
nlohmann::ordered_json pluginJson(const ValidateReport &r) {
  nlohmann::ordered_json plugin;
  plugin["plugin"] = jsonText(r.plugin);
  plugin["path"] = jsonText(r.path);
  plugin["loaded"] = r.loaded;
  if (!r.loaded) {
    plugin["error"] = jsonText(r.error);
  }
  plugin["passed"] = r.passed;
  plugin["failed"] = r.failed;
  plugin["warnings"] = r.warnings;
  plugin["skipped"] = r.skipped;
  plugin["tests"] = nlohmann::ordered_json::array();
  for (const TestOutcome &t : r.tests) {
    plugin["tests"].push_back(testJson(t));
  }
  return plugin;
}

} // namespace

// Prefers the path over the plug-in name when a path is known.
std::string formatValidationStart(const ValidateReport &report) {
  char line[64];
  std::snprintf(line, sizeof line, " (level %d, seed %" PRIu64 ")\n", report.level, report.seed);
  return "plughost validate " + printable(report.path.empty() ? report.plugin : report.path) + line;
}

// Quiet mode returns nothing for passed or skipped tests and drops the measurement lines. Details
// are kept in both modes. The repeat line is added only for Fail, Crashed and TimedOut.
std::string formatTestOutcome(const TestOutcome &test, bool quiet) {
  const bool bad = isBad(test.status);
  if (quiet && !bad && test.status != TestStatus::Warn) {
    return {};
  }
  std::string text = "  " + padded(statusName(test.status), 9) + " " + padded(test.name, 15) + " " +
                     padded(seconds(test.seconds), 8, true) + "\n";
  for (const auto &d : test.details) {
    text += "            " + printable(d) + "\n";
  }
  if (!quiet) {
    for (const auto &m : test.measurements) {
      text += "            (" + printable(m) + ")\n";
    }
  }
  if (bad) {
    text += "            repeat: " + printable(test.repeat) +
            (hasControl(test.repeat) ? " (the path holds control characters, shown here "
                                       "as escapes; the JSON report holds it as it is)"
                                     : "") +
            "\n";
  }
  return text;
}

// A plug-in that did not load gets only its error line, with no summary counts.
std::string formatValidationEnd(const ValidateReport &report, bool quiet) {
  if (!report.loaded) {
    return "  " + printable(report.error) + "\n";
  }
  std::string text;
  if (report.aboveLevel > 0 && !quiet) {
    text += "  (" + std::to_string(report.aboveLevel) + " tests above level " +
            std::to_string(report.level) + " not run)\n";
  }
  return text + summaryLine(report.passed, report.failed, report.warnings, report.skipped) + "\n";
}

// Sums the counts of every report, loaded or not.
std::string formatValidationTotal(const std::vector<ValidateReport> &reports) {
  int passed = 0, failed = 0, warnings = 0, skipped = 0;
  for (const ValidateReport &r : reports) {
    passed += r.passed;
    failed += r.failed;
    warnings += r.warnings;
    skipped += r.skipped;
  }
  return "all " + std::to_string(reports.size()) +
         " plug-ins: " + summaryLine(passed, failed, warnings, skipped) + "\n";
}

std::string formatValidationTests(const std::vector<ValidationTest> &tests) {
  std::string text;
  for (const ValidationTest &t : tests) {
    text += padded(t.name, 15) + " level " + padded(std::to_string(t.level), 2) + " " + t.summary +
            "\n";
  }
  return text;
}

// Any unloaded plug-in makes the status 2, whatever its position. For example, reports [failed,
// not loaded] give 1 and then 2, and [not loaded, failed] stay at 2 because 1 is set only while
// the status is still 0.
int validationExitStatus(const std::vector<ValidateReport> &reports) {
  int status = 0;
  for (const ValidateReport &r : reports) {
    if (!r.loaded) {
      status = 2;
    } else if (r.failed > 0 && status == 0) {
      status = 1;
    }
  }
  return status;
}

std::string formatValidationJson(const std::vector<ValidateReport> &reports,
                                 const std::string &toolVersion) {
  nlohmann::ordered_json j;
  j["tool"] = "plughost validate";
  j["version"] = jsonText(toolVersion);
  // Seed and level come from the first report, and are 0 when there are no reports.
  j["seed"] = reports.empty() ? 0 : reports.front().seed;
  j["level"] = reports.empty() ? 0 : reports.front().level;
  j["exitStatus"] = validationExitStatus(reports);
  j["plugins"] = nlohmann::ordered_json::array();
  for (const ValidateReport &r : reports) {
    j["plugins"].push_back(pluginJson(r));
  }
  return j.dump(2) + "\n";
}

void writeValidationJson(const std::string &path, const std::string &json) {
  OutputFiles files;
  std::string error;
  // Open, write and commit are tried in turn and stop at the first failure. The reason gathered in
  // `error` is thrown as an Error.
  const int index = files.open(path, false, error);
  if (index < 0 || !writeOutput(files, index, path, json.data(), json.size(), error) ||
      !files.commit(error)) {
    throw Error("cannot write the JSON report: " + error);
  }
}

} // namespace plughost
