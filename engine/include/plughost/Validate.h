// Validating a plug-in: the validator's tests (what `plughost validate`
// runs), each in a process of its own, so that a plug-in that crashes or
// hangs is reported and the run goes on. The processes run the plughost
// program (see ValidateOptions::program).
#pragma once

#include "plughost/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plughost {

struct ValidateOptions {
  int level = 5;                // run the tests of this level and below (1 to 10)
  std::optional<uint64_t> seed; // every test's random values; none: a random seed
  std::string only;             // run only the tests whose name matches (ECMAScript regex)
  std::string skip;             // leave out the tests whose name matches
  double timeout = 30.0;        // seconds each test may take
  bool inProcess = false;       // the tests in this process (a crash ends it)
  bool warningsAsErrors = false;
  // The plughost program that runs each test; empty: the running program,
  // which then must be plughost.
  std::string program;
};

enum class TestStatus { Pass, Fail, Warn, Skip, Crashed, TimedOut };
// "pass", "fail", "warn", "skip", "crashed", "timed out", as the report says.
const char *statusName(TestStatus status);

struct TestOutcome {
  std::string name;
  int level = 0;
  TestStatus status = TestStatus::Skip;
  std::vector<std::string> details;      // failures, warnings, why skipped or crashed
  std::vector<std::string> measurements; // what the test measured
  std::string lastStep;                  // the last step reached
  double seconds = 0.0;
  std::string repeat; // the command that repeats a failed test, else empty
};

struct ValidateReport {
  std::string plugin; // as given
  std::string path;   // the library file; empty when none was found
  uint64_t seed = 0;
  int level = 0;
  // Whether the library loaded in a process of its own (the probe before
  // the tests); when not, `error` says why and no test ran.
  bool loaded = false;
  std::string error;
  std::vector<TestOutcome> tests; // those run, in order
  int aboveLevel = 0;             // tests chosen by name but above the level, not run
  int passed = 0, failed = 0, warnings = 0, skipped = 0;
  bool ok() const { return loaded && failed == 0; } // what the tool's exit status 0 says
};

// One of the validator's tests, as `validate --list` shows it.
struct ValidationTest {
  std::string name;
  int level = 0;
  std::string summary;
};
// The tests whose name `only` matches and `skip` does not (ECMAScript
// expressions matched anywhere in the name; empty: no condition), in the
// order they run. Throws Error when either expression does not parse.
std::vector<ValidationTest> validationTests(const std::string &only = {},
                                            const std::string &skip = {});

// What runValidation tells as it goes (either may be empty), for a caller
// that shows the report while it grows.
struct ValidateListener {
  // The library was looked for: the report's plugin, path, seed and level
  // are set, nothing has run yet.
  std::function<void(const ValidateReport &report)> started;
  // A test has ended: `test` is report.tests.back(), already counted.
  std::function<void(const ValidateReport &report, const TestOutcome &test)> tested;
};

// Runs the chosen tests on `plugin` (a path or a name, found as findPlugin
// does) and answers what each found, as `plughost validate PLUGIN` reports
// it. A plug-in that cannot be found or loaded at all is answered, not
// thrown: `loaded` false with the reason in `error`. Throws Error for
// options out of range, expressions that do not parse or choose no test, and
// a temporary folder that cannot be made. Calls run one at a time in a
// process (a second waits for the first); a listener must not start one.
ValidateReport runValidation(const std::string &plugin, const ValidateOptions &options,
                             const ValidateListener &listener = {});

// runValidation without a listener that also throws Error for a plug-in that
// cannot be loaded.
ValidateReport validatePlugin(const std::string &plugin, const ValidateOptions &options = {});

// The text report, as `plughost validate` prints it; `quiet` as its --quiet
// (failures and warnings only, without measurements). Every piece ends with
// a newline, or is empty.
// "plughost validate PATH (level L, seed S)", before anything ran.
std::string formatValidationStart(const ValidateReport &report);
// A test's lines: status, name and time; its details and measurements; the
// command that repeats a failure. Empty when quiet and the test passed or
// was skipped.
std::string formatTestOutcome(const TestOutcome &test, bool quiet);
// After the tests: why the plug-in could not be loaded, or how many tests
// were above the level (not when quiet) and the line of counts.
std::string formatValidationEnd(const ValidateReport &report, bool quiet);
// The counts of several plug-ins together: "all N plug-ins: ...".
std::string formatValidationTotal(const std::vector<ValidateReport> &reports);
// `validate --list`: one line per test with its level and summary.
std::string formatValidationTests(const std::vector<ValidationTest> &tests);

// The tool's exit status for these reports: 2 when a plug-in could not be
// loaded, else 1 when a test failed, crashed or timed out, else 0.
int validationExitStatus(const std::vector<ValidateReport> &reports);

// The JSON report of one run (the reports share its seed and level), as
// `plughost validate --json` writes it; `toolVersion` is its "version".
std::string formatValidationJson(const std::vector<ValidateReport> &reports,
                                 const std::string &toolVersion);
// Writes `json` to the file `path` as the tool writes its outputs (into a
// temporary renamed when complete; a device or FIFO in place). Throws Error
// when it cannot.
void writeValidationJson(const std::string &path, const std::string &json);

// The child's side: the program that runs the tests must answer the command
// line `kValidationChildCommand --plugin=P --test=T --seed=S --level=L
// --result=FILE` by calling runValidationChild, which runs one test on one
// plug-in and writes its progress and findings to `resultFile`. Answers the
// exit status: 0 when the test ran to its end.
extern const char *const kValidationChildCommand;
int runValidationChild(const std::string &plugin, const std::string &test, uint64_t seed, int level,
                       const std::string &resultFile);

} // namespace plughost
