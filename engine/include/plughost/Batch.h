// Rendering many files: each in a process of its own (the plughost program
// started again on one file), so that a crash or a refusal loses only that
// file. The output names follow the input names inside one folder.
#pragma once

#include "plughost/Error.h"
#include "plughost/RenderTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace plughost {

// The most a file of a batch may take when the options do not say.
constexpr double kMaxBatchFileSeconds = 86400.0;

struct BatchOptions {
  RenderOptions render; // everything but the input and the output
  // The same options as the arguments of `plughost render` that every file's
  // process gets (the command line writes them from its options): all but
  // the plug-in, the input, the output and the batch's own.
  std::vector<std::string> renderArguments;
  std::vector<std::string> inputs;
  std::string outDir;   // must exist
  int jobs = 1;         // files rendered at once
  double timeout = 0.0; // seconds a file may take; 0: 60 s and ten times the audio's length,
                        // at most kMaxBatchFileSeconds
  bool json = false;    // formatBatchLine stays silent (the report is the JSON document)
  bool quiet = false;   // formatBatchLine stays silent; the summary only after a failure
};

// How one file of a batch went.
struct BatchFile {
  std::string input, output;
  int status = -1; // its process's exit status (0: rendered), or 1 when refused before the start
  std::string message; // why it failed, or a few words about the render
  std::string json;    // the render's JSON report, as its process wrote it
  bool ok() const { return status == 0; }
};

struct BatchReport {
  std::string outDir;
  std::vector<BatchFile> files; // in the order of the inputs
  int rendered = 0, failed = 0;
  bool ok() const { return failed == 0; }
};

// The output file for `input` in `outDir`: the input's file name, with the
// extension of `type` when one is given.
std::string batchOutputName(const std::string &input, const std::string &outDir,
                            const std::string &type);

// Seconds one file may take: the timeout, else a minute and ten times the
// length the file's header claims (with the tail), at most
// kMaxBatchFileSeconds.
double batchTimeLimit(const BatchOptions &options, const std::string &input);

// The arguments of `plughost` that render one file in a process of its own.
std::vector<std::string> batchChildArguments(const BatchOptions &options, const std::string &input,
                                             const std::string &output);

// Renders every input, `jobs` at once. A file that would be written over an
// input, or twice, is refused before any starts. `onFile`, when given, is
// called as each file ends, one call at a time, with how many have ended
// (from 1) and how many there are. Throws Error only when the batch cannot
// start at all; a file that fails is a BatchFile with its message.
BatchReport
renderBatch(const BatchOptions &options,
            const std::function<void(const BatchFile &, int done, int total)> &onFile = {});

// What `plughost render --out-dir` prints: a line as each file ends ("" with
// --json or --quiet), the summary at the end ("" when quiet and nothing
// failed), or the JSON document of every file.
std::string formatBatchLine(const BatchOptions &options, const BatchFile &file, int done,
                            int total);
std::string formatBatchSummary(const BatchOptions &options, const BatchReport &report);
std::string formatBatchJson(const BatchReport &report);

} // namespace plughost
