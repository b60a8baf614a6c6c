/*
 * The render command builds its options from one table, renderOptionTable. Each row adds a CLI11
 * option bound into values_, and most rows also write the parsed value back as "--name=value"
 * arguments for --out-dir's child processes. options() builds RenderOptions from values_. It
 * splits the per-plug-in options (--set, --program, --preset, --force, --save-preset) among PLUGIN
 * and each --then by where they fell in the parse order. applyChainFile may replace the plug-ins
 * from a chain file. runResolved then checks the options and takes one of three paths: writing a
 * chain file only, one render (renderOne) or a batch (renderBatch). add must run before parsing,
 * since added_ is indexed in step with the table.
 */
#include "RenderCommand.h"

#include "Errors.h"
#include "NumberOption.h"
#include "plughost/Plugin.h"
#include "plughost/SampleFormat.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

namespace plughost::cli {

namespace {

// Passed to usage, which appends it as the place to find help.
const char *const kHelp = "plughost render --help";

// The sample formats' words on the command line: the one place they are
// spelled.
const std::pair<const char *, SampleFormat> kSampleFormatWords[] = {
    {"default", SampleFormat::Default},
    {"float", SampleFormat::Float32},
    {"pcm16", SampleFormat::Pcm16},
    {"pcm24", SampleFormat::Pcm24},
    {"pcm32", SampleFormat::Pcm32}};

// A word of kSampleFormatWords into its format (as the number the option
// converts), anything else refused with the list of words.
CLI::Validator sampleFormatWords() {
  // Builds "{default,float,pcm16,pcm24,pcm32}" from the table. It serves as both the validator's
  // description and the list quoted in the refusal.
  std::string set;
  for (const auto &entry : kSampleFormatWords) {
    set += (set.empty() ? "{" : ",") + std::string(entry.first);
  }
  set += "}";
  return CLI::Validator(
      [set](std::string &text) -> std::string {
        for (const auto &[word, format] : kSampleFormatWords) {
          if (text == word) {
            // The word is replaced by the enum's integer, and CLI11 then converts that into the
            // SampleFormat field. The default_val("default") passes through this same step.
            text = std::to_string(static_cast<int>(format));
            return std::string();
          }
        }
        return text + " not in " + set;
      },
      set);
}

// A number written back so that it reads as the same double.
std::string exactNumber(double value) {
  char text[40];
  // Tries 15, 16 and then 17 significant digits and keeps the first that reads back as the same
  // double. 0.1 stops at "0.1" with 15 digits, while a value needing more keeps its 17-digit form.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) {
      break;
    }
  }
  return text;
}

// An option's value as a child's arguments, "--name=value" (one for each of
// a list; a flag is its name alone).
using Arguments = std::vector<std::string>;
void append(Arguments &args, const std::string &name, const std::string &value) {
  args.push_back(name + "=" + value);
}
void append(Arguments &args, const std::string &name, const std::vector<std::string> &values) {
  for (const auto &value : values) {
    append(args, name, value);
  }
}
void append(Arguments &args, const std::string &name, double value) {
  append(args, name, exactNumber(value));
}
void append(Arguments &args, const std::string &name, int32_t value) {
  append(args, name, std::to_string(value));
}
// Looks the format's word up in kSampleFormatWords; a value with no entry adds no argument.
void append(Arguments &args, const std::string &name, SampleFormat value) {
  for (const auto &[word, format] : kSampleFormatWords) {
    if (format == value) {
      append(args, name, std::string(word));
    }
  }
}
// A flag becomes its bare name. The value is not looked at, because the writers decide beforehand
// whether to call this.
void append(Arguments &args, const std::string &name, bool) { args.push_back(name); }

using Tune = std::function<void(CLI::Option &)>; // checks and default
using Adder = std::function<CLI::Option *(CLI::App &, RenderValues &, const std::string &names,
                                          const std::string &help)>;
using Writer = std::function<void(const RenderOptions &, const std::string &name, Arguments &)>;

// How an option is added to the command, and written back for a batch's
// children (no writer: the batch's own options, and the ones that name one
// file, which a batch refuses).
struct Binding {
  // Registers the option on the command and returns it, so that add can keep it in added_.
  Adder add;
  // Null for rows whose value no child receives. batch skips those rows.
  Writer write;
  // options() sets the member this points to from whether the option appeared on the command line.
  bool RenderOptions::*given = nullptr; // set when the option is named
};

template <class T>
CLI::Option *addBound(CLI::App &app, T &value, const std::string &names, const std::string &help,
                      const Tune &tune) {
  CLI::Option *option = nullptr;
  // bool fields become flags and every other type an option taking a value. tune then runs on
  // whichever was made, so its checks and defaults attach to it.
  if constexpr (std::is_same_v<T, bool>) {
    option = app.add_flag(names, value, help);
  } else {
    option = app.add_option(names, value, help);
  }
  if (tune) {
    tune(*option);
  }
  return option;
}

