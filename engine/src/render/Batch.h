// Rendering many files: each in a process of its own (the tool started
// again on one file), so that a crash or a refusal loses only that file.
// The output names follow the input names inside one folder.
#pragma once

#include "plughost/Render.h"

#include <cstdio>
#include <string>
#include <vector>

namespace plughost {

// The most a file of a batch may take when --timeout does not say.
constexpr double kMaxBatchFileSeconds = 86400.0;

struct BatchOptions {
  RenderOptions render; // everything but the input and the output
  // The same options as the arguments of `plughost render` that every file's
  // process gets (the command line writes them from its options): all but
  // the plug-in, the input, the output and the batch's own.
  std::vector<std::string> renderArguments;
  std::vector<std::string> inputs;
  std::string outDir;
  int jobs = 1;
  double timeout = 0.0; // seconds a file may take; 0: 60 s and ten times the audio's length,
                        // at most kMaxBatchFileSeconds
  bool json = false;
  bool quiet = false;
};

// The output file for `input` in `outDir`: the input's file name, with the
// extension of `type` when one is given.
std::string batchOutputName(const std::string &input, const std::string &outDir,
                            const std::string &type);

// Seconds one file may take: --timeout, else a minute and ten times the
// length the file's header claims (with the tail), at most
// kMaxBatchFileSeconds.
double batchTimeLimit(const BatchOptions &options, const std::string &input);

// The arguments that render one file in a process of its own.
std::vector<std::string> batchChildArguments(const BatchOptions &options, const std::string &input,
                                             const std::string &output);

// Renders every input; prints a line per file (or, with `json`, one JSON
// document) and a summary to `out`. Answers 0 when every file rendered,
// else 1.
int runBatch(const BatchOptions &options, std::FILE *out);

} // namespace plughost
