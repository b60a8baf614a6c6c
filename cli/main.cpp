// plughost: a command-line host for plug-ins of this interface. It shows
// what a host sees of a plug-in (info), runs one over an audio file with
// MIDI, timeline and picture (render), and renders the built-in demo (demo).
// Each command owns its options (XCommand.h); this file picks one and runs it.
#include "ChildCommand.h"
#include "DemoCommand.h"
#include "Errors.h"
#include "InfoCommand.h"
#include "ListCommand.h"
#include "PresetCommand.h"
#include "RenderCommand.h"
#include "ValidateCommand.h"
#include "files/FileNames.h"
#include "files/OutputFiles.h"
#include "plughost/ChildHost.h"
#include "plughost/Plugin.h"
#include "plughost/SampleFormat.h"
#include "process/Process.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define PLUGHOST_DUP2 _dup2
#define PLUGHOST_FDOPEN _fdopen
#else
#include <unistd.h>
#define PLUGHOST_DUP2 dup2
#define PLUGHOST_FDOPEN fdopen
#endif

namespace {

using plughost::cli::fail;

constexpr const char *kVersion = PLUGHOST_VERSION;

// Our own standard output. Plug-ins may print to the process's standard
// output; that is sent to standard error instead, so that what the tool
// prints (JSON above all) stays clean. Our copy sits at a descriptor that a
// plug-in writing to the low numbers does not hit and that no program we
// start inherits.
std::FILE *ownStandardOutput() {
  std::fflush(stdout);
  const int copy = plughost::privateDuplicate(1);
  if (copy < 0) {
    return stdout;
  }
  std::FILE *out = PLUGHOST_FDOPEN(copy, "w");
  if (out == nullptr) {
    return stdout;
  }
  PLUGHOST_DUP2(2, 1);
  plughost::setStandardOutput(copy); // for an output named /dev/stdout
  return out;
}

int cannotWriteStandardOutput(int error) {
  return fail(std::string("cannot write standard output: ") + std::strerror(error));
}

// The help and the version on standard output, checked as every output is
// (`plughost --help > /dev/full` is an error).
int helpWritten(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return cannotWriteStandardOutput(errno);
  }
  return status;
}

// A first word that names no command: the nearest visible command when one
// is near enough to be a slip of the keyboard ("rendr"), else a pointer to the
// list of commands.
int unknownCommand(const CLI::App &app, const std::string &word) {
  std::string nearest;
  std::size_t best = 3; // at most two edits away
  for (const CLI::App *command :
       app.get_subcommands([](const CLI::App *c) { return !c->get_group().empty(); })) {
    const std::size_t distance = plughost::editDistance(word, command->get_name());
    if (distance < best && distance < command->get_name().size()) {
      best = distance;
      nearest = command->get_name();
    }
  }
  return plughost::cli::usage("unknown command '" + word + "'" +
                                  (nearest.empty() ? "" : "; did you mean '" + nearest + "'?"),
                              "plughost --help");
}

void describeTool(CLI::App &app) {
  app.set_version_flag("--version", std::string("plughost ") + kVersion +
                                        " (audio files: " + plughost::audioBackendName() + ")");
  app.require_subcommand(1);
  app.footer("Examples:\n"
             "  plughost demo\n"
             "  plughost list\n"
             "  plughost info QERN\n"
             "  plughost render QERN loop.wav -o out.wav --midi cc.mid --plot qern.png\n"
             "  plughost render Kars --midi-in song.mid -o kars.wav\n"
             "Each command's options, ranges and defaults: plughost COMMAND --help");
  // Options start with '-' on every system: a Windows build would otherwise
  // take a file name that starts with '/' for an option.
  app.allow_windows_style_options(false);
}

