// Validating a plug-in: the validator's tests (what `plughost validate`
// runs), each in a process of its own, so that a plug-in that crashes or
// hangs is reported and the run goes on. The processes run the plughost
// program (see ValidateOptions::program).
#pragma once

#include "plughost/Error.h"

#include <cstdint>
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
  std::string path;   // the library file
  uint64_t seed = 0;
  int level = 0;
  std::vector<TestOutcome> tests; // those run, in order
  int passed = 0, failed = 0, warnings = 0, skipped = 0;
  bool ok() const { return failed == 0; } // what the tool's exit status 0 says
};

// One of the validator's tests, as `validate --list` shows it.
struct ValidationTest {
  std::string name;
  int level = 0;
  std::string summary;
};
std::vector<ValidationTest> validationTests();

// Runs the chosen tests on `plugin` (a path or a name, found as findPlugin
// does) and answers what each found, as `plughost validate PLUGIN` reports
// it. Throws Error for options out of range, expressions that do not parse
// or choose no test, and a plug-in that cannot be found or loaded at all.
// Calls run one at a time in a process (a second waits for the first).
ValidateReport validatePlugin(const std::string &plugin, const ValidateOptions &options = {});

} // namespace plughost
