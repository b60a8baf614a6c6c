// Running another program (the plotting tool, the tool itself for a list
// probe, a validator test or one file of a batch) and finding it on the PATH.
//
// Every program started here gets its standard input empty, its standard
// output and error in the files given (or nowhere), and no other descriptor
// or handle of ours. It leads a process group of its own (on Windows, a job
// of its own): when it ends or is stopped, whatever it started and left
// running is killed; when this process ends, by a signal included, so is
// the program (on Linux also when this process is killed outright).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace plughost {

// The full path of the running program itself (for starting it again), or
// the program named by setToolProgramPath.
std::string currentProgramPath();

// Names the plughost program that currentProgramPath answers from now on
// (empty: the running program again), for a host of the engine that is not
// plughost itself (a test program, a scripting module): the validator's
// tests and the list's probes then run in that program. Answers the name
// it replaces.
std::string setToolProgramPath(const std::string &path);

// The full path of `name` found on the PATH, or empty.
std::string findOnPath(const std::string &name);

// Runs `program` with `args` in the folder `workingFolder` and waits for it.
// The arguments reach it exactly as given, each as one argument, on every
// system: no shell or command interpreter sees them. Its standard input is
// empty; its standard error goes to `errorLog` and its standard output to
// `outputLog` (file names) when they are given, else nowhere. Answers the
// exit status, or -1 when it could not be started. With `timeoutSeconds`
// above 0 a program still running after that long is stopped (asked to end,
// which lets it remove its temporary files, then ended after two seconds
// more) and kTimedOut is answered.
constexpr int kTimedOut = -2;
int runProgram(const std::string &program, const std::vector<std::string> &args,
               const std::string &workingFolder, const std::string &errorLog = std::string(),
               const std::string &outputLog = std::string(), double timeoutSeconds = 0.0);

// The command line that Windows programs split back into exactly `args`
// (the rules of the C runtime's and CommandLineToArgvW's parsing: white
// space and quotes need quoting, backslashes count only before a quote).
std::string windowsCommandLine(const std::vector<std::string> &args);

} // namespace plughost

namespace plughost {

// How a program started by runWithTimeout ended.
struct ChildOutcome {
  enum class Kind { Exited, Crashed, TimedOut, NotStarted };
  Kind kind = Kind::NotStarted;
  // Exited: the exit status. Crashed: the signal (POSIX) or the exception
  // code (Windows). TimedOut: 0.
  unsigned long code = 0;
  double seconds = 0.0; // wall-clock time until it ended or was killed
};

// How a program ended, read from the status runProgram answered: kTimedOut,
// not started (any other negative status, which on Windows includes an
// exception's code), crashed (above 128: 128 and the signal's number) or
// exited with that status. `seconds` stays 0.
ChildOutcome outcomeOfStatus(int status);

// Runs `program` with `args` (each reaching it whole, as for runProgram),
// its standard input empty and its standard output and error both written to
// `outputFile`. Waits at most `timeoutSeconds`; a program still running then
// is killed. Nothing it does ends the caller.
ChildOutcome runWithTimeout(const std::string &program, const std::vector<std::string> &args,
                            double timeoutSeconds, const std::string &outputFile);

// Ends every program started above that is still running, with what it
// started in turn: asked to end, then killed two seconds later at most.
// For the way out of a signal handler (it makes system calls only); on
// Windows the system does it when this process ends.
void endChildProcesses();

// A program started with a pipe to its standard input and one from its
// standard output (POSIX systems; on Windows nothing is started). Its
// standard error goes to a file or nowhere; like every program started
// here it leads a process group of its own, and ends when this process does.
struct PipedChild {
  long id = -1;       // its process id; -1: not started
  int toChild = -1;   // written: its standard input
  int fromChild = -1; // read: its standard output
  void *slot = nullptr;
};
// `shared`, when not -1, is a descriptor the child gets as its descriptor 3.
PipedChild startPiped(const std::string &program, const std::vector<std::string> &args,
                      const std::string &errorFile, int shared = -1);
// Closes the pipes (a child that reads its input then leaves), waits
// `graceSeconds` at most for it to end, then kills it with what it started.
// How it ended: Exited, Crashed (a signal), TimedOut (killed here) or
// NotStarted (how is not known).
ChildOutcome endPiped(PipedChild &child, double graceSeconds);

// Readies wine for a program started from now on: sets what keeps it quiet
// where the user has not set it (no debugging output, and none of the
// dialogs that offer to install its .NET and HTML engines in a new prefix,
// which with no display wait for minutes), and starts the prefix's wine
// server to stay kWineLingerSeconds after its last program ends, unless one
// runs already. Wine otherwise ends its server and its services with each
// program and starts them again with the next, about a second each time.
void prepareWine();
constexpr int kWineLingerSeconds = 30;

// "signal 11 (SIGSEGV)" or "exception 0xC0000005 (access violation)".
std::string describeCrash(unsigned long code);

} // namespace plughost
