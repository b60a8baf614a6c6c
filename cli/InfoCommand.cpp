/*
 * Registers the info subcommand, with CLI11 binding each option straight into an InfoCommand
 * field. run acts only when that subcommand was parsed, and runInfo then takes one of two paths.
 * With --values it prints parameterDisplays for that one parameter. Otherwise it prints
 * inspectPlugin's result, after the --preset when one is named, as text or JSON. Any Error on
 * either path becomes exit status 1 through fail.
 */
#include "InfoCommand.h"

#include "Errors.h"
#include "plughost/Info.h"

namespace plughost::cli {

void InfoCommand::add(CLI::App &app, const std::string &pluginHelp) {
  command = app.add_subcommand("info", "Print what a host sees of a plug-in");
  command->add_option("PLUGIN", plugin, pluginHelp)->required();
  command->add_flag("--json", json, "Print the same as JSON");
  command->footer(
      "Examples:\n"
      "  plughost info QERN                             identity, programs, parameters\n"
      "  plughost info ZamComp-vst --values threshold   what --set threshold=... takes\n"
      "  plughost info ./build/my-plugin.so --json      the same as JSON");
  command->add_option("--values", values,
                      "Print what parameter NAME (or INDEX, from 0) shows across its range, the "
                      "texts --set accepts");
  command->add_option("--preset", preset,
                      "Load this preset file (.fxp or .fxb) first: what the plug-in shows with "
                      "its settings");
  command->add_flag("--force", force, "Load a --preset made for another plug-in identifier");
  command->add_flag("--isolated", isolated,
                    "Host the plug-in in a child process (a Windows DLL or a library of the "
                    "other width always is): a crash or a hang there is reported, not ours");
}

namespace {

int runInfo(const InfoCommand &info, std::FILE *out) {
  // A non-empty --values decides the path, so --preset and --force are not read when it is given.
  if (!info.values.empty()) {
    std::string text;
    try {
      text = parameterDisplays(info.plugin, info.values, info.json);
    } catch (const NoSuchParameter &e) {
      return fail("--values: " + std::string(e.what()));
    } catch (const Error &e) {
      return fail(e.what());
    }
    std::fputs(text.c_str(), out);
    return 0;
  }
  try {
    // With no --preset, the overload without preset arguments is called, and --force then has no
    // effect.
    const PluginInfo about = info.preset.empty()
                                 ? inspectPlugin(info.plugin)
                                 : inspectPlugin(info.plugin, info.preset, info.force);
    const std::string text = info.json ? formatInfoJson(about) : formatInfoText(about);
    std::fputs(text.c_str(), out);
  } catch (const Error &e) {
    return fail(e.what());
  }
  return 0;
}

} // namespace

bool InfoCommand::run(std::FILE *out, int &status) const {
  // Null means add never ran; a CLI11 subcommand that was not parsed converts to false.
  if (command == nullptr || !*command) {
    return false;
  }
  status = runInfo(*this, out);
  return true;
}

} // namespace plughost::cli
