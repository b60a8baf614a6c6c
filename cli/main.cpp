// plughost: a command-line host for plug-ins of this interface. It shows
// what a host sees of a plug-in (info), runs one over an audio file with
// MIDI, timeline and picture (render), and renders the built-in demo (demo).
#include "audio/AudioFile.h"
#include "render/Batch.h"
#include "demo/Demo.h"
#include "files/FileNames.h"
#include "plugin/LoadedPlugin.h"
#include "NumberOption.h"
#include "files/OutputFiles.h"
#include "plugin/ParamText.h"
#include "plugin/PluginInfo.h"
#include "scan/PluginList.h"
#include "process/Process.h"
#include "render/Render.h"
#include "render/RenderRequest.h"
#include "ValidateCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <vector>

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

constexpr const char *kVersion = PLUGHOST_VERSION;

// One line, whatever names from outside the message holds.
int fail(const std::string &message) {
  std::fprintf(stderr, "plughost: error: %s\n", plughost::printable(message).c_str());
  return 1;
}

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

int runInfo(const std::string &pluginName, bool json, const std::string &values, std::FILE *out) {
  plughost::LoadedPlugin plugin;
  std::string error;
  if (!plughost::loadPlugin(pluginName, plugin, error)) {
    return fail(error);
  }
  if (!values.empty()) {
    int32_t index = 0;
    if (!plughost::findParameter(*plugin.instance, values, index, error)) {
      return fail("--values: " + error);
    }
    std::fputs(plughost::displaysText(*plugin.instance, index, json).c_str(), out);
    return 0;
  }
  const plughost::PluginInfo info =
      plughost::collectPluginInfo(*plugin.instance, plugin.library->path());
  plugin.close();
  const std::string text = json ? plughost::formatInfoJson(info) : plughost::formatInfoText(info);
  std::fputs(text.c_str(), out);
  return 0;
}

// A mistake on the command line: exit status 2.
int usage(const std::string &message) {
  std::fprintf(stderr, "plughost: error: %s (see plughost render --help)\n",
               plughost::printable(message).c_str());
  return 2;
}

