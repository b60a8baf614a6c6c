// plughost for builds without audio-file support (32-bit Linux): the
// validate command only.
#include "files/FileNames.h"
#include "files/OutputFiles.h"
#include "ValidateCommand.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

namespace {

int runCommandLine(int argc, char **argv) {
  CLI::App app{"plughost (validate only in this build): checks VST 2 plug-ins.", "plughost"};
  app.require_subcommand(1);
  plughost::validate::Command validate;
  validate.add(app, "Plug-in library: a path, or a bare name looked up beside plughost", "1.0");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "plughost: error: %s (see plughost --help)\n",
                 plughost::printable(e.what()).c_str());
    return 2;
  }
  try {
    int status = 0;
    validate.run(stdout, status);
    std::fflush(stdout);
    return status;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "plughost: error: %s\n", plughost::printable(e.what()).c_str());
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  plughost::removeTemporariesOnExit(); // and ends the test's process
  const int status = runCommandLine(argc, argv);
  plughost::allowExit();
  return status;
}