// An option of the render, passed to every child when it holds other than
// the default; with `given`, when it was named (--tempo 120 draws the
// picture in beats).
template <class T>
Binding passed(T RenderOptions::*field, Tune tune = nullptr, bool RenderOptions::*given = nullptr) {
  Binding binding;
  binding.add = [field, tune](CLI::App &app, RenderValues &values, const std::string &names,
                              const std::string &help) {
    return addBound(app, values.render.*field, names, help, tune);
  };
  binding.write = [field, given](const RenderOptions &render, const std::string &name,
                                 Arguments &args) {
    // With given, the option is written whenever it was named, even at its default: --tempo 120
    // reaches each child as "--tempo=120", so the children also draw in beats. Without given, the
    // field is written only when it differs from a default-constructed RenderOptions.
    if (given != nullptr ? render.*given : !(render.*field == RenderOptions().*field)) {
      append(args, name, render.*field);
    }
  };
  binding.given = given;
  return binding;
}

// An option no child gets.
template <class T> Binding oneFile(T RenderOptions::*field) {
  // No writer: renderBatch refuses these options with --out-dir, because each names a single file.
  return {[field](CLI::App &app, RenderValues &values, const std::string &names,
                  const std::string &help) {
            return addBound(app, values.render.*field, names, help, nullptr);
          },
          nullptr};
}
// Binds into RenderValues, the command's own values, not into RenderOptions, and no child receives
// them.
template <class T> Binding own(T RenderValues::*field, Tune tune = nullptr) {
  return {[field, tune](CLI::App &app, RenderValues &values, const std::string &names,
                        const std::string &help) {
            return addBound(app, values.*field, names, help, tune);
          },
          nullptr};
}

// --no-latency-compensation: a flag of its own, the render's field inverted.
Binding noLatencyCompensation() {
  Binding binding = own(&RenderValues::noLatencyCompensation);
  // Reads render.latencyCompensation, which options() has already derived from the flag, and
  // writes the bare flag only when compensation is off.
  binding.write = [](const RenderOptions &render, const std::string &name, Arguments &args) {
    if (!render.latencyCompensation) {
      args.push_back(name);
    }
  };
  return binding;
}

Tune finite(double byDefault) {
  // finiteNumber refuses nan and inf, and the default is attached in the same step.
  return [byDefault](CLI::Option &option) { option.check(finiteNumber())->default_val(byDefault); };
}

struct Row {
  std::string names; // as CLI11 takes them: "-o,--output"
  std::string help;
  Binding binding;
};