int runRender(plughost::RenderOptions render, const std::vector<std::string> &inputs,
              const std::string &outDir, int jobs, double timeout, const std::string &sampleFormat,
              bool quiet, bool json, bool noLatencyCompensation, std::FILE *out) {
  static const std::map<std::string, plughost::SampleFormat> kFormats = {
      {"default", plughost::SampleFormat::Default},
      {"float", plughost::SampleFormat::Float32},
      {"pcm16", plughost::SampleFormat::Pcm16},
      {"pcm24", plughost::SampleFormat::Pcm24},
      {"pcm32", plughost::SampleFormat::Pcm32}};
  render.sampleFormat = kFormats.at(sampleFormat);
  render.progress = !quiet && !json;
  render.latencyCompensation = !noLatencyCompensation;
  std::string error;
  if (!outDir.empty()) {
    if (!render.output.empty()) {
      return usage("--output names one file: with --out-dir the names follow the inputs");
    }
    if (!render.midi.empty() || !render.csv.empty() || !render.plot.empty()) {
      return usage("--midi, --csv and --plot name one file each: not with --out-dir");
    }
    if (inputs.empty()) {
      return usage("--out-dir renders INPUT files: name at least one");
    }
    if (std::find(inputs.begin(), inputs.end(), "-") != inputs.end()) {
      return usage("standard input ('-') is one stream: render it with -o, not --out-dir");
    }
    plughost::BatchOptions batch;
    batch.render = render;
    batch.render.output = plughost::batchOutputName(inputs.front(), outDir, render.format);
    if (!plughost::checkRenderOptions(batch.render, error)) {
      return usage(error);
    }
    // Made when missing, as demo --out is; something else by that name is an error.
    std::error_code ec;
    if (!std::filesystem::is_directory(outDir, ec)) {
      if (std::filesystem::exists(std::filesystem::symlink_status(outDir, ec))) {
        return fail("--out-dir: '" + outDir + "' is not a folder");
      }
      if (!std::filesystem::create_directories(outDir, ec) || ec) {
        return fail("--out-dir: cannot make the folder '" + outDir + "'" +
                    (ec ? ": " + ec.message() : std::string()));
      }
    }
    batch.inputs = inputs;
    batch.outDir = outDir;
    batch.jobs = jobs;
    batch.timeout = timeout;
    batch.json = json;
    batch.quiet = quiet;
    return plughost::runBatch(batch, out);
  }
  render.input = inputs.empty() ? std::string() : inputs.front();
  // What is missing first: `render QERN` lacks an input before it lacks an output.
  if (!plughost::checkSource(render, error)) {
    return usage(error);
  }
  if (render.output.empty()) {
    return usage("--output is required (or --out-dir for several inputs)");
  }
  if (inputs.size() > 1) {
    return usage("one INPUT with --output; several need --out-dir");
  }
  // "-" as the output is standard output, streamed; its type cannot come
  // from a name, so --format gives it.
  for (const std::string *side : {&render.midi, &render.csv, &render.plot}) {
    if (*side == "-") {
      return usage("standard output ('-') is for the audio (-o -): name a file for --midi, "
                   "--csv and --plot");
    }
  }
  if (render.split && (render.output == "-" || plughost::isStandardOutputName(render.output))) {
    return usage("standard output is one stream: --split needs file names");
  }
  if (render.output == "-") {
#if defined(_WIN32)
    return usage("-o - (standard output) needs the Linux build; name a file");
#else
    if (render.format.empty()) {
      return usage("-o - writes standard output: give its type with --format (" +
                   plughost::writableTypeNames() + ")");
    }
    render.output = "/dev/stdout";
#endif
  }
  if (render.input == "-") {
    render.progress = false; // a stream of unknown length
  }
  if (!plughost::checkRenderOptions(render, error)) {
    return usage(error);
  }
  plughost::RenderResult result;
  if (!plughost::renderFile(render, result, error)) {
    return fail(error);
  }
  // Audio on standard output: what the tool says goes to standard error.
  for (const auto &file : result.files) {
    if (plughost::isStandardOutputName(file)) {
      out = stderr;
    }
  }
  if (json) {
    std::fprintf(out, "%s\n", plughost::renderJson(render, result).c_str());
  } else if (!quiet) {
    std::fputs(plughost::renderSummary(render, result).c_str(), out);
  }
  return 0;
}

// The help and the version on standard output, checked as every output is
// (`plughost --help > /dev/full` is an error).
int helpWritten(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "plughost: error: cannot write standard output: %s\n",
                 std::strerror(errno));
    return 1;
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
  const std::string text = "unknown command '" + word + "'" +
                           (nearest.empty() ? "" : "; did you mean '" + nearest + "'?");
  std::fprintf(stderr, "plughost: error: %s (see plughost --help)\n",
               plughost::printable(text).c_str());
  return 2;
}

} // namespace