// The command line parsed: -1 when a command is to run, else the exit status
// (the help, the version, a mistake).
int parse(CLI::App &app, int argc, char **argv) {
  if (argc < 2) { // bare plughost: what it does and its commands
    std::fputs(app.help().c_str(), stdout);
    return helpWritten(0);
  }
  const CLI::App &commands = app;
  if (argv[1][0] != '-' &&
      commands.get_subcommands([&](const CLI::App *c) { return c->get_name() == argv[1]; })
          .empty()) {
    return unknownCommand(app, argv[1]);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return helpWritten(app.exit(e));
  } catch (const CLI::CallForAllHelp &e) {
    return helpWritten(app.exit(e));
  } catch (const CLI::CallForVersion &e) {
    return helpWritten(app.exit(e));
  } catch (const CLI::ParseError &e) {
    return plughost::cli::usage(e.what(), "plughost --help");
  }
  return -1;
}

// What was printed must have arrived: an error on standard output (a full
// disk, a closed pipe) is an error, as in the GNU tools.
int finishOutput(std::FILE *out, int status) {
  const bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
  const int reason = errno;
  if (!flushed || (out != stdout && std::fclose(out) != 0)) {
    return cannotWriteStandardOutput(flushed ? errno : reason);
  }
  return status;
}

int runCommandLine(int argc, char **argv) {
  // The hidden command that hosts one plug-in for an engine in another
  // process (an isolated plug-in), speaking on standard input and output.
  if (argc >= 2 && std::string(argv[1]) == "serve") {
    const bool shared = argc == 3 && std::string(argv[2]) == "--shared";
    if (argc > 3 || (argc == 3 && !shared)) {
      return fail("serve takes no arguments but --shared");
    }
    return plughost::serveChildHost(shared);
  }
  CLI::App app{"plughost: a command-line host for VST 2 plug-ins (QERN, GAIN and any other).\n"
               "Shows what a host sees of a plug-in, renders audio files through it with its "
               "MIDI output, a timeline and a picture, and renders a built-in demo.",
               "plughost"};
  describeTool(app);
  const std::string pluginHelp = std::string("Plug-in library: ") + plughost::pluginSearchOrder();
  plughost::cli::InfoCommand info;
  plughost::cli::RenderCommand render;
  plughost::cli::ListCommand list;
  plughost::cli::DemoCommand demo;
  plughost::cli::PresetCommand preset;
  plughost::cli::ValidateCommand validate; // validate, and the hidden command of its tests
  info.add(app, pluginHelp);
  render.add(app, pluginHelp);
  list.add(app);
  demo.add(app);
  preset.add(app, pluginHelp);
  validate.add(app, pluginHelp, kVersion);
  if (const int status = parse(app, argc, argv); status >= 0) {
    return status;
  }
  std::FILE *out = ownStandardOutput();
  // A plug-in this build does not load, or --isolated: the command runs in
  // a child host.
  plughost::cli::ChildRequest child;
  std::vector<std::string> rendered;
  if (info.command != nullptr && *info.command) {
    child = {"info", {info.plugin}, info.isolated, 120.0};
  } else if (render.chosen(rendered)) {
    child = {"render", rendered, render.values().isolated, render.values().timeout};
  } else if (validate.command != nullptr && *validate.command && !validate.list) {
    child = {"validate", validate.plugins, validate.isolated, 0.0};
  }
  if (!child.command.empty()) {
    if (const int status = plughost::cli::runInChildHost(child, argc, argv, out); status >= 0) {
      return finishOutput(out, status);
    }
  }
  int status = 0;
  const bool ran = info.run(out, status) || render.run(out, status) || list.run(out, status) ||
                   demo.run(out, status) || preset.run(out, status) || validate.run(out, status);
  static_cast<void>(ran); // one command is required: one ran
  return finishOutput(out, status);
}

} // namespace

int main(int argc, char **argv) {
  plughost::removeTemporariesOnExit(plughost::endChildProcesses);
  int status = 1;
  try {
    status = runCommandLine(argc, argv);
  } catch (const std::bad_alloc &) {
    status = fail("out of memory");
  } catch (const std::exception &e) {
    status = fail(e.what());
  }
  plughost::allowExit();
  return status;
}