// Every option of render, in the order of its help.
const std::vector<Row> &renderOptionTable() {
  // Built once, at the first call. Row order sets three things: the help order, the index that
  // pairs each row with added_, and the order of a child's arguments.
  static const std::vector<Row> table = {
      {"-o,--output",
       "Output audio file; its type follows the extension (" + writableTypeNames() +
           "); - writes standard output, its type from --format",
       oneFile(&RenderOptions::output)},
      {"--out-dir",
       "Render every INPUT into this folder (made when missing), each in a process of its own, "
       "under the input's file name",
       own(&RenderValues::outDir)},
      {"-j,--jobs", "With --out-dir: files rendered at once",
       own(&RenderValues::jobs,
           [](CLI::Option &o) { o.check(CLI::Range(1, 64))->default_val(1); })},
      {"--timeout",
       "With --out-dir: seconds one file may take before it is stopped (default: a minute and "
       "ten times the file's length, at most a day). In a child host (--isolated, a Windows "
       "DLL): seconds the render may take (default: no limit)",
       own(&RenderValues::timeout,
           [](CLI::Option &o) { o.check(finiteNumber() & CLI::PositiveNumber); })},
      {"--format",
       "Output type, whatever the extension: " + writableTypeNames() +
           " (default: from the extension)",
       passed(&RenderOptions::format)},
      {"--quality",
       "Lossy outputs (ogg, opus, mp3): encoder quality from 0 (smallest file) to 10 (best "
       "sound), variable bit rate. Default: each encoder's own setting (for a stereo drum loop "
       "about 75 kbit/s Vorbis, 120 kbit/s Opus, 80 kbit/s MP3)",
       passed(&RenderOptions::quality,
              [](CLI::Option &o) { o.check(finiteNumber() & CLI::Range(0.0, 10.0)); })},
      {"--split",
       "One file per output: OUTPUT-1.wav, OUTPUT-2.wav, ... (default: one file holding every "
       "output as a channel)",
       passed(&RenderOptions::split)},
      {"--block", "Frames per processing block, 1 to 65536",
       passed(&RenderOptions::block, [](CLI::Option &o) { o.default_val(512); })},
      {"--tempo",
       "Tempo of the simulated transport, in quarter notes per minute, 4 to 999 (given, the "
       "--plot time axis is in beats)",
       passed(&RenderOptions::tempo, finite(120.0), &RenderOptions::tempoGiven)},
      {"--start-beat", "Song position of the first frame, in quarter notes (any finite number)",
       passed(&RenderOptions::startBeat, finite(0.0))},
      {"--program",
       "Select this program first, from 0 to the plug-in's count - 1 (default: the plug-in's "
       "own)",
       passed(
           &RenderOptions::program,
           [](CLI::Option &o) {
             // TakeLast lets --program be repeated, once for each chained plug-in, without a parse
             // error. The field keeps the last value, and options() reassigns each plug-in's value
             // from results().
             o.check(CLI::NonNegativeNumber)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
           })},
      {"--preset",
       "Load a preset file of the interface after --program and before --set: a program "
       "(.fxp) into the current program, or a bank (.fxb) into the programs. Refused when it "
       "names another plug-in identifier (see --force), has another parameter count or is not "
       "whole",
       passed(&RenderOptions::preset,
              [](CLI::Option &o) { o.multi_option_policy(CLI::MultiOptionPolicy::TakeLast); })},
      {"--save-preset",
       "Write the plug-in's state after the render (automation's last values included) as a "
       "preset file: .fxp for the current program, .fxb for a bank of every program",
       passed(&RenderOptions::savePreset,
              [](CLI::Option &o) { o.multi_option_policy(CLI::MultiOptionPolicy::TakeLast); })},
      {"--force", "Load a --preset made for another plug-in identifier (one renamed)",
       passed(&RenderOptions::presetForce)},
      {"--set",
       "Set a parameter before rendering: NAME=VALUE or INDEX=VALUE (index from 0). VALUE is "
       "what the plug-in displays: a number with or without its unit (threshold=-20dB, gain=+3 "
       "dB) or a named step (controler=Volume); info PLUGIN --values NAME lists them. A raw "
       "value from 0 to 1 is asked for as raw:V (ratio=raw:0.25), in automation too. "
       "Automation: NAME=V1@T1,V2@T2,... with times in seconds (2, 2.5s) or beats from the "
       "render's start (4b, at --tempo), linear between points, set before each block (the "
       "--csv timeline gets a column param<INDEX>). Repeatable; names match without regard to "
       "case or surrounding spaces",
       passed(&RenderOptions::settings,
              [](CLI::Option &o) { o.expected(1)->allow_extra_args(false)->take_all(); })},
      {"--then",
       "Chain another plug-in after the last one: its audio outputs feed this one's inputs "
       "(one to one, mixed down or left out as --channels would by default, said in the "
       "summary) and its MIDI out this one's MIDI in, at the same frames. The --set, --program, "
       "--preset and --force that follow a --then are its plug-in's; before the first, PLUGIN's. "
       "The last plug-in's outputs are written and its events go to --midi; the delays add up "
       "and are compensated once; the tail lasts until the last one is quiet. Repeatable",
       own(&RenderValues::then,
           [](CLI::Option &o) { o.expected(1)->allow_extra_args(false)->take_all(); })},
      {"--chain",
       "Read the plug-ins, their programs, presets and settings, and the block size, tail, "
       "tempo, start beat, channels and latency compensation from a chain file (JSON, as "
       "--save-chain writes it); options named on the command line win. PLUGIN is then not "
       "named: the first word is an INPUT",
       own(&RenderValues::chainFile)},
      {"--save-chain",
       "Write this command's plug-ins and their settings as a chain file (JSON) for --chain, "
       "after the render; with no INPUT, --midi-in, --length or --out-dir, only the file is "
       "written",
       own(&RenderValues::saveChain)},
      {"--isolated",
       "Host the plug-ins in a child process (a Windows DLL or a library of the other width "
       "always is): a crash or a hang there (past --timeout) is reported and nothing is "
       "written",
       own(&RenderValues::isolated)},
      {"--channels",
       "File channel for each plug-in input, 1-based, 0 for silence: 1 (left only), 1,1 (both "
       "inputs from the left), 2,1 (swapped). Default: one to one; a mono file feeds two "
       "inputs; several channels into one input are mixed down; missing inputs get silence. "
       "Channels from 0 to 1024, at most 256 of them",
       passed(&RenderOptions::channels)},
      {"--sidechain",
       "Feed the inputs of PLUGIN past its main ones (as many main inputs as it has outputs) "
       "from this audio file, alongside INPUT: the key input of a compressor or gate. Its "
       "channels go one to one, a mono file on each, several into one mixed down; silence past "
       "its end; converted to the render's rate",
       passed(&RenderOptions::sidechain)},
      {"--tail",
       "Keep playing silence after the input: SECONDS, or auto (until every output stays below "
       "-90 dBFS for 100 ms, at most 30 s). SECONDS from 0 to 3600; default: none (auto "
       "without INPUT and --length)",
       passed(&RenderOptions::tail)},
      {"--no-latency-compensation",
       "Keep the plug-in's delay in the output (by default the output is shifted back by the "
       "delay the plug-in reports)",
       noLatencyCompensation()},
      {"-n,--no-clobber", "Refuse to replace existing files", passed(&RenderOptions::noClobber)},
      {"--midi",
       "Write the events the plug-in sends as a Standard MIDI File (at --tempo, 960 ticks a "
       "quarter note)",
       oneFile(&RenderOptions::midi)},
      {"--csv",
       "Write the per-block timeline as CSV: a row per block, with the input's and each "
       "output's level, events sent and automated values",
       oneFile(&RenderOptions::csv)},
      {"--plot",
       "Draw the timeline as a PNG picture (needs gnuplot on the PATH): levels in dBFS with a "
       "line at full scale and blocks over it marked, automated parameters below; time in "
       "seconds, or in beats with --tempo, over the whole output, tail included; a long file "
       "drawn as its envelope, a point per pixel",
       oneFile(&RenderOptions::plot)},
      {"--plot-linear", "Draw the --plot picture's levels on a linear scale instead of dBFS",
       passed(&RenderOptions::plotLinear)},
      {"--sample-format",
       "Sample format of the output audio: default (the input's, where the type holds it), "
       "float, pcm16, pcm24 or pcm32",
       passed(&RenderOptions::sampleFormat,
              [](CLI::Option &o) {
                // TEXT is shown in the help instead of the numeric type, since the transform turns
                // the word into the number.
                o.type_name("TEXT")->transform(sampleFormatWords())->default_val("default");
              })},
      {"--json",
       "Print what the render did as JSON (one object; with --out-dir one document for every "
       "file)",
       own(&RenderValues::json)},
      {"-q,--quiet", "Print no summary and no progress bar", own(&RenderValues::quiet)},
      {"--midi-in",
       "Play this Standard MIDI File to the plug-in: notes, controllers, pitch bends and "
       "program changes, each in the block where it falls at its frame. Its beats follow "
       "--tempo unless --midi-file-tempo is given. Without INPUT the render lasts to the last "
       "event and then until the sound dies away (--tail auto), unless --length or --tail say "
       "otherwise",
       passed(&RenderOptions::midiIn)},
      {"--midi-file-tempo",
       "Time the --midi-in file by its own tempo map (120 BPM until its first tempo) instead of "
       "--tempo",
       passed(&RenderOptions::midiFileTempo)},
      {"--length",
       "Seconds to render, 0 to 86400: silence goes in past the input's end, or in place of an "
       "input; shorter than the input cuts it. Default 0: the input's length (or the --midi-in "
       "file's, which may not be longer either)",
       passed(&RenderOptions::length, [](CLI::Option &o) { o.check(finiteNumber()); })},
      {"--rate",
       "Sample rate in Hz, 1000 to 768000: without an INPUT, the render's (default 44100); "
       "with one, the input is converted to it (libsoxr, very high quality) and the plug-in "
       "runs at it (default: the input's rate; an input above 768000 Hz is refused)",
       passed(&RenderOptions::rate, finite(44100.0), &RenderOptions::rateGiven)},
  };
  return table;
}

