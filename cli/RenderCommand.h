// plughost render: a plug-in run over one audio file, or over several, each
// in a process of its own (--out-dir). Every option is one row of a table
// (RenderCommand.cpp) that adds it to the command and, for the files of a
// batch, writes it back as the arguments of the process that renders one.
#pragma once

#include "plughost/Batch.h"
#include "plughost/Render.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace plughost::cli {

// What the render command's options hold once parsed.
struct RenderValues {
  RenderOptions render; // the input and the derived fields set by RenderCommand::options()
  std::vector<std::string> inputs;
  std::string outDir;
  int jobs = 1;
  double timeout = 0.0;
  bool quiet = false, json = false, noLatencyCompensation = false;
  std::vector<std::string> then; // --then: the plug-ins after PLUGIN
  std::string chainFile;         // --chain
  std::string saveChain;         // --save-chain
  bool isolated = false;         // --isolated
};

class RenderCommand {
public:
  RenderCommand() = default;
  RenderCommand(const RenderCommand &) = delete; // the options are bound to its values
  RenderCommand &operator=(const RenderCommand &) = delete;

  void add(CLI::App &app, const std::string &pluginHelp);
  // The command's exit status in `status`; false when it was not chosen.
  bool run(std::FILE *out, int &status) const;

  const RenderValues &values() const { return values_; }
  // The render the options ask for, all but its input and output (which
  // differ between the one-file render and a batch's files), and without
  // what a --chain file holds. The options of each plug-in of a chain
  // (--set, --program, --preset, --force) are those that follow it on the
  // command line: before the first --then, PLUGIN's.
  RenderOptions options() const;
  // A batch (--out-dir) as the options ask for it: its render has the first
  // input's output name; renderArguments are the options every file gets.
  BatchOptions batch() const { return batch(options(), values_.inputs); }
  BatchOptions batch(const RenderOptions &render, const std::vector<std::string> &inputs) const;
  // Whether render was chosen; `plugins` then the plug-ins it names (those
  // of its --chain file too, when that can be read).
  bool chosen(std::vector<std::string> &plugins) const;

private:
  CLI::App *command_ = nullptr;
  RenderValues values_;
  std::vector<CLI::Option *> added_; // the table's options, in its order
  // Whether a plug-in's own options (--then, --set, --program, --preset,
  // --force) were named; false with `error` for one named twice for a plug-in.
  bool pluginOptionsNamed() const;
  bool checkChainOptions(std::string &error) const;
  // The chain file's plug-ins and stream options under those named here;
  // its first word, taken for PLUGIN, goes back to the inputs. 0, or the
  // exit status of the fault.
  int applyChainFile(RenderOptions &render, RenderValues &values) const;
  int runResolved(std::FILE *out) const;
};

} // namespace plughost::cli
