// Plug-ins hosted by another plughost in a child process: a Windows DLL on
// Linux (the win64 or win32 build of plughost under wine), a library of the
// other width (the linux32 or linux64 build), or any plug-in asked to run
// apart (--isolated). The child runs one whole command (render, info,
// validate) on its own; whatever the plug-in does there, a crash or a hang
// included, ends only the child, and the caller reports it.
#pragma once

#include "plughost/Error.h"

#include <string>
#include <vector>

namespace plughost {

enum class LibraryKind { Unknown, Linux32, Linux64, Windows32, Windows64 };

// What the library file is, read from its first bytes (ELF class, PE
// optional header); Unknown for anything else or a file that cannot be read.
LibraryKind libraryKind(const std::string &path);
// The kind this build of plughost loads itself.
LibraryKind nativeLibraryKind();
// "a 64-bit Windows DLL", "a 32-bit Linux library", ...
std::string libraryKindName(LibraryKind kind);

struct ChildHost {
  std::string program; // the plughost built for the kind (plughost.exe for Windows)
  std::vector<std::string>
      wine;              // the wine loader and its arguments before the program; empty: none
  std::string described; // "build/win64/bin/plughost.exe under wine", for the summary
};

// The plughost that hosts libraries of `kind`: the running program for its
// own kind; else PLUGHOST_LINUX32, PLUGHOST_LINUX64, PLUGHOST_WIN32 or
// PLUGHOST_WIN64 when set, else the build beside this one (build/KIND/bin
// in a build tree, lib/plughost/KIND in an installed package). A Windows
// build runs under wine (/usr/lib/wine/wine64 or wine64 for win64, wine for
// win32). Throws Error saying what to build or install when one is missing.
ChildHost findChildHost(LibraryKind kind);
// The same, `program` (the plughost program of this build) taking the
// running program's place; empty: the running program.
ChildHost findChildHost(LibraryKind kind, const std::string &program);

// A path as the child's program reads it: for wine an absolute Windows path
// on drive Z: (Z:\home\me\in.wav), else the path as given.
std::string childPath(const ChildHost &host, const std::string &path);

struct ChildResult {
  int status = 0;       // the child's exit status when it exited
  bool crashed = false; // ended by a signal or an exception: `crash` says which
  bool timedOut = false;
  std::string crash;
  std::string out, err; // what it printed, whole
};

// Runs `host` with `args` (each reaching it whole, no shell), standard
// output and error captured, stopped after `timeoutSeconds` (0: no limit).
// Throws Error when it cannot be started.
ChildResult runChildHost(const ChildHost &host, const std::vector<std::string> &args,
                         double timeoutSeconds);

// The hidden command `plughost serve`: hosts one plug-in for the engine of a
// parent process (Plugin::openIsolated), which sends requests on standard
// input and reads the answers on standard output, until it closes standard
// input. With `sharedMemory` (serve --shared, on POSIX systems) the
// messages go through the shared memory at descriptor 3 and the pipes only
// ring doorbells. Answers the program's exit status.
int serveChildHost(bool sharedMemory = false);

} // namespace plughost