// The long name of "-o,--output".
std::string longName(const std::string &names) {
  // "-o,--output" gives "--output". With no comma after the "--", as in "--tempo", find returns
  // npos and substr runs to the end.
  const std::size_t start = names.find("--");
  return names.substr(start, names.find(',', start) - start);
}

} // namespace

void RenderCommand::add(CLI::App &app, const std::string &pluginHelp) {
  command_ = app.add_subcommand(
      "render", "Run a plug-in over audio files and write its output, block by block");
  // PLUGIN is optional to CLI11 because with --chain the first word is an input; runResolved
  // requires it otherwise.
  command_->add_option("PLUGIN", values_.render.plugin,
                       pluginHelp + " (none with --chain: its plug-ins are the file's)");
  command_->add_option(
      "INPUT", values_.inputs,
      "Input audio file, or several with --out-dir (a name that starts with '-' "
      "goes after '--'); - reads standard input as a stream; none with --midi-in or --length");
  command_->footer(
      "Examples:\n"
      "  plughost render QERN loop.wav -o out.wav --midi cc.mid --csv t.csv --plot qern.png\n"
      "  plughost render ZamComp-vst in.wav -o out.flac --set threshold=-20dB --set ratio=4\n"
      "  plughost render Kars --midi-in song.mid -o kars.wav\n"
      "  plughost render GAIN a.wav b.wav --out-dir rendered -j 2\n"
      "  plughost render ZamComp-vst in.wav -o out.wav --set ratio=4 --then ZaMaximX2-vst "
      "--set ceiling=-1dB\n"
      "  plughost render QERN in.wav -o out.wav --then Kars --save-chain qern-kars.json\n"
      "  plughost render --chain qern-kars.json other.wav -o other-out.wav\n"
      "  plughost render QERN in.wav -o out.wav --set \"gain=0dB@0,-20dB@8b\"   (automation)\n"
      "  sox in.flac -t wav - | plughost render ZamComp-vst - -o - --format flac | sox -t flac - "
      "out.mp3\n"
      "\n"
      "File names are used as they are, whatever they hold; a name that starts "
      "with '-' works as an option's value (-o -x.wav) and, for the input, after '--'. "
      "No output may be the input file, under any name or link.");
  // added_[i] is row i's option; options() relies on this pairing.
  for (const Row &row : renderOptionTable()) {
    added_.push_back(row.binding.add(*command_, values_, row.names, row.help));
  }
}

