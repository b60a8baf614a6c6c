// The command line of `plughost validate` and of its hidden child command,
// registered on the tool's CLI11 application.
#pragma once

#include "NumberOption.h"
#include "validate/Validate.h"

#include <CLI/CLI.hpp>

namespace plughost::validate {

struct Command {
  Options options;
  CLI::App *validate = nullptr;
  CLI::App *child = nullptr;
  std::string childPlugin, childTest, childResult;
  uint64_t childSeed = 0;
  int childLevel = 5;

  void add(CLI::App &app, const std::string &pluginHelp, const std::string &version) {
    options.toolVersion = version;
    validate = app.add_subcommand(
        "validate", "Check plug-ins the way a host relies on them, each test in a process of its "
                    "own; one report per plug-in");
    validate->add_option("PLUGIN", options.plugins, pluginHelp);
    validate->add_option("--level", options.level, "Run the tests of this level and below (1-10)")
        ->check(CLI::Range(1, 10))
        ->default_val(5);
    validate
        ->add_option("--seed", options.seed,
                     "Seed of every test's random values (random when absent; always printed)")
        ->each([this](const std::string &) { options.hasSeed = true; });
    validate->add_option("--only", options.only, "Run only the tests whose name matches REGEX")
        ->type_name("REGEX");
    validate->add_option("--skip", options.skip, "Leave out the tests whose name matches REGEX")
        ->type_name("REGEX");
    validate->add_flag("--list", options.list, "List the tests with their level and what they do");
    validate
        ->add_option("--json", options.json,
                     "Also write the report as JSON to FILE, or to standard output with '-' "
                     "(the text report then goes to standard error)")
        ->type_name("FILE|-");
    validate->add_option("--timeout", options.timeout, "Seconds each test may take")
        ->type_name("SECONDS")
        ->check(finiteNumber())
        ->default_val(30.0);
    validate->add_flag("--in-process", options.inProcess,
                       "Run the tests in this process (for a debugger: a crash ends the run)");
    validate->add_flag("--warnings-as-errors", options.warningsAsErrors,
                       "Count warnings as failures");
    validate->add_flag("-q,--quiet", options.quiet,
                       "Print only failures and warnings, with their reasons, and the summary");
    validate->footer(kHelpFooter);
    child = app.add_subcommand(kChildCommand, "");
    child->group(""); // hidden: the tool runs it for itself
    child->add_option("--plugin", childPlugin)->required();
    child->add_option("--test", childTest)->required();
    child->add_option("--seed", childSeed)->required();
    child->add_option("--level", childLevel)->required();
    child->add_option("--result", childResult)->required();
  }

  // The chosen command's exit status; false when neither was chosen.
  bool run(std::FILE *out, int &status) const {
    if (validate != nullptr && *validate) {
      status = plughost::validate::run(options, out);
      return true;
    }
    if (child != nullptr && *child) {
      status = runChild(childPlugin, childTest, childSeed, childLevel, childResult);
      return true;
    }
    return false;
  }
};

} // namespace plughost::validate
