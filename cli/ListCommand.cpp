#include "ListCommand.h"

#include "NumberOption.h"
#include "plugin/LoadedPlugin.h"

namespace plughost::cli {

void ListCommand::add(CLI::App &app) {
  command = app.add_subcommand(
      "list", "List the plug-ins in folders, each library probed in a process of its own");
  command->add_option("DIR", options.folders,
                      "Folders to scan, each with its subfolders, for plug-in libraries "
                      "(default: " +
                          std::string(kPluginFolderOrder) + ")");
  command->add_flag("--json", options.json, "Print the same as JSON");
  command->footer("Examples:\n"
                  "  plughost list                      the plug-in folders\n"
                  "  plughost list ~/vst /opt/vst --json\n"
                  "  VST_PATH=~/vst plughost list       the folders of VST_PATH too");
  command
      ->add_option("--timeout", options.timeout,
                   "Seconds one library may take to load and answer before it is reported as "
                   "hanging (above 0)")
      ->check(finiteNumber() & CLI::PositiveNumber)
      ->default_val(10.0);
  command->add_option("-j,--jobs", options.jobs, "Libraries probed at once (1 to 16)")
      ->check(CLI::Range(1, 16))
      ->default_val(2);
  probe = app.add_subcommand(kProbeCommand, "");
  probe->group(""); // hidden: the child process of list
  probe->add_option("PATH", probePath)->required();
}

bool ListCommand::run(std::FILE *out, int &status) const {
  if (command != nullptr && *command) {
    status = runList(options, out);
    return true;
  }
  if (probe != nullptr && *probe) {
    status = runProbe(probePath, out);
    return true;
  }
  return false;
}

} // namespace plughost::cli