namespace {

// The chain's plug-ins with their own options, from the order the options
// came in: those before the first --then are PLUGIN's.
std::vector<ChainLink> pluginsInOrder(const CLI::App &command, const RenderOptions &first) {
  // Each of these names was registered by add, which must have run first.
  const CLI::Option *then = command.get_option("--then");
  const CLI::Option *set = command.get_option("--set");
  const CLI::Option *program = command.get_option("--program");
  const CLI::Option *preset = command.get_option("--preset");
  const CLI::Option *force = command.get_option("--force");
  const CLI::Option *save = command.get_option("--save-preset");
  // Slot 0 is PLUGIN, and each --then appends one slot; whatever comes after a --then goes to the
  // newest slot.
  std::vector<ChainLink> plugins(1);
  plugins[0].plugin = first.plugin;
  std::size_t thenAt = 0, setAt = 0, programAt = 0, presetAt = 0, saveAt = 0;
  // parse_order lists an option once for each occurrence, and a separate counter per option picks
  // that occurrence's value. "--set a=1 --then X --set b=2" gives PLUGIN {a=1} and X {b=2}.
  for (const CLI::Option *option : command.parse_order()) {
    ChainLink &last = plugins.back();
    if (option == then && thenAt < then->results().size()) {
      plugins.emplace_back();
      plugins.back().plugin = then->results()[thenAt++];
    } else if (option == set && setAt < set->results().size()) {
      last.settings.push_back(set->results()[setAt++]);
    } else if (option == program && programAt < program->results().size()) {
      // The value has passed NonNegativeNumber. It is clamped so that it fits int32_t: 5000000000
      // becomes 2147483647.
      last.program = static_cast<int32_t>(
          std::min(std::strtoll(program->results()[programAt++].c_str(), nullptr, 0),
                   static_cast<long long>(INT32_MAX)));
    } else if (option == preset && presetAt < preset->results().size()) {
      last.preset = preset->results()[presetAt++];
    } else if (option == force) {
      last.presetForce = true;
    } else if (option == save && saveAt < save->results().size()) {
      last.savePreset = save->results()[saveAt++];
    }
  }
  return plugins;
}

} // namespace

bool RenderCommand::pluginOptionsNamed() const {
  for (const char *name : {"--then", "--set", "--program", "--preset", "--force"}) {
    if (command_->get_option(name)->count() > 0) {
      return true;
    }
  }
  return false;
}

bool RenderCommand::checkChainOptions(std::string &error) const {
  // Each vector holds one counter per plug-in, starting with PLUGIN's, and each --then adds a
  // slot. "--then X --program 1 --program 2" stops at the second --program, naming plug-in 2.
  std::vector<int> programs(1), presets(1), saved(1);
  for (const CLI::Option *option : command_->parse_order()) {
    const std::string name = option->get_name();
    if (name == "--then") {
      programs.push_back(0);
      presets.push_back(0);
      saved.push_back(0);
    } else if ((name == "--program" && ++programs.back() > 1) ||
               (name == "--preset" && ++presets.back() > 1) ||
               (name == "--save-preset" && ++saved.back() > 1)) {
      error = name + " named twice for plug-in " + std::to_string(programs.size()) +
              " (each --then starts the options of the next plug-in)";
      return false;
    }
  }
  // An empty --then value, such as --then "", would otherwise become a chain link with no plug-in.
  for (const auto &plugin : values_.then) {
    if (plugin.empty()) {
      error = "--then names no plug-in";
      return false;
    }
  }
  return true;
}

