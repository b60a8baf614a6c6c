/*
 * Checks a render's request before any work is done: the options' ranges and forms, that something
 * is given to render, the output type named by --format or by the extension, and that no file
 * written is a file read. checkOptions and checkHasSource look at the options alone.
 * plannedOutputs lists every final name a render writes. protectFiles compares that list with the
 * inputs through sameFile (the same file by identity) and sameNormalPath (the same place by path,
 * even for a file not yet made). savedPresets feeds both the extension check and the output list,
 * so a saved preset counts as a written file.
 */
#include "render/RenderRequest.h"

#include "audio/AudioFile.h"
#include "files/FileNames.h"
#include "render/ChannelMap.h"
#include "render/Tail.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace plughost {

// The main plug-in's preset comes first, then one per chain link in chain order. An empty name is
// kept, so that entry k still belongs to plug-in k; callers skip the empty ones.
std::vector<std::string> savedPresets(const RenderOptions &options) {
  std::vector<std::string> names = {options.savePreset};
  for (const ChainLink &link : options.chain) {
    names.push_back(link.savePreset);
  }
  return names;
}

// Each check returns at its first failure, so when several options are wrong, the order of the
// checks decides which mistake is reported.
bool checkOptions(const RenderOptions &options, std::string &error) {
  for (const std::string &preset : savedPresets(options)) {
    // The extension is compared lowercased, so "bank.FXB" passes. An empty name passes too,
    // because of the test on the next line.
    const std::string extension = toLower(fs::path(preset).extension().string());
    if (!preset.empty() && extension != ".fxp" && extension != ".fxb") {
      error = "--save-preset " + preset +
              ": a preset file ends in .fxp (the current program) or .fxb (a bank of every "
              "program)";
      return false;
    }
  }
  if (options.block < 1 || options.block > 65536) {
    error = "--block must be from 1 to 65536 frames";
    return false;
  }
  // Written as "not in range" so that NaN is refused: every comparison with NaN is false. For
  // example, a NaN tempo makes the condition true and the tempo is refused. The length and rate
  // checks below use the same form.
  if (!(options.tempo >= 4.0 && options.tempo <= 999.0)) {
    error = "--tempo must be from 4 to 999 quarter notes per minute";
    return false;
  }
  if (!std::isfinite(options.startBeat)) {
    error = "--start-beat must be a number of quarter notes";
    return false;
  }
  // Zero is accepted and means the input's own length.
  if (!(options.length >= 0.0 && options.length <= kMaxLengthSeconds)) {
    error = "--length must be a number of seconds from 0 (the input's length) to 86400";
    return false;
  }
  if (!(options.rate >= 1000.0 && options.rate <= 768000.0)) {
    error = "--rate must be from 1000 to 768000 Hz";
    return false;
  }
  // The sidechain is compared with the input as text here; a different spelling of the same file
  // is caught later, by protectFiles or on opening.
  if (options.sidechain == "-" ||
      (!options.sidechain.empty() && options.sidechain == options.input)) {
    error = "--sidechain names a file of its own, not standard input or the input";
    return false;
  }
  if (options.midiFileTempo && options.midiIn.empty()) {
    error = "--midi-file-tempo goes with --midi-in";
    return false;
  }
  // The tail is parsed into a throwaway value only so that a malformed --tail is reported with the
  // other command-line mistakes; planRender parses it again into the plan.
  TailRequest tail;
  if (!options.tail.empty() && !parseTail(options.tail, tail, error)) {
    return false;
  }
  std::vector<int> list;
  if (!options.channels.empty() && !parseChannelList(options.channels, list, error)) {
    return false;
  }
  // The output's type, named by --format or by the extension, is a choice made
  // on the command line: an unknown one is refused with the other usage
  // mistakes. The sample format is checked against it with the files.
  OutputFormat format;
  // With neither --format nor an output name there is no type to check, so the --quality check is
  // skipped as well.
  if (options.format.empty() && options.output.empty()) {
    return true;
  }
  // The input's sample format is not known before the input is opened, so Float32 is passed for
  // it; openSource makes the choice again with the real format.
  if (!chooseOutputFormat(options.output, options.format, SampleFormat::Default,
                          SampleFormat::Float32, format, error)) {
    return false;
  }
  // A quality of 0 or more is checked here; a negative one never is. Only a type whose sample
  // format is Other accepts it.
  if (options.quality >= 0.0 && format.sampleFormat != SampleFormat::Other) {
    error = "--quality sets a lossy encoder (ogg, opus, mp3); " + format.typeName +
            " files keep every sample as it is";
    return false;
  }
  return true;
}

bool checkHasSource(const RenderOptions &options, std::string &error) {
  // A length of 0 means "the input's length", so with no input and no MIDI file nothing would fix
  // how long to render.
  if (options.input.empty() && options.midiIn.empty() && options.length == 0.0) {
    error = "no INPUT: give an audio file, a MIDI file with --midi-in, or --length";
    return false;
  }
  return true;
}

bool sameFile(const std::string &a, const std::string &b) {
  // The error_code overload does not throw. A name that does not exist sets ec, so the result is
  // false rather than an exception.
  std::error_code ec;
  return fs::equivalent(fs::path(a), fs::path(b), ec) && !ec;
}

std::vector<std::string> plannedOutputs(const RenderOptions &options, int32_t pluginOutputs) {
  std::vector<std::string> names;
  // With split, one audio name per plug-in output, numbered 1 to pluginOutputs by numberedName;
  // options.output itself is not listed then. For example, 2 outputs give numberedName(output, 1)
  // and numberedName(output, 2).
  if (options.split) {
    for (int n = 1; n <= pluginOutputs; ++n) {
      names.push_back(numberedName(options.output, n));
    }
  } else {
    names.push_back(options.output);
  }
  // The MIDI file, the CSV and the picture are listed only when a name was given for them.
  for (const std::string *side : {&options.midi, &options.csv, &options.plot}) {
    if (!side->empty()) {
      names.push_back(*side);
    }
  }
  for (const std::string &preset : savedPresets(options)) {
    if (!preset.empty()) {
      names.push_back(preset);
    }
  }
  return names;
}

bool sameNormalPath(const std::string &a, const std::string &b) {
  // weakly_canonical resolves links along the part of the path that exists and keeps the rest as
  // written. An error on either side makes the answer false.
  std::error_code ea, eb;
  const fs::path pa = fs::weakly_canonical(fs::absolute(fs::path(a), ea), ea);
  const fs::path pb = fs::weakly_canonical(fs::absolute(fs::path(b), eb), eb);
  return !ea && !eb && pa.lexically_normal() == pb.lexically_normal();
}

bool protectFiles(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs,
                  bool noClobber, std::string &error) {
  // For each output, every input is compared first, and only then the no-clobber test; the first
  // clash found ends the check.
  for (const auto &output : outputs) {
    for (const auto &input : inputs) {
      // Standard input ("-") is a stream: whatever file it comes from is
      // replaced only by a rename, which leaves what is being read whole.
      if (!input.empty() && input != "-" &&
          (sameFile(input, output) || sameNormalPath(input, output))) {
        error = "'" + output + "' is the input file '" + input +
                "': choose another name for the output";
        return false;
      }
    }
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling symbolic link at the output's name
    // still counts as existing.
    if (noClobber && fs::exists(fs::symlink_status(output, ec))) {
      error = "'" + output + "' exists (--no-clobber)";
      return false;
    }
  }
  return true;
}

} // namespace plughost
