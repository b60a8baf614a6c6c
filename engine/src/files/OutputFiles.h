// The files one command writes, as one transaction. Every output is opened
// before any work is done: a new or regular file as a temporary file beside
// it, created exclusively under an unpredictable name that no link can lead
// elsewhere; anything else that exists at the name (a device, a FIFO,
// standard output) in place, written as a stream. Writers get descriptors,
// never names. The temporaries are renamed over their final names only when
// every file is complete; on failure, interruption, a crash or destruction
// without commit they are removed, so no partial file is ever left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

class OutputFiles {
public:
  OutputFiles() = default;
  ~OutputFiles(); // discards what was not committed
  OutputFiles(const OutputFiles &) = delete;
  OutputFiles &operator=(const OutputFiles &) = delete;

  // Opens the output named `finalPath` and answers its number (from 0), or
  // -1 with a one-line reason: a name that repeats one already opened, a
  // missing folder, a folder, a link to nothing, a name that exists with
  // `noClobber`, or a file that cannot be created.
  int open(const std::string &finalPath, bool noClobber, std::string &error);
  // A descriptor of output `index` for its writer, who closes it: a
  // duplicate, positioned where the output starts. -1 when none can be made.
  int descriptor(int index) const;
  // Puts every temporary file in place: renamed over its final name (with
  // `noClobber`, only where no file has appeared meanwhile). All or none.
  bool commit(std::string &error);
  // Removes every temporary file.
  void discard();

  std::vector<std::string> finalPaths() const;

private:
  struct File {
    std::string finalPath; // as named
    std::string placePath; // where the temporary goes: the final name, or a link's target
    std::string temporary; // empty for a stream
    int fd = -1;
    bool stream = false;
  };
  // The steps of open(), each false with `error` set.
  static bool place(File &file, bool noClobber, std::string &error);
  bool distinct(const File &file, std::string &error) const;
  static bool openStream(File &file, std::string &error);
  static bool openTemporary(File &file, std::string &error);

  std::vector<File> files_;
  bool noClobber_ = false;
  bool committed_ = false;
};

// Writes every byte to `fd`, across short writes and interruptions; false
// with errno set on an error.
bool writeAll(int fd, const void *data, std::size_t size);
// Repositions `fd`; -1 when it cannot seek (a FIFO, a terminal).
int64_t seekDescriptor(int fd, int64_t offset, int whence);
// Opens `path` for writing, created or emptied (mode 0666 less the umask),
// kept from the programs this one starts; -1 with errno set when it cannot.
int openForWriting(const std::string &path);
// Closes `fd`; false when the close reports an error (a delayed write).
bool closeDescriptor(int fd);
// A copy of descriptor `fd` at a high number that varies from process to
// process, closed on exec, so that code sharing this process (a plug-in)
// does not write to it by accident and no started program inherits it.
// -1 when it cannot be made.
int privateDuplicate(int fd);
// Opens `path` for writing (created or emptied) on such a descriptor; null
// on failure.
std::FILE *openPrivateFile(const std::string &path);
// Writes `size` bytes to a fresh descriptor of `files`' output `index` and
// closes it; false with a reason naming `shownName`.
bool writeOutput(const OutputFiles &files, int index, const std::string &shownName,
                 const void *data, std::size_t size, std::string &error);

// True for the names of standard output: /dev/stdout, /dev/fd/1,
// /proc/self/fd/1, and any other name of our own standard output.
bool isStandardOutputPath(const std::string &path);
// Where the tool's own standard output goes (main's copy of it): an output
// named /dev/stdout is written there.
void setStandardOutput(int fd);

// A folder of the process's own under the system's temporary folder, for a
// program we start: it reads and writes only fixed names there, so no name
// from outside ever reaches it. Only the files named through `file` are
// removed with the folder, so anything else left there keeps it in place.
class TemporaryFolder {
public:
  TemporaryFolder() = default;
  ~TemporaryFolder(); // removes the named files and the folder
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;

  // Makes the folder, readable by this user only; false with a reason.
  bool create(std::string &error);
  const std::string &path() const { return path_; }
  // The full path of a fixed file name inside the folder, which is removed
  // with it (also when the program is interrupted).
  std::string file(const std::string &name);

private:
  std::string path_;
  std::vector<std::string> files_;
};

// Removes the temporary files on every signal that ends the tool (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, the limits SIGXCPU and SIGXFSZ, and a
// crash: SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL), then ends it as the signal would have; and
// turns an exit that the tool did not make (a plug-in calling exit()) into an error: the
// temporaries removed, a message, status 1. `alsoOnExit` (ending the programs started;
// async-signal-safe) runs first on each of these ways out. Call once, first thing in main.
void removeTemporariesOnExit(void (*alsoOnExit)());
// The tool ends on its own from here on: exit() is no longer an error.
void allowExit();

} // namespace plughost