RenderOptions RenderCommand::options() const {
  // Without --then, the table's parsed fields already belong to PLUGIN alone and are used as they
  // are.
  RenderOptions render = values_.render;
  if (command_ != nullptr && !values_.then.empty()) {
    std::vector<ChainLink> plugins = pluginsInOrder(*command_, render);
    // The table fields hold the values of every plug-in's options (settings from all of them, the
    // last --program), so PLUGIN's own are taken from the parse-order grouping.
    render.program = plugins[0].program;
    render.preset = plugins[0].preset;
    render.presetForce = plugins[0].presetForce;
    render.settings = plugins[0].settings;
    render.savePreset = plugins[0].savePreset;
    render.chain.assign(plugins.begin() + 1, plugins.end());
  }
  // JSON output or --quiet turns the progress bar off.
  render.progress = !values_.quiet && !values_.json;
  render.latencyCompensation = !values_.noLatencyCompensation;
  const auto &table = renderOptionTable();
  // The loop stops at the shorter of the table and added_, so nothing past added_ is read.
  for (std::size_t i = 0; i < table.size() && i < added_.size(); ++i) {
    if (table[i].binding.given != nullptr) {
      // A named option counts even at its default: --rate 44100 sets rateGiven.
      render.*table[i].binding.given = added_[i]->count() > 0;
    }
  }
  return render;
}

BatchOptions RenderCommand::batch(const RenderOptions &render,
                                  const std::vector<std::string> &inputs) const {
  BatchOptions batch;
  batch.render = render;
  // These are PLUGIN's values only; the chained plug-ins' options follow below.
  for (const Row &row : renderOptionTable()) {
    if (row.binding.write) {
      row.binding.write(batch.render, longName(row.names), batch.renderArguments);
    }
  }
  // The plug-ins after the first, each followed by its own options.
  Arguments &args = batch.renderArguments;
  for (const ChainLink &link : render.chain) {
    append(args, "--then", link.plugin);
    // -1 means no --program was given for this plug-in. No link's --save-preset is written,
    // because renderBatch refuses any.
    if (link.program >= 0) {
      append(args, "--program", link.program);
    }
    if (!link.preset.empty()) {
      append(args, "--preset", link.preset);
    }
    if (link.presetForce) {
      args.emplace_back("--force");
    }
    append(args, "--set", link.settings);
  }
  // Gives batch.render an output name built from the first input, or from "" when there are none,
  // and renderBatch's checkRenderOptions then checks it.
  batch.render.output =
      batchOutputName(inputs.empty() ? "" : inputs.front(), values_.outDir, batch.render.format);
  batch.inputs = inputs;
  batch.outDir = values_.outDir;
  batch.jobs = values_.jobs;
  batch.timeout = values_.timeout;
  batch.json = values_.json;
  batch.quiet = values_.quiet;
  return batch;
}

namespace {

// The first rule of `rules` that is broken, as the exit status of a mistake
// on the command line; 0 when none is.
int firstBroken(std::initializer_list<std::pair<bool, const char *>> rules) {
  // The list is built in full before the loop, but only the first broken rule is reported, so the
  // order of rules sets which message is shown.
  for (const auto &[broken, text] : rules) {
    if (broken) {
      return usage(text, kHelp);
    }
  }
  return 0;
}

// The batch's folder: made when missing, as demo --out is; something else by
// that name is an error.
bool makeFolder(const std::string &folder, std::string &error) {
  std::error_code ec;
  // An existing folder is used as it is. An error here just falls through to the checks below.
  if (std::filesystem::is_directory(folder, ec)) {
    return true;
  }
  // symlink_status also sees a dangling link, so any existing entry that is not a folder is
  // refused, never replaced.
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
    error = "--out-dir: '" + folder + "' is not a folder";
    return false;
  }
  // A false return or a set error code is refused, with the system's message added when there is
  // one.
  if (!std::filesystem::create_directories(folder, ec) || ec) {
    error = "--out-dir: cannot make the folder '" + folder + "'" +
            (ec ? ": " + ec.message() : std::string());
    return false;
  }
  return true;
}

bool savesPresets(const RenderOptions &render) {
  // Any plug-in in the chain with a --save-preset counts.
  bool saves = !render.savePreset.empty();
  for (const ChainLink &link : render.chain) {
    saves = saves || !link.savePreset.empty();
  }
  return saves;
}

int renderBatch(const RenderValues &values, const BatchOptions &batch, std::FILE *out) {
  const RenderOptions &render = values.render;
  const std::vector<std::string> &inputs = values.inputs;
  if (const int status = firstBroken(
          {{!render.output.empty(),
            "--output names one file: with --out-dir the names follow the inputs"},
           {!render.midi.empty() || !render.csv.empty() || !render.plot.empty(),
            "--midi, --csv and --plot name one file each: not with --out-dir"},
           {savesPresets(batch.render), "--save-preset names one file: not with --out-dir"},
           {inputs.empty(), "--out-dir renders INPUT files: name at least one"},
           {std::find(inputs.begin(), inputs.end(), "-") != inputs.end(),
            "standard input ('-') is one stream: render it with -o, not --out-dir"}});
      status != 0) {
    return status;
  }
  std::string error;
  // The checks run on batch.render, the same values the children receive.
  if (!checkRenderOptions(batch.render, error)) {
    return usage(error, kHelp);
  }
  if (!makeFolder(values.outDir, error)) {
    return fail(error);
  }
  BatchReport report;
  try {
    // Called as each file finishes. Empty lines are skipped, and each line is flushed so it shows
    // at once.
    report = renderBatch(batch, [&](const BatchFile &file, int done, int total) {
      if (const std::string line = formatBatchLine(batch, file, done, total); !line.empty()) {
        std::fputs(line.c_str(), out);
        std::fflush(out);
      }
    });
  } catch (const Error &e) {
    return fail(e.what());
  }
  std::fputs((batch.json ? formatBatchJson(report) : formatBatchSummary(batch, report)).c_str(),
             out);
  // Exit status 1 when the report is not ok, even though the batch ran to its end.
  return report.ok() ? 0 : 1;
}

