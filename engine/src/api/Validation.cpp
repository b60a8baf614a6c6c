// The validator behind the public API: the options checked, the tests
// chosen, one plug-in probed and tested into a ValidateReport.
#include "plughost/Validate.h"

#include "api/ToolRun.h"
#include "files/OutputFiles.h"
#include "plugin/LoadedPlugin.h"
#include "scan/PluginNames.h"
#include "validate/NameFilter.h"
#include "validate/Validate.h"
#include "validate/ValidateTest.h"

#include <cmath>

namespace plughost {

namespace {

// The tests the expressions choose, in the table's order; throws Error when
// one does not parse.
std::vector<const validate::TestInfo *> chosenTests(const std::string &only,
                                                    const std::string &skip) {
  validate::NameFilter filter;
  std::string error;
  // set() parses both expressions; a parse failure throws an Error with its reason.
  if (!filter.set(only, skip, error)) {
    throw Error(error);
  }
  std::vector<const validate::TestInfo *> chosen;
  // Pointers to allTests()' entries, in its order, for each name the filter chooses.
  for (const auto &test : validate::allTests()) {
    if (filter.chooses(test.name)) {
      chosen.push_back(&test);
    }
  }
  return chosen;
}

std::vector<const validate::TestInfo *> checkOptions(const ValidateOptions &options) {
  // Both ends are allowed: 1 and 10 pass, 0 and 11 throw.
  if (options.level < 1 || options.level > 10) {
    throw Error("the level must be from 1 to 10");
  }
  // The negated test refuses zero, negatives and NaN; isfinite refuses infinity.
  if (!(options.timeout > 0.0) || !std::isfinite(options.timeout)) {
    throw Error("the timeout must be a positive number of seconds");
  }
  std::vector<const validate::TestInfo *> chosen = chosenTests(options.only, options.skip);
  // A filter that chooses nothing throws instead of running no tests.
  if (chosen.empty()) {
    throw Error("no test's name matches only and skip");
  }
  return chosen;
}

} // namespace

std::vector<ValidationTest> validationTests(const std::string &only, const std::string &skip) {
  std::vector<ValidationTest> tests;
  for (const validate::TestInfo *test : chosenTests(only, skip)) {
    tests.push_back(ValidationTest{test->name, test->level, test->summary});
  }
  return tests;
}

ValidateReport runValidation(const std::string &plugin, const ValidateOptions &options,
                             const ValidateListener &listener) {
  // Options are checked before ToolRun takes the lock, so bad options fail without waiting for
  // another run.
  const std::vector<const validate::TestInfo *> chosen = checkOptions(options);
  const api::ToolRun run(options.program);
  TemporaryFolder folder;
  std::string error;
  if (!folder.create(error)) {
    throw Error(error);
  }
  ValidateReport report;
  report.plugin = plugin;
  // locatePlugin may leave a reason in report.error; validateInto still runs, and the report
  // carries that reason.
  report.path = locatePlugin(plugin, "", report.error);
  report.seed = validate::chooseSeed(options);
  report.level = options.level;
  // The listener hears of the start before any test, with plugin, path, seed and level already
  // set.
  if (listener.started) {
    listener.started(report);
  }
  validate::validateInto(options, chosen, folder, report, listener);
  return report;
}

ValidateReport validatePlugin(const std::string &plugin, const ValidateOptions &options) {
  ValidateReport report = runValidation(plugin, options);
  // Only validatePlugin turns a plug-in that did not load into an Error; runValidation returns
  // such a report as it is.
  if (!report.loaded) {
    throw Error(report.error);
  }
  return report;
}

} // namespace plughost
