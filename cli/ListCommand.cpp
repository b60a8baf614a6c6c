/*
 * Registers two subcommands: list, and a hidden probe command that takes one library path. list
 * copies its timeout, jobs and rescan values into ScanOptions, runs scanFolders over the named
 * folders and prints the report as a table or as JSON. The probe command prints probeLibrary's
 * text for its one path, and the header describes it as list's child process. run checks list
 * first, then probe, and reports status only for the one that was parsed. Errors from either path
 * become exit status 1 through fail.
 */
#include "ListCommand.h"

#include "Errors.h"
#include "NumberOption.h"
#include "plughost/Scan.h"

namespace plughost::cli {

void ListCommand::add(CLI::App &app) {
  command = app.add_subcommand(
      "list", "List the plug-ins in folders, each library probed in a process of its own");
  command->add_option("DIR", folders,
                      "Folders to scan, each with its subfolders, for plug-in libraries "
                      "(default: " +
                          std::string(pluginFolderOrder()) + ")");
  command->add_flag("--json", json, "Print the same as JSON");
  command->add_flag("--rescan", rescan,
                    "Probe every library again; otherwise a library that the scan cache "
                    "(plughost/libraries.json in the user's cache folder) holds unchanged, "
                    "the same size and time, is not probed");
  command->footer("Examples:\n"
                  "  plughost list                      the plug-in folders\n"
                  "  plughost list ~/vst /opt/vst --json\n"
                  "  plughost list --rescan             every library probed again\n"
                  "  VST_PATH=~/vst plughost list       the folders of VST_PATH too");
  // finiteNumber refuses nan, inf and overflowing text, and PositiveNumber refuses zero and below;
  // the default of 10 matches the field's initial value.
  command
      ->add_option("--timeout", timeout,
                   "Seconds one library may take to load and answer before it is reported as "
                   "hanging (above 0)")
      ->check(finiteNumber() & CLI::PositiveNumber)
      ->default_val(10.0);
  // CLI11 refuses a --jobs value outside 1 to 16 before runList is reached.
  command->add_option("-j,--jobs", jobs, "Libraries probed at once (1 to 16)")
      ->check(CLI::Range(1, 16))
      ->default_val(2);
  // The name comes from kScanProbeCommand rather than a literal here, so this parser and the code
  // that uses that constant refer to the same word.
  probe = app.add_subcommand(kScanProbeCommand, "");
  probe->group(""); // hidden: the child process of list
  probe->add_option("PATH", probePath)->required();
}

namespace {

int runList(const ListCommand &list, std::FILE *out) {
  ScanOptions options;
  options.timeout = list.timeout;
  options.jobs = list.jobs;
  options.rescan = list.rescan;
  try {
    // An empty folders list is passed on as it is; the option's help names the folders used then.
    const ScanReport report = scanFolders(list.folders, options);
    std::fputs((list.json ? formatScanJson(report) : formatScanTable(report)).c_str(), out);
  } catch (const Error &e) {
    return fail(e.what());
  }
  return 0;
}

int runProbe(const std::string &path, std::FILE *out) {
  try {
    // probeLibrary's whole text goes to out unchanged: in the child process that is its entire
    // answer.
    std::fputs(probeLibrary(path).c_str(), out);
  } catch (const Error &e) {
    return fail(e.what());
  }
  return 0;
}

} // namespace

bool ListCommand::run(std::FILE *out, int &status) const {
  if (command != nullptr && *command) {
    status = runList(*this, out);
    return true;
  }
  if (probe != nullptr && *probe) {
    status = runProbe(probePath, out);
    return true;
  }
  return false;
}

} // namespace plughost::cli
