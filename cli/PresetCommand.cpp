/*
 * Registers preset, which needs exactly one subcommand: save. runSave checks the output's
 * extension before anything else, then opens the plug-in. It applies changes in a fixed order: the
 * --program, then the --preset, then each --set in the order given. It then writes a program
 * (.fxp) or a bank (.fxb) and prints one line saying what went into the file. A wrong extension is
 * a usage error (status 2), and any Error from the plug-in is status 1.
 */
#include "PresetCommand.h"

#include "Errors.h"
#include "plughost/Plugin.h"

#include <cctype>

namespace plughost::cli {

namespace {

constexpr const char *kHelp = "plughost preset save --help";

// Returns the text from the last dot, lowercased, or empty when there is no dot in the final path
// component. "Volume.FXP" gives ".fxp"; "out.d/preset" gives empty because its dot (3) comes
// before its slash (5).
std::string lowerExtension(const std::string &path) {
  const auto dot = path.rfind('.');
  const auto slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return std::string();
  }
  std::string extension = path.substr(dot);
  for (char &c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return extension;
}

void applySetting(Plugin &plugin, const std::string &setting) {
  // The last '=' splits the setting, so "a=b=c" gives name "a=b" and value "c". A leading '='
  // (empty name) is refused, while an empty value after the '=' is passed on to setDisplay.
  const auto equals = setting.rfind('=');
  if (equals == std::string::npos || equals == 0) {
    throw Error("--set '" + setting + "': expected NAME=VALUE or INDEX=VALUE");
  }
  try {
    plugin.setDisplay(plugin.findParameter(setting.substr(0, equals)), setting.substr(equals + 1));
  } catch (const Error &e) {
    throw Error("--set " + setting + ": " + e.what());
  }
}

int runSave(const PresetCommand &command, std::FILE *out) {
  const std::string extension = lowerExtension(command.output);
  // This check comes before Plugin::open, so a wrong -o name is refused without loading the
  // plug-in.
  if (extension != ".fxp" && extension != ".fxb") {
    return usage("-o " + command.output +
                     ": a preset file ends in .fxp (the current program) "
                     "or .fxb (a bank of every program)",
                 kHelp);
  }
  const bool bank = extension == ".fxb";
  try {
    Plugin plugin = Plugin::open(command.plugin);
    // -1 is the field's default and NonNegativeNumber refuses negatives on the command line, so
    // only an unnamed --program skips this.
    if (command.program >= 0) {
      plugin.setProgram(command.program);
    }
    if (!command.preset.empty()) {
      plugin.loadPreset(command.preset, command.force);
    }
    // The settings are applied in order, so a later --set of the same parameter wins over an
    // earlier one.
    for (const std::string &setting : command.settings) {
      applySetting(plugin, setting);
    }
    if (bank) {
      plugin.saveBank(command.output);
    } else {
      plugin.savePreset(command.output);
    }
    // A plug-in may have no programs at all (its state is then its one
    // setting).
    const int count = plugin.programCount();
    // There are three cases. A bank counts its programs: 16 gives "16 programs" and 1 gives "1
    // program". A program file from a plug-in without programs says "the settings". Otherwise it
    // gives the current index and name, as in "program 3 ('Volume')".
    const std::string what =
        bank         ? std::to_string(count) + (count == 1 ? " program" : " programs")
        : count == 0 ? std::string("the settings (it has no programs)")
                     : "program " + std::to_string(plugin.program()) + " ('" +
                           plugin.programName(plugin.program()) + "')";
    std::fprintf(out, "%s: %s of %s written\n", command.output.c_str(), what.c_str(),
                 plugin.name().c_str());
  } catch (const Error &e) {
    return fail(e.what());
  }
  return 0;
}

} // namespace

void PresetCommand::add(CLI::App &app, const std::string &pluginHelp) {
  command =
      app.add_subcommand("preset", "Write a plug-in's settings as a preset file (.fxp, .fxb)");
  // CLI11 then refuses "plughost preset" given alone.
  command->require_subcommand(1);
  save = command->add_subcommand(
      "save", "Write the plug-in's current program (.fxp) or all its programs (.fxb), after "
              "--program, --preset and --set");
  save->add_option("PLUGIN", plugin, pluginHelp)->required();
  save->add_option("-o,--output", output,
                   "The file written: NAME.fxp for the current program, NAME.fxb for a bank")
      ->required();
  save->add_option("--program", program,
                   "Select this program first, from 0 to the plug-in's count - 1")
      ->check(CLI::NonNegativeNumber);
  save->add_option("--preset", preset, "Load this preset file (.fxp or .fxb) before the --set");
  save->add_flag("--force", force, "Load a --preset made for another plug-in identifier");
  save->add_option("--set", settings,
                   "Set a parameter: NAME=VALUE or INDEX=VALUE, VALUE as the plug-in displays it "
                   "or raw:V (as for render). Repeatable")
      ->expected(1)
      ->take_all();
  save->footer("Examples:\n"
               "  plughost preset save QERN --set controler=Volume -o volume.fxp\n"
               "  plughost preset save QERN --program 3 --set gain=raw:0.5 -o qern.fxb\n"
               "  plughost render QERN loop.wav -o out.wav --preset volume.fxp");
}

bool PresetCommand::run(std::FILE *out, int &status) const {
  if (command == nullptr || !*command) {
    return false;
  }
  status = runSave(*this, out);
  return true;
}

} // namespace plughost::cli
