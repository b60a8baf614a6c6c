// plughost validate: runs the validator's tests on plug-ins, each test in a
// child process of its own (the tool started again with a hidden command),
// so that nothing a plug-in does ends the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plughost::validate {

struct Options {
  std::vector<std::string> plugins;
  int level = 5;
  bool hasSeed = false;
  uint64_t seed = 0;
  std::string only, skip; // regular expressions over test names ("" = none)
  bool list = false;
  std::string json; // file name, "-" for standard output, "" for none
  double timeout = 30.0;
  bool inProcess = false;
  bool warningsAsErrors = false;
  bool quiet = false;
  std::string toolVersion;
};

// The whole run; answers the exit status: 0 when nothing failed, crashed or
// timed out, 1 otherwise, 2 for a usage error or a plug-in that cannot be
// loaded at all.
int run(const Options &options, std::FILE *out);

// The hidden command a child runs: one test on one plug-in, its progress
// and findings written to `resultFile`. Answers 0 when the test ran to its end.
int runChild(const std::string &plugin, const std::string &test, uint64_t seed, int level,
             const std::string &resultFile);

// The name of the hidden command and the help footer of validate.
extern const char *const kChildCommand;
extern const char *const kHelpFooter;

// `text` as one word for a POSIX shell: single-quoted unless it holds only
// characters no shell treats specially ('\'' stands for a quote).
std::string shellQuote(const std::string &text);

} // namespace plughost::validate
