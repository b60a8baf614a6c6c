/*
 * Adds the validate command and a hidden command that runs one of its tests, binding every option
 * to this object's fields, so add must come before the parse and run after it. validate picks the
 * tests by --only and --skip and checks its usage. It then validates each plug-in in turn, and a
 * listener prints each test's outcome as it arrives. The first report's seed is carried to the
 * later plug-ins. Totals and an optional JSON report follow. The hidden command hands its five
 * values straight to runValidationChild.
 */
#include "ValidateCommand.h"

#include "Errors.h"
#include "NumberOption.h"

namespace plughost::cli {

namespace {

// The pointer to more help that every usage error of this command gives.
constexpr const char *kHelp = "plughost validate --help";

const char *const kHelpFooter =
    "Each test runs in a process of its own: a crash is reported as 'crashed' with the signal or "
    "exception and the last step reached, a test that outlives --timeout is killed and reported "
    "as 'timed out', and the run goes on (once a test has hung, the plug-in's later tests may "
    "take ten times its longest finished test, at least 5 s, rather than the whole --timeout; "
    "one stopped at that shorter limit is reported as skipped, with how to run it alone). "
    "Each test's random values come from the seed and its "
    "name, so --only and --skip never change what a test sees. Every failure prints a command "
    "that repeats it; the plug-in's path in it is quoted for POSIX shells (single quotes, a quote "
    "as '\\''), so it is safe to paste. Exit status: 0 when nothing failed, crashed or timed "
    "out, 1 otherwise, 2 for a usage error or a plug-in that cannot be loaded at all. Allocations "
    "are counted through the tool's own malloc, which a plug-in's calls reach; a plug-in with an "
    "allocator of its own is not seen, and Windows builds do not count.";

// Flushed after each piece, so each part of the report reaches its stream before the next test
// runs.
void print(std::FILE *to, const std::string &text) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

} // namespace

void ValidateCommand::add(CLI::App &app, const std::string &pluginHelp,
                          const std::string &version) {
  toolVersion = version;
  command = app.add_subcommand(
      "validate", "Check plug-ins the way a host relies on them, each test in a process of its "
                  "own; one report per plug-in");
  command->add_option("PLUGIN", plugins, pluginHelp);
  command->add_flag("--isolated", isolated,
                    "Run the whole validation in a child plughost (a Windows DLL or a library "
                    "of the other width always is; each test runs in a process of its own "
                    "anyway)");
  command->add_option("--level", options.level, "Run the tests of this level and below (1-10)")
      ->check(CLI::Range(1, 10))
      ->default_val(5);
  // The callback sets hasSeed only when --seed is given, so an explicit seed of 0 is told apart
  // from no seed at all.
  command
      ->add_option("--seed", seed,
                   "Seed of every test's random values (random when absent; always printed)")
      ->each([this](const std::string &) { hasSeed = true; });
  command->add_option("--only", options.only, "Run only the tests whose name matches REGEX")
      ->type_name("REGEX");
  command->add_option("--skip", options.skip, "Leave out the tests whose name matches REGEX")
      ->type_name("REGEX");
  command->add_flag("--list", list, "List the tests with their level and what they do");
  command
      ->add_option("--json", json,
                   "Also write the report as JSON to FILE, or to standard output with '-' "
                   "(the text report then goes to standard error)")
      ->type_name("FILE|-");
  command->add_option("--timeout", options.timeout, "Seconds each test may take")
      ->type_name("SECONDS")
      ->check(finiteNumber())
      ->default_val(30.0);
  command->add_flag("--in-process", options.inProcess,
                    "Run the tests in this process (for a debugger: a crash ends the run)");
  command->add_flag("--warnings-as-errors", options.warningsAsErrors, "Count warnings as failures");
  command->add_flag("-q,--quiet", quiet,
                    "Print only failures and warnings, with their reasons, and the summary");
  command->footer(kHelpFooter);
  // An empty group keeps this command out of the help. Each option is required, so a call that
  // leaves one out fails at the parse.
  child = app.add_subcommand(kValidationChildCommand, "");
  child->group(""); // hidden: the tool runs it for itself
  child->add_option("--plugin", childPlugin)->required();
  child->add_option("--test", childTest)->required();
  child->add_option("--seed", childSeed)->required();
  child->add_option("--level", childLevel)->required();
  child->add_option("--result", childResult)->required();
}

bool ValidateCommand::run(std::FILE *out, int &status) const {
  // A CLI11 App converts to true only when its subcommand was parsed, so at most one branch runs.
  if (command != nullptr && *command) {
    status = validate(out);
    return true;
  }
  if (child != nullptr && *child) {
    status = runValidationChild(childPlugin, childTest, childSeed, childLevel, childResult);
    return true;
  }
  return false;
}

int ValidateCommand::validate(std::FILE *out) const {
  std::vector<ValidationTest> chosen;
  try {
    // Test selection comes first: a bad REGEX or an empty selection is a usage error even with
    // --list, and --list needs no PLUGIN.
    chosen = validationTests(options.only, options.skip);
  } catch (const Error &e) {
    return usage(e.what(), kHelp);
  }
  if (chosen.empty()) {
    return usage("no test's name matches --only and --skip (see --list)", kHelp);
  }
  if (list) {
    std::fputs(formatValidationTests(chosen).c_str(), out);
    return 0;
  }
  if (plugins.empty()) {
    return usage("validate needs at least one PLUGIN (or --list)", kHelp);
  }
  // The negated comparison rejects zero, negative values and NaN alike.
  if (!(options.timeout > 0.0)) {
    return usage("--timeout must be a positive number of seconds", kHelp);
  }
  // With the JSON report on standard output, the text report goes to
  // standard error, so that standard output holds JSON only.
  std::FILE *const textOut = json == "-" ? stderr : out;
  ValidateListener listener;
  listener.started = [&](const ValidateReport &r) { print(textOut, formatValidationStart(r)); };
  listener.tested = [&](const ValidateReport &, const TestOutcome &t) {
    print(textOut, formatTestOutcome(t, quiet));
  };
  // A copy, because this method is const and the seed changes during the run.
  ValidateOptions runOptions = options;
  if (hasSeed) {
    runOptions.seed = seed;
  }
  std::vector<ValidateReport> reports;
  try {
    for (const std::string &plugin : plugins) {
      reports.push_back(runValidation(plugin, runOptions, listener));
      // Without --seed, the first plug-in's report holds the seed that was drawn, and every later
      // plug-in reuses it. With --seed 7, each report gets 7.
      runOptions.seed = reports.back().seed; // one seed for the whole run
      print(textOut, formatValidationEnd(reports.back(), quiet));
    }
  } catch (const Error &e) {
    return fail(e.what());
  }
  // The combined total is printed only when more than one plug-in was validated.
  if (plugins.size() > 1) {
    print(textOut, formatValidationTotal(reports));
  }
  // The status comes from the reports alone, before any JSON is written.
  const int status = validationExitStatus(reports);
  if (json == "-") {
    std::fputs(formatValidationJson(reports, toolVersion).c_str(), out);
  } else if (!json.empty()) {
    try {
      writeValidationJson(json, formatValidationJson(reports, toolVersion));
    } catch (const Error &e) {
      fail(e.what());
      // A failed JSON write turns a clean run's 0 into 1 but keeps a failing status such as 2. The
      // value returned by fail is not used.
      return status == 0 ? 1 : status;
    }
  }
  // Flushed because the listing or the JSON report may have gone to out.
  std::fflush(out);
  return status;
}

} // namespace plughost::cli
