/*
 * Keeps each command's outputs under hidden temporary names until commit renames them into place,
 * and keeps a private temporary folder for a program the tool runs. Both record their live
 * temporaries in a fixed table of paths, which the SIGINT and SIGTERM handler installed by
 * removeTemporariesOnInterrupt walks to delete them. OutputFiles::add must be called for each
 * output before it is written, and commit once all are written; destruction without commit
 * discards. TemporaryFolder::create comes first, then file for each name; the destructor removes
 * the noted files and then the folder if it is empty.
 */
#include "OutputFiles.h"

#include "Process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define PLUGHOST_GETPID _getpid
#else
#include <unistd.h>
#define PLUGHOST_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace plughost {

namespace {

// The temporaries that exist right now, in fixed storage so that the
// interrupt handler can remove them without allocating.
constexpr int kMaxPending = 64;
constexpr std::size_t kMaxPath = 4096;
// A slot counts only while its flag in gPendingUsed is nonzero; its text is left as is when it is
// freed.
char gPending[kMaxPending][kMaxPath];
volatile std::sig_atomic_t gPendingUsed[kMaxPending];

void notePending(const std::string &path) {
  // A path needing kMaxPath bytes or more with its terminator, or one arriving when all 64 slots
  // are taken, is not recorded.
  if (path.size() >= kMaxPath) {
    return;
  }
  for (int i = 0; i < kMaxPending; ++i) {
    if (gPendingUsed[i] == 0) {
      std::memcpy(gPending[i], path.c_str(), path.size() + 1);
      gPendingUsed[i] = 1;
      return;
    }
  }
}

void forgetPending(const std::string &path) {
  for (int i = 0; i < kMaxPending; ++i) {
    // Every slot holding this path is freed, so a path noted twice is forgotten in one call.
    if (gPendingUsed[i] != 0 && path == gPending[i]) {
      gPendingUsed[i] = 0;
    }
  }
}

// Child processes are ended before the files are removed. The process then exits through _Exit,
// which skips destructors and atexit handlers, with 128 plus the signal number: 130 for SIGINT,
// which is 2.
extern "C" void onInterrupt(int signal) {
  endChildProcesses();
  for (int i = 0; i < kMaxPending; ++i) {
    if (gPendingUsed[i] != 0) {
      std::remove(gPending[i]);
    }
  }
  std::_Exit(128 + signal);
}

} // namespace

void removeTemporariesOnInterrupt() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
}

OutputFiles::~OutputFiles() {
  if (!committed_) {
    discard();
  }
}

bool OutputFiles::add(const std::string &finalPath, std::string &temporaryPath,
                      std::string &error) {
  std::error_code ec;
  const fs::path target(finalPath);
  // Names are compared after weakly_canonical, so out.wav and ./out.wav count as the same output.
  const fs::path canonical = fs::weakly_canonical(target, ec);
  for (const auto &other : finals_) {
    std::error_code ec2;
    if (fs::weakly_canonical(fs::path(other), ec2) == canonical) {
      error = "two outputs would be written to '" + finalPath + "'";
      return false;
    }
  }
  // A bare name is written in the current folder.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    error = "cannot write '" + finalPath + "': folder '" + folder.string() + "' does not exist";
    return false;
  }
  if (fs::is_directory(target, ec)) {
    error = "cannot write '" + finalPath + "': it is a directory";
    return false;
  }
  // The temporary name starts with the final one, cut short so that it stays
  // within the file system's limit on a name's length whatever the final
  // name's; the process and the file's number keep it unique.
  const std::string name = target.filename().string().substr(0, 64);
  // Example: the first output mix.wav in process 4242 is written as .mix.wav.plughost-4242-1.tmp
  // beside it; the leading dot hides it from ordinary listings on POSIX systems.
  temporaryPath = (folder / ("." + name + ".plughost-" + std::to_string(PLUGHOST_GETPID()) + "-" +
                             std::to_string(finals_.size() + 1) + ".tmp"))
                      .string();
  // finals_ and temporaries_ stay parallel, and commit pairs them by index.
  finals_.push_back(finalPath);
  temporaries_.push_back(temporaryPath);
  notePending(temporaryPath);
  return true;
}

bool OutputFiles::commit(std::string &error) {
  for (std::size_t i = 0; i < finals_.size(); ++i) {
    std::error_code ec;
    // A registered output whose temporary never appeared fails the commit before any later output
    // is renamed.
    if (!fs::exists(temporaries_[i], ec)) {
      error = "internal error: '" + finals_[i] + "' was not written";
      discard();
      return false;
    }
    fs::rename(temporaries_[i], finals_[i], ec); // replaces an existing file
    if (ec) {
      error = "cannot write '" + finals_[i] + "': " + ec.message();
      discard();
      return false;
    }
    // After the rename the temporary name no longer exists, so its slot is freed.
    forgetPending(temporaries_[i]);
  }
  // Only a full pass marks the set committed, which stops the destructor from discarding.
  committed_ = true;
  return true;
}

TemporaryFolder::~TemporaryFolder() {
  for (const auto &file : files_) {
    // A file that is already gone is ignored.
    std::remove(file.c_str());
    forgetPending(file);
  }
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove(path_, ec); // only when empty
#if defined(_WIN32)
    // A program that ran in the folder may hold it a moment after its end.
    std::error_code gone;
    // On Windows, removal is retried up to 50 times at 20 ms, about a second, while the folder
    // still exists and the last attempt failed.
    for (int attempt = 0; attempt < 50 && ec && fs::exists(path_, gone); ++attempt) {
      Sleep(20);
      fs::remove(path_, ec);
    }
#endif
    // The folder leaves the table whether or not it was removed.
    forgetPending(path_);
  }
}

bool TemporaryFolder::create(std::string &error) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    error = "no folder for temporary files: " + ec.message();
    return false;
  }
#if defined(_WIN32)
  // The counter is shared by every folder this process makes, so a name that failed is not tried
  // again.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate =
        base / ("plughost-" + std::to_string(PLUGHOST_GETPID()) + "-" + std::to_string(++counter));
    // create_directory answers false for a folder that already exists, so the loop moves on to the
    // next number; up to 100 names are tried.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
    }
  }
#else
  std::string pattern = (base / "plughost-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and makes the folder, so pattern then holds its path.
  if (mkdtemp(pattern.data()) != nullptr) { // mode 0700
    path_ = pattern;
  }
#endif
  // Both branches leave path_ empty on failure. The folder is not yet in the interrupt table at
  // this point; file adds it.
  if (path_.empty()) {
    error = "cannot make a temporary folder in '" + base.string() + "'";
    return false;
  }
  return true;
}

std::string TemporaryFolder::file(const std::string &name) {
  // The file is not created here, only recorded for removal.
  const std::string path = (fs::path(path_) / name).string();
  // The folder stays registered after its files, so that an interrupt
  // removes them first.
  forgetPending(path_);
  notePending(path);
  notePending(path_);
  files_.push_back(path);
  return path;
}

void OutputFiles::discard() {
  for (const auto &temporary : temporaries_) {
    std::error_code ec;
    // The error_code form turns a temporary that was never written, or was already renamed, into a
    // silent no-op.
    fs::remove(temporary, ec);
    forgetPending(temporary);
  }
}

} // namespace plughost