// The one-file render's rules, in the order they are checked, with "-" as
// the output made standard output: 0 when the render may start, else the
// exit status of the mistake.
int checkOne(RenderOptions &render, const std::vector<std::string> &inputs) {
  std::string error;
  // What is missing first: `render QERN` lacks an input before it lacks an output.
  if (!checkSource(render, error)) {
    return usage(error, kHelp);
  }
  // Only the audio may go to standard output; the side files need names.
  const bool sideOnStandardOutput = render.midi == "-" || render.csv == "-" || render.plot == "-";
  if (const int status = firstBroken(
          {{render.output.empty(), "--output is required (or --out-dir for several inputs)"},
           {inputs.size() > 1, "one INPUT with --output; several need --out-dir"},
           {sideOnStandardOutput, "standard output ('-') is for the audio (-o -): name a file "
                                  "for --midi, --csv and --plot"},
           {render.split && (render.output == "-" || isStandardOutputName(render.output)),
            "standard output is one stream: --split needs file names"}});
      status != 0) {
    return status;
  }
  // "-" as the output is standard output, streamed; its type cannot come
  // from a name, so --format gives it.
  if (render.output == "-") {
#if defined(_WIN32)
    return usage("-o - (standard output) needs the Linux build; name a file", kHelp);
#else
    if (render.format.empty()) {
      return usage("-o - writes standard output: give its type with --format (" +
                       writableTypeNames() + ")",
                   kHelp);
    }
    // From here the writer opens standard output by path like any other file.
    render.output = "/dev/stdout";
#endif
  }
  if (render.input == "-") {
    render.progress = false; // a stream of unknown length
  }
  if (!checkRenderOptions(render, error)) {
    return usage(error, kHelp);
  }
  return 0;
}

int renderOne(RenderOptions render, const RenderValues &values, std::FILE *out) {
  // Empty when there is no INPUT; more than one input is refused in checkOne.
  render.input = values.inputs.empty() ? std::string() : values.inputs.front();
  if (const int status = checkOne(render, values.inputs); status != 0) {
    return status;
  }
  RenderResult result;
  try {
    result = plughost::render(render);
  } catch (const Error &e) {
    return fail(e.what());
  }
  // Audio on standard output: what the tool says goes to standard error.
  for (const auto &file : result.files) {
    // The summary is moved to standard error whenever audio went to standard output, so the two do
    // not mix in one stream.
    if (isStandardOutputName(file)) {
      out = stderr;
    }
  }
  if (values.json) {
    std::fprintf(out, "%s\n", renderJson(render, result).c_str());
  } else if (!values.quiet) {
    std::fputs(renderSummary(render, result).c_str(), out);
  }
  return 0;
}

// True when `a` and `b` name the same file (or the same name where neither
// exists yet).
bool sameFile(const std::string &a, const std::string &b) {
  // An empty name is an option that was not given, and it matches nothing.
  if (a.empty() || b.empty()) {
    return false;
  }
  std::error_code ec;
  // equivalent sees links and different spellings of existing files but fails when either is
  // missing. Then the normalized absolute paths are compared, so "out/../a.json" matches "a.json".
  if (std::filesystem::equivalent(a, b, ec) && !ec) {
    return true;
  }
  return std::filesystem::absolute(a, ec).lexically_normal() ==
         std::filesystem::absolute(b, ec).lexically_normal();
}

// --save-chain names none of the files the render reads or writes.
bool saveChainClash(const RenderOptions &render, const RenderValues &values) {
  // The files in this list are ones the render reads, then ones it writes; empty entries are
  // ignored by sameFile.
  std::vector<std::string> files = {render.midiIn, render.preset, values.chainFile, render.output,
                                    render.midi,   render.csv,    render.plot};
  files.insert(files.end(), values.inputs.begin(), values.inputs.end());
  for (const ChainLink &link : render.chain) {
    files.push_back(link.preset);
  }
  for (const auto &file : files) {
    if (sameFile(values.saveChain, file)) {
      return true;
    }
  }
  return false;
}

} // namespace

