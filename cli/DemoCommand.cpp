/*
 * Registers the demo subcommand with its --out folder and, when that subcommand was chosen, prints
 * runDemo's text for the folder, turning an Error into fail's status.
 */
#include "DemoCommand.h"

#include "Errors.h"
#include "plughost/Demo.h"

namespace plughost::cli {

void DemoCommand::add(CLI::App &app) {
  command = app.add_subcommand(
      "demo", "Render the built-in drum loop through QERN and GAIN (found beside plughost)");
  command->add_option("--out", folder, "Folder for the demo's files (made when missing)")
      ->default_val("demo-output");
  command->footer("Examples:\n"
                  "  plughost demo                  into ./demo-output\n"
                  "  plughost demo --out /tmp/demo");
}

bool DemoCommand::run(std::FILE *out, int &status) const {
  // False when add() was not called or the command line did not choose demo, so other commands can
  // be tried.
  if (command == nullptr || !*command) {
    return false;
  }
  try {
    std::fputs(runDemo(folder).c_str(), out);
    status = 0;
  } catch (const Error &e) {
    status = fail(e.what());
  }
  // True even on failure: the command was handled and status holds its outcome.
  return true;
}

} // namespace plughost::cli
