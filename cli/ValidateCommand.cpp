#include "ValidateCommand.h"

#include "NumberOption.h"

namespace plughost::cli {

void ValidateCommand::add(CLI::App &app, const std::string &pluginHelp,
                          const std::string &version) {
  options.toolVersion = version;
  command = app.add_subcommand(
      "validate", "Check plug-ins the way a host relies on them, each test in a process of its "
                  "own; one report per plug-in");
  command->add_option("PLUGIN", options.plugins, pluginHelp);
  command->add_option("--level", options.level, "Run the tests of this level and below (1-10)")
      ->check(CLI::Range(1, 10))
      ->default_val(5);
  command
      ->add_option("--seed", options.seed,
                   "Seed of every test's random values (random when absent; always printed)")
      ->each([this](const std::string &) { options.hasSeed = true; });
  command->add_option("--only", options.only, "Run only the tests whose name matches REGEX")
      ->type_name("REGEX");
  command->add_option("--skip", options.skip, "Leave out the tests whose name matches REGEX")
      ->type_name("REGEX");
  command->add_flag("--list", options.list, "List the tests with their level and what they do");
  command
      ->add_option("--json", options.json,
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
  command->add_flag("-q,--quiet", options.quiet,
                    "Print only failures and warnings, with their reasons, and the summary");
  command->footer(validate::kHelpFooter);
  child = app.add_subcommand(validate::kChildCommand, "");
  child->group(""); // hidden: the tool runs it for itself
  child->add_option("--plugin", childPlugin)->required();
  child->add_option("--test", childTest)->required();
  child->add_option("--seed", childSeed)->required();
  child->add_option("--level", childLevel)->required();
  child->add_option("--result", childResult)->required();
}

bool ValidateCommand::run(std::FILE *out, int &status) const {
  if (command != nullptr && *command) {
    status = validate::run(options, out);
    return true;
  }
  if (child != nullptr && *child) {
    status = validate::runChild(childPlugin, childTest, childSeed, childLevel, childResult);
    return true;
  }
  return false;
}

} // namespace plughost::cli