int RenderCommand::applyChainFile(RenderOptions &render, RenderValues &values) const {
  // Refused before the file is read: the file's plug-ins would replace these options.
  if (pluginOptionsNamed()) {
    return usage("--chain gives the plug-ins and their settings: not with --then, --set, "
                 "--program, --preset or --force (edit the file, or write another with "
                 "--save-chain)",
                 kHelp);
  }
  RenderOptions file;
  try {
    file = readChainFile(values.chainFile);
  } catch (const Error &e) {
    return fail(e.what());
  }
  // PLUGIN is not named: the first word is an input.
  if (!render.plugin.empty()) {
    // "render --chain c.json in.wav" parses in.wav as PLUGIN; it is moved to the front of the
    // inputs.
    values.inputs.insert(values.inputs.begin(), render.plugin);
  }
  // The plug-ins and their options come wholly from the file, while the output options stay those
  // of the command line.
  render.plugin = file.plugin;
  render.program = file.program;
  render.preset = file.preset;
  render.presetForce = file.presetForce;
  render.settings = file.settings;
  render.chain = file.chain;
  const auto named = [this](const char *name) { return command_->get_option(name)->count() > 0; };
  if (!named("--block")) {
    render.block = file.block;
  }
  if (!named("--tail")) {
    render.tail = file.tail;
  }
  if (!named("--tempo")) {
    render.tempo = file.tempo;
    render.tempoGiven = file.tempoGiven;
  }
  if (!named("--start-beat")) {
    render.startBeat = file.startBeat;
  }
  if (!named("--channels")) {
    render.channels = file.channels;
  }
  // --no-latency-compensation is a bare flag, so naming it is the only way the command line
  // overrides the file here.
  if (!named("--no-latency-compensation")) {
    render.latencyCompensation = file.latencyCompensation;
  }
  return 0;
}

int RenderCommand::runResolved(std::FILE *out) const {
  std::string error;
  // The per-plug-in counts are checked before options() groups them, so two --program for one
  // plug-in are refused rather than one silently winning.
  if (!checkChainOptions(error)) {
    return usage(error, kHelp);
  }
  RenderOptions render = options();
  RenderValues values = values_;
  if (!values.chainFile.empty()) {
    if (const int status = applyChainFile(render, values); status != 0) {
      return status;
    }
  } else if (render.plugin.empty()) {
    return usage("PLUGIN is required (or --chain FILE)", kHelp);
  }
  // Keeps values.render's plug-in the same as the resolved one.
  values.render.plugin = render.plugin;
  if (!values.saveChain.empty() && saveChainClash(render, values)) {
    return usage("--save-chain '" + values.saveChain +
                     "' is a file the render reads or writes: name another",
                 kHelp);
  }
  // Shared by the save-only path and the save after a render, and it reports a write failure as
  // status 1.
  const auto saveChain = [&]() {
    try {
      saveChainFile(values.saveChain, render);
    } catch (const Error &e) {
      return fail(e.what());
    }
    if (!values.quiet && !values.json) {
      std::fprintf(out, "Wrote chain file %s (%zu plug-ins)\n", values.saveChain.c_str(),
                   render.chain.size() + 1);
    }
    return 0;
  };
  // Any of these means a render is asked for; without them, --save-chain writes only the file.
  const bool renders = !values.inputs.empty() || !render.midiIn.empty() || render.length > 0.0 ||
                       !values.outDir.empty() || !render.output.empty();
  if (!values.saveChain.empty() && !renders) {
    // The options are still checked, so a chain that would be refused as a render is not written.
    if (!checkRenderOptions(render, error)) {
      return usage(error, kHelp);
    }
    return saveChain();
  }
  const int status = values.outDir.empty() ? renderOne(render, values, out)
                                           : renderBatch(values, batch(render, values.inputs), out);
  // The chain file is written only after the render succeeded.
  return status != 0 || values.saveChain.empty() ? status : saveChain();
}

bool RenderCommand::chosen(std::vector<std::string> &plugins) const {
  if (command_ == nullptr || !*command_) {
    return false;
  }
  // Collects the names of PLUGIN and of each chained plug-in, from options() or from the chain
  // file.
  RenderOptions render = options();
  if (!values_.chainFile.empty()) {
    try {
      // The file's plug-ins replace the command line's. A file that cannot be read leaves plugins
      // untouched.
      render = readChainFile(values_.chainFile);
    } catch (const Error &) {
      return true; // the command itself says what is wrong with it
    }
  }
  plugins.push_back(render.plugin);
  for (const ChainLink &link : render.chain) {
    plugins.push_back(link.plugin);
  }
  return true;
}

bool RenderCommand::run(std::FILE *out, int &status) const {
  if (command_ == nullptr || !*command_) {
    return false;
  }
  status = runResolved(out);
  return true;
}

} // namespace plughost::cli
