// A command run by another plughost in a child process: the build that
// loads the plug-in's kind of library (a Windows DLL under wine, a library
// of the other width), or, with --isolated, this build again. The whole
// command line goes to the child (without --isolated); its output, its exit
// status and, when the plug-in takes it down, how it ended come back.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace plughost::cli {

struct ChildRequest {
  std::string command;              // "render", "info", "validate"
  std::vector<std::string> plugins; // as named (paths or names)
  bool isolated = false;            // --isolated: a child even for our own kind
  double timeout = 0.0;             // seconds the child may take; 0: no limit
};

// The exit status of the command run in a child, or -1 when it runs here
// (every plug-in of this build's kind, no --isolated, or one not found:
// the command's own error says so then).
int runInChildHost(const ChildRequest &request, int argc, char **argv, std::FILE *out);

} // namespace plughost::cli