static int runCommandLine(int argc, char **argv) {
  CLI::App app{"plughost: a command-line host for VST 2 plug-ins (QERN, GAIN and any other).\n"
               "Shows what a host sees of a plug-in, renders audio files through it with its "
               "MIDI output, a timeline and a picture, and renders a built-in demo.",
               "plughost"};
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

  std::string infoPlugin;
  bool infoJson = false;
  CLI::App *info = app.add_subcommand("info", "Print what a host sees of a plug-in");
  const std::string pluginHelp = std::string("Plug-in library: ") + plughost::kPluginSearchOrder;
  info->add_option("PLUGIN", infoPlugin, pluginHelp)->required();
  info->add_flag("--json", infoJson, "Print the same as JSON");
  info->footer("Examples:\n"
               "  plughost info QERN                             identity, programs, parameters\n"
               "  plughost info ZamComp-vst --values threshold   what --set threshold=... takes\n"
               "  plughost info ./build/my-plugin.so --json      the same as JSON");
  std::string infoValues;
  info->add_option("--values", infoValues,
                   "Print what parameter NAME (or INDEX, from 0) shows across its range, the "
                   "texts --set accepts");

  plughost::RenderOptions render;
  std::vector<std::string> inputs;
  std::string outDir;
  int jobs = 1;
  double timeout = 0.0;
  std::string sampleFormat = "default";
  bool quiet = false, renderJson = false, noLatencyCompensation = false;
  CLI::App *renderCommand = app.add_subcommand(
      "render", "Run a plug-in over audio files and write its output, block by block");
  renderCommand->add_option("PLUGIN", render.plugin, pluginHelp)->required();
  renderCommand->add_option(
      "INPUT", inputs,
      "Input audio file, or several with --out-dir (a name that starts with '-' "
      "goes after '--'); - reads standard input as a stream; none with --midi-in or --length");
  renderCommand->footer(
      "Examples:\n"
      "  plughost render QERN loop.wav -o out.wav --midi cc.mid --csv t.csv --plot qern.png\n"
      "  plughost render ZamComp-vst in.wav -o out.flac --set threshold=-20dB --set ratio=4\n"
      "  plughost render Kars --midi-in song.mid -o kars.wav\n"
      "  plughost render GAIN a.wav b.wav --out-dir rendered -j 2\n"
      "  plughost render QERN in.wav -o out.wav --set \"gain=0dB@0,-20dB@8b\"   (automation)\n"
      "  sox in.flac -t wav - | plughost render TRIM - -o - --format flac | sox -t flac - out.mp3\n"
      "\n"
      "File names are used as they are, whatever they hold; a name that starts "
      "with '-' works as an option's value (-o -x.wav) and, for the input, after '--'. "
      "No output may be the input file, under any name or link.");
  renderCommand->add_option("-o,--output", render.output,
                            "Output audio file; its type follows the extension (" +
                                plughost::writableTypeNames() +
                                "); - writes standard output, its type from --format");
  renderCommand->add_option(
      "--out-dir", outDir,
      "Render every INPUT into this folder (made when missing), each in a process of its own, "
      "under the input's file name");
  renderCommand->add_option("-j,--jobs", jobs, "With --out-dir: files rendered at once")
      ->check(CLI::Range(1, 64))
      ->default_val(1);
  renderCommand
      ->add_option("--timeout", timeout,
                   "With --out-dir: seconds one file may take before it is stopped (default: a "
                   "minute and ten times the file's length, at most a day)")
      ->check(plughost::finiteNumber() & CLI::PositiveNumber);
  renderCommand->add_option("--format", render.format,
                            "Output type, whatever the extension: " +
                                plughost::writableTypeNames() + " (default: from the extension)");
  renderCommand
      ->add_option("--quality", render.quality,
                   "Lossy outputs (ogg, opus, mp3): encoder quality from 0 (smallest file) to 10 "
                   "(best sound), variable bit rate. Default: each encoder's own setting (for a "
                   "stereo drum loop about 75 kbit/s Vorbis, 120 kbit/s Opus, 80 kbit/s MP3)")
      ->check(plughost::finiteNumber() & CLI::Range(0.0, 10.0));
  renderCommand->add_flag("--split", render.split,
                          "One file per output: OUTPUT-1.wav, OUTPUT-2.wav, ... (default: one "
                          "file holding every output as a channel)");
  renderCommand->add_option("--block", render.block, "Frames per processing block, 1 to 65536")
      ->default_val(512);
  CLI::Option *tempoOption =
      renderCommand
          ->add_option("--tempo", render.tempo,
                       "Tempo of the simulated transport, in quarter notes per minute, 4 to 999 "
                       "(given, the --plot time axis is in beats)")
          ->check(plughost::finiteNumber())
          ->default_val(120.0);
  renderCommand
      ->add_option("--start-beat", render.startBeat,
                   "Song position of the first frame, in quarter notes (any finite number)")
      ->check(plughost::finiteNumber())
      ->default_val(0.0);
  renderCommand
      ->add_option("--program", render.program,
                   "Select this program first, from 0 to the plug-in's count - 1 (default: "
                   "the plug-in's own)")
      ->check(CLI::NonNegativeNumber);
  renderCommand
      ->add_option("--set", render.settings,
                   "Set a parameter before rendering: NAME=VALUE or INDEX=VALUE (index from 0). "
                   "VALUE is what the plug-in displays: a number with or without its unit "
                   "(threshold=-20dB, gain=+3 dB) or a named step (controler=Volume); info "
                   "PLUGIN --values NAME lists them. A raw value from 0 to 1 is asked for as "
                   "raw:V (ratio=raw:0.25), in automation too. Automation: "
                   "NAME=V1@T1,V2@T2,... with times in seconds (2, 2.5s) or beats from the "
                   "render's start (4b, at --tempo), linear between points, set before each "
                   "block (the --csv timeline gets a column param<INDEX>). Repeatable; names "
                   "match without regard to case or surrounding spaces")
      ->expected(1)
      ->take_all();
  renderCommand->add_option(
      "--channels", render.channels,
      "File channel for each plug-in input, 1-based, 0 for silence: 1 (left only), 1,1 (both "
      "inputs from the left), 2,1 (swapped). Default: one to one; a mono file feeds two inputs; "
      "several channels into one input are mixed down; missing inputs get silence. Channels from 0 "
      "to 1024, at most 256 of them");
  renderCommand->add_option(
      "--tail", render.tail,
      "Keep playing silence after the input: SECONDS, or auto (until every output stays below "
      "-90 dBFS for 100 ms, at most 30 s). SECONDS from 0 to 3600; default: none (auto without "
      "INPUT and --length)");
  renderCommand->add_flag("--no-latency-compensation", noLatencyCompensation,
                          "Keep the plug-in's delay in the output (by default the output is "
                          "shifted back by the delay the plug-in reports)");
  renderCommand->add_flag("-n,--no-clobber", render.noClobber, "Refuse to replace existing files");
  renderCommand->add_option(
      "--midi", render.midi,
      "Write the events the plug-in sends as a Standard MIDI File (at --tempo, "
      "960 ticks a quarter note)");
  renderCommand->add_option(
      "--csv", render.csv,
      "Write the per-block timeline as CSV: a row per block, with the input's "
      "and each output's level, events sent and automated values");
  renderCommand->add_option(
      "--plot", render.plot,
      "Draw the timeline as a PNG picture (needs gnuplot on the PATH): levels in dBFS with a line "
      "at full scale and blocks over it marked, automated parameters below; time in seconds, or "
      "in beats with --tempo, over the whole output, tail included; a long file drawn as its "
      "envelope, a point per pixel");
  renderCommand->add_flag("--plot-linear", render.plotLinear,
                          "Draw the --plot picture's levels on a linear scale instead of dBFS");
  renderCommand
      ->add_option("--sample-format", sampleFormat,
                   "Sample format of the output audio: default (the input's, where the type "
                   "holds it), float, pcm16, pcm24 or pcm32")
      ->check(CLI::IsMember({"default", "float", "pcm16", "pcm24", "pcm32"}))
      ->default_val("default");
  renderCommand->add_flag("--json", renderJson,
                          "Print what the render did as JSON (one object; with --out-dir one "
                          "document for every file)");
  renderCommand->add_flag("-q,--quiet", quiet, "Print no summary and no progress bar");
  renderCommand->add_option(
      "--midi-in", render.midiIn,
      "Play this Standard MIDI File to the plug-in: notes, controllers, pitch bends and program "
      "changes, each in the block where it falls at its frame. Its beats follow --tempo unless "
      "--midi-file-tempo is given. Without INPUT the render lasts to the last event and then "
      "until the sound dies away (--tail auto), unless --length or --tail say otherwise");
  renderCommand->add_flag("--midi-file-tempo", render.midiFileTempo,
                          "Time the --midi-in file by its own tempo map (120 BPM until its first "
                          "tempo) instead of --tempo");
  renderCommand
      ->add_option("--length", render.length,
                   "Seconds to render, 0 to 86400: silence goes in past the input's end, or in "
                   "place of an input; shorter than the input cuts it. Default 0: the input's "
                   "length (or the --midi-in file's, which may not be longer either)")
      ->check(plughost::finiteNumber());
  CLI::Option *rateOption =
      renderCommand
          ->add_option("--rate", render.rate,
                       "Sample rate in Hz, 1000 to 768000: without an INPUT, the render's "
                       "(default 44100); with one, the input is converted to it (libsoxr, very "
                       "high quality) and the plug-in runs at it (default: the input's rate; an "
                       "input above 768000 Hz is refused)")
          ->check(plughost::finiteNumber())
          ->default_val(44100.0);

  plughost::ListOptions list;
  CLI::App *listCommand = app.add_subcommand(
      "list", "List the plug-ins in folders, each library probed in a process of its own");
  listCommand->add_option("DIR", list.folders,
                          "Folders to scan, each with its subfolders, for plug-in libraries "
                          "(default: " +
                              std::string(plughost::kPluginFolderOrder) + ")");
  listCommand->add_flag("--json", list.json, "Print the same as JSON");
  listCommand->footer("Examples:\n"
                      "  plughost list                      the plug-in folders\n"
                      "  plughost list ~/vst /opt/vst --json\n"
                      "  VST_PATH=~/vst plughost list       the folders of VST_PATH too");
  listCommand
      ->add_option("--timeout", list.timeout,
                   "Seconds one library may take to load and answer before it is reported as "
                   "hanging (above 0)")
      ->check(plughost::finiteNumber() & CLI::PositiveNumber)
      ->default_val(10.0);
  listCommand->add_option("-j,--jobs", list.jobs, "Libraries probed at once (1 to 16)")
      ->check(CLI::Range(1, 16))
      ->default_val(2);
  std::string probePath;
  CLI::App *probe = app.add_subcommand(plughost::kProbeCommand, "");
  probe->group(""); // hidden: the child process of list
  probe->add_option("PATH", probePath)->required();

  std::string demoFolder = "demo-output";
  CLI::App *demo = app.add_subcommand(
      "demo", "Render the built-in drum loop through QERN and GAIN (found beside plughost)");
  demo->add_option("--out", demoFolder, "Folder for the demo's files (made when missing)")
      ->default_val("demo-output");
  demo->footer("Examples:\n"
               "  plughost demo                  into ./demo-output\n"
               "  plughost demo --out /tmp/demo");

  plughost::validate::Command validate; // validate, and the hidden command of its tests
  validate.add(app, pluginHelp, kVersion);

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
    std::fprintf(stderr, "plughost: error: %s (see plughost --help)\n",
                 plughost::printable(e.what()).c_str());
    return 2;
  }

  std::FILE *out = ownStandardOutput();
  int status = 0;
  if (*info) {
    status = runInfo(infoPlugin, infoJson, infoValues, out);
  } else if (*renderCommand) {
    render.tempoGiven = tempoOption->count() > 0;
    render.rateGiven = rateOption->count() > 0;
    status = runRender(render, inputs, outDir, jobs, timeout, sampleFormat, quiet, renderJson,
                       noLatencyCompensation, out);
  } else if (*listCommand) {
    status = plughost::runList(list, out);
  } else if (*probe) {
    status = plughost::runProbe(probePath, out);
  } else if (*demo) {
    status = plughost::runDemo(demoFolder, out);
  } else {
    validate.run(out, status);
  }
  // What was printed must have arrived: an error on standard output (a
  // full disk, a closed pipe) is an error, as in the GNU tools.
  const bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
  const int reason = errno;
  if (!flushed || (out != stdout && std::fclose(out) != 0)) {
    std::fprintf(stderr, "plughost: error: cannot write standard output: %s\n",
                 std::strerror(flushed ? errno : reason));
    return 1;
  }
  return status;
}

int main(int argc, char **argv) {
  plughost::removeTemporariesOnExit();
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
