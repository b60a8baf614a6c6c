// plughost for builds without audio-file support (32-bit Linux): the
// validate command only.
#include "Errors.h"
#include "ValidateCommand.h"
#include "files/OutputFiles.h"
#include "process/Process.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

namespace {

// Parses the command line, then runs validate, mapping each failure to an exit status.
int runCommandLine(int argc, char **argv) {
  CLI::App app{"plughost (validate only in this build): checks VST 2 plug-ins.", "plughost"};
  // Exactly one subcommand is required, so a bare `plughost` fails to parse and gets the usage
  // message.
  app.require_subcommand(1);
  plughost::cli::ValidateCommand validate;
  validate.add(app, "Plug-in library: a path, or a bare name looked up beside plughost", "1.0");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    // CLI11's CallForHelp derives from ParseError, so this catch must come first or --help would
    // print usage instead of help.
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    return plughost::cli::usage(e.what(), "plughost --help");
  }
  try {
    int status = 0;
    // run reports to stdout and sets status; any exception it throws becomes fail's status.
    validate.run(stdout, status);
    std::fflush(stdout);
    return status;
  } catch (const std::exception &e) {
    return plughost::cli::fail(e.what());
  }
}

} // namespace

int main(int argc, char **argv) {
  plughost::removeTemporariesOnExit(plughost::endChildProcesses); // and ends the test's process
  const int status = runCommandLine(argc, argv);
  plughost::allowExit();
  return status;
}
