// validatePlugin runs the validator as `plughost validate PLUGIN --json FILE`
// does and reads its JSON report back into plain structs.
#include "plughost/Validate.h"

#include "api/ToolRun.h"
#include "files/Json.h"
#include "files/OutputFiles.h"
#include "plugin/LoadedPlugin.h"
#include "process/ChildPool.h"
#include "render/Batch.h"
#include "validate/NameFilter.h"
#include "validate/Validate.h"
#include "validate/ValidateTest.h"

#include <cmath>
#include <cstdio>

namespace plughost {

namespace {

using Json = nlohmann::json;

constexpr TestStatus kStatuses[] = {TestStatus::Pass, TestStatus::Fail,    TestStatus::Warn,
                                    TestStatus::Skip, TestStatus::Crashed, TestStatus::TimedOut};

validate::Status internalStatus(TestStatus status) {
  switch (status) {
  case TestStatus::Pass:
    return validate::Status::Pass;
  case TestStatus::Fail:
    return validate::Status::Fail;
  case TestStatus::Warn:
    return validate::Status::Warn;
  case TestStatus::Skip:
    return validate::Status::Skip;
  case TestStatus::Crashed:
    return validate::Status::Crashed;
  case TestStatus::TimedOut:
    break;
  }
  return validate::Status::TimedOut;
}

std::vector<std::string> texts(const Json &list) {
  std::vector<std::string> out;
  for (const auto &item : list) {
    out.push_back(item.get<std::string>());
  }
  return out;
}

void checkOptions(const ValidateOptions &options) {
  if (options.level < 1 || options.level > 10) {
    throw Error("the level must be from 1 to 10");
  }
  if (!(options.timeout > 0.0) || !std::isfinite(options.timeout)) {
    throw Error("the timeout must be a positive number of seconds");
  }
  validate::NameFilter filter;
  std::string error;
  if (!filter.set(options.only, options.skip, error)) {
    throw Error(error);
  }
  for (const auto &test : validate::allTests()) {
    if (filter.chooses(test.name)) {
      return;
    }
  }
  throw Error("no test's name matches only and skip");
}

// The report of the one plug-in in the validator's JSON.
ValidateReport readReport(const Json &j, const std::string &plugin) {
  const Json &p = j.at("plugins").at(0);
  if (!p.at("loaded").get<bool>()) {
    throw Error(p.at("error").get<std::string>());
  }
  ValidateReport report;
  report.plugin = plugin;
  report.path = findPluginLibrary(plugin);
  report.seed = j.at("seed").get<uint64_t>();
  report.level = j.at("level").get<int>();
  report.passed = p.at("passed").get<int>();
  report.failed = p.at("failed").get<int>();
  report.warnings = p.at("warnings").get<int>();
  report.skipped = p.at("skipped").get<int>();
  for (const Json &t : p.at("tests")) {
    TestOutcome test;
    test.name = t.at("name").get<std::string>();
    test.level = t.at("level").get<int>();
    const std::string status = t.at("status").get<std::string>();
    for (TestStatus s : kStatuses) {
      if (status == statusName(s)) {
        test.status = s;
      }
    }
    test.details = texts(t.at("details"));
    test.measurements = texts(t.at("measurements"));
    test.lastStep = t.at("lastStep").get<std::string>();
    test.seconds = t.at("duration").get<double>();
    test.repeat = t.at("repro").is_string() ? t.at("repro").get<std::string>() : std::string();
    report.tests.push_back(std::move(test));
  }
  return report;
}

} // namespace

const char *statusName(TestStatus status) { return validate::statusName(internalStatus(status)); }

std::vector<ValidationTest> validationTests() {
  std::vector<ValidationTest> tests;
  for (const auto &test : validate::allTests()) {
    tests.push_back(ValidationTest{test.name, test.level, test.summary});
  }
  return tests;
}

ValidateReport validatePlugin(const std::string &plugin, const ValidateOptions &options) {
  checkOptions(options);
  const api::ToolRun run(options.program);
  TemporaryFolder folder;
  std::string error;
  if (!folder.create(error)) {
    throw Error(error);
  }
  validate::Options o;
  o.plugins = {plugin};
  o.level = options.level;
  o.hasSeed = options.seed.has_value();
  o.seed = options.seed.value_or(0);
  o.only = options.only;
  o.skip = options.skip;
  o.json = folder.file("report.json");
  o.timeout = options.timeout;
  o.inProcess = options.inProcess;
  o.warningsAsErrors = options.warningsAsErrors;
  o.quiet = true;
  // The text report is not kept.
  const std::string textFile = folder.file("report.txt");
  std::FILE *text = std::fopen(textFile.c_str(), "w");
  if (text == nullptr) {
    throw Error("cannot write the validator's report in " + folder.path());
  }
  validate::run(o, text);
  std::fclose(text);
  const Json j = Json::parse(readWhole(o.json), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    throw Error("the validator wrote no report for '" + plugin + "'");
  }
  try {
    return readReport(j, plugin);
  } catch (const Json::exception &e) {
    throw Error(std::string("the validator's report could not be read: ") + e.what());
  }
}

} // namespace plughost
