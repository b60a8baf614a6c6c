#include "files/OutputFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#define PLUGHOST_GETPID _getpid
#else
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h> // renameat2
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#define PLUGHOST_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace plughost {

namespace {

// The temporaries that exist right now, for the signal and exit handlers: a
// list that only grows, each entry claimed and released with atomic
// operations, so that a handler can walk it at any moment without a lock
// and remove the files with unlink() alone. Released entries are reused by
// later names that fit.
struct Pending {
  // 0: free, 1: being written, 2: a temporary that exists.
  std::atomic<int> state{0};
  std::size_t capacity = 0;
  char *path = nullptr;
  Pending *next = nullptr;
};
std::atomic<Pending *> gPending{nullptr};

void notePending(const std::string &path) {
  for (Pending *p = gPending.load(); p != nullptr; p = p->next) {
    int expected = 0;
    if (p->capacity > path.size() && p->state.compare_exchange_strong(expected, 1)) {
      std::memcpy(p->path, path.c_str(), path.size() + 1);
      p->state.store(2);
      return;
    }
  }
  auto *entry = new Pending;
  entry->capacity = path.size() + 1 < 256 ? 256 : path.size() + 1;
  entry->path = new char[entry->capacity];
  std::memcpy(entry->path, path.c_str(), path.size() + 1);
  entry->state.store(2);
  Pending *head = gPending.load();
  do {
    entry->next = head;
  } while (!gPending.compare_exchange_weak(head, entry));
}

void forgetPending(const std::string &path) {
  for (Pending *p = gPending.load(); p != nullptr; p = p->next) {
    int expected = 2;
    if (p->state.load() == 2 && path == p->path && p->state.compare_exchange_strong(expected, 1)) {
      p->state.store(0);
      return;
    }
  }
}

// Async-signal-safe: atomic loads, unlink() and rmdir() (remove() on
// Windows). Files go first, then the folders they were in.
void removePending() {
  for (int pass = 0; pass < 2; ++pass) {
    for (Pending *p = gPending.load(); p != nullptr; p = p->next) {
      if (p->state.load() != 2) {
        continue;
      }
#if defined(_WIN32)
      if (pass == 0) {
        std::remove(p->path);
      } else {
        RemoveDirectoryA(p->path);
      }
#else
      if (pass == 0) {
        unlink(p->path);
      } else {
        rmdir(p->path);
      }
#endif
    }
  }
}

void say(const char *text) {
#if defined(_WIN32)
  _write(2, text, static_cast<unsigned>(std::strlen(text)));
#else
  const ssize_t ignored = write(2, text, std::strlen(text));
  (void)ignored;
#endif
}

// What else to do on the way out (end the programs started), set once
// before the handlers are.
void (*gBeforeEnding)() = nullptr;

void beforeEnding() {
  if (gBeforeEnding != nullptr) {
    gBeforeEnding();
  }
}

extern "C" void onEndingSignal(int signal) {
  beforeEnding();
  removePending();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::atomic<bool> gExitAllowed{true};

extern "C" void onExit() {
  if (gExitAllowed.load()) {
    return;
  }
  beforeEnding();
  removePending();
  say("plughost: error: the program was ended from within (a plug-in called exit() or "
      "quick_exit()); its "
      "unfinished files were removed\n");
  std::_Exit(1);
}

int gStandardOutput = 1;

std::string randomName() {
  static std::random_device source;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name;
  for (int i = 0; i < 3; ++i) {
    uint32_t bits = source();
    for (int k = 0; k < 5; ++k, bits /= 36) {
      name += kLetters[bits % 36];
    }
  }
  return name;
}

// Names that stand for descriptors of the process itself: written in place.
bool isDescriptorName(const std::string &path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  return path == "/dev/stdout" || path == "/dev/stderr" || path.rfind("/dev/fd/", 0) == 0 ||
         path.rfind("/proc/self/fd/", 0) == 0;
#endif
}

std::string systemError() { return std::strerror(errno); }

#if !defined(_WIN32)
// The kernel's rule for links in shared folders (protected_symlinks), which
// resolving a link by its text would otherwise bypass: a link in a sticky
// folder that everyone may write to is followed only when it belongs to us
// or to the folder's owner.
bool mayFollow(const std::string &link, const struct stat &linkStatus) {
  const fs::path folder = fs::path(link).has_parent_path() ? fs::path(link).parent_path() : ".";
  struct stat folderStatus {};
  if (stat(folder.c_str(), &folderStatus) != 0) {
    return false;
  }
  const bool shared = (folderStatus.st_mode & S_ISVTX) != 0 && (folderStatus.st_mode & S_IWOTH);
  return !shared || linkStatus.st_uid == geteuid() || linkStatus.st_uid == folderStatus.st_uid;
}
#endif

// Holds back the signals that end the tool while a temporary is created and
// registered, so that one arriving in between is handled once the temporary
// is on the list and is removed with the rest, not left behind.
class SignalsHeld {
public:
#if defined(_WIN32)
  SignalsHeld() = default;
#else
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXCPU, SIGXFSZ, SIGUSR1,
                       SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
      sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

private:
  sigset_t before_{};
#endif
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
};

int createExclusive(const std::string &path) {
#if defined(_WIN32)
  int fd = -1;
  // CREATE_NEW: fails when anything, a link included, stands at the name.
  _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
           _S_IREAD | _S_IWRITE);
  return fd;
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                0666);
#endif
}

int openInPlace(const std::string &path, bool followLinks) {
#if defined(_WIN32)
  (void)followLinks;
  int fd = -1;
  _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0);
  return fd;
#else
  return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
#endif
}

// Puts `from` at `to`: replacing what is there, or (`exclusive`) failing
// with EEXIST when anything is.
bool placeFile(const std::string &from, const std::string &to, bool exclusive) {
#if defined(_WIN32)
  if (MoveFileExA(from.c_str(), to.c_str(), exclusive ? 0 : MOVEFILE_REPLACE_EXISTING) != 0) {
    return true;
  }
  errno =
      GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EIO;
  return false;
#else
  if (!exclusive) {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  // A hard link never replaces anything; the temporary name then goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
#if defined(RENAME_NOREPLACE)
  // File systems without hard links: a rename that replaces nothing.
  if (errno != EEXIST &&
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
#endif
  return false;
#endif
}

} // namespace

void setStandardOutput(int fd) { gStandardOutput = fd; }

int ownDescriptorOf(const std::string &path) {
#if defined(_WIN32)
  (void)path;
  return -1;
#else
  // Followed a link at a time, each folder made canonical (/proc/self and
  // /dev/fd lead to /proc/<our id>), until a name of one of our descriptors
  // appears: /proc/<our id>/fd/N or /proc/<our id>/task/<thread>/fd/N.
  const std::string ours = "/proc/" + std::to_string(getpid()) + "/";
  const auto number = [](const std::string &digits) {
    return !digits.empty() && digits.size() < 7 &&
                   digits.find_first_not_of("0123456789") == std::string::npos
               ? std::stoi(digits)
               : -1;
  };
  fs::path p = path;
  for (int hop = 0; hop < 40 && !p.empty(); ++hop) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(p, ec).parent_path(), ec);
    const fs::path whole = (folder / p.filename()).lexically_normal();
    const std::string text = whole.string();
    if (text.rfind(ours, 0) == 0) {
      std::string rest = text.substr(ours.size());
      if (rest.rfind("task/", 0) == 0) {
        const auto fd = rest.find("/fd/");
        rest = fd == std::string::npos ? std::string() : rest.substr(fd + 1);
      }
      if (rest.rfind("fd/", 0) == 0) {
        return number(rest.substr(3));
      }
    }
    if (!fs::is_symlink(whole, ec)) {
      return -1;
    }
    const fs::path next = fs::read_symlink(whole, ec);
    if (ec) {
      return -1;
    }
    p = next.is_absolute() ? next : whole.parent_path() / next;
  }
  return -1;
#endif
}

bool isStandardOutputPath(const std::string &path) {
  return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1" ||
         ownDescriptorOf(path) == 1;
}

namespace {
// The descriptor that a name of the process's own descriptors stands for
// (/dev/stderr: 2, /dev/fd/5: 5); -1 for other names.
int descriptorOfName(const std::string &path) {
  if (path == "/dev/stdout") {
    return 1;
  }
  if (path == "/dev/stderr") {
    return 2;
  }
  for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string digits = path.rfind(prefix, 0) == 0 ? path.substr(std::strlen(prefix)) : "";
    if (!digits.empty() && digits.size() < 7 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      return std::stoi(digits);
    }
  }
  return -1;
}
} // namespace

bool writeAll(int fd, const void *data, std::size_t size) {
  const auto *p = static_cast<const char *>(data);
  while (size > 0) {
#if defined(_WIN32)
    const int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    const int n = _write(fd, p, static_cast<unsigned>(chunk));
#else
    const ssize_t n = ::write(fd, p, size);
#endif
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int64_t seekDescriptor(int fd, int64_t offset, int whence) {
#if defined(_WIN32)
  return _lseeki64(fd, offset, whence);
#else
  return ::lseek(fd, static_cast<off_t>(offset), whence);
#endif
}

int openForWriting(const std::string &path) {
#if defined(_WIN32)
  int fd = -1;
  _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
           _SH_DENYNO, _S_IREAD | _S_IWRITE);
  return fd;
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
}

bool closeDescriptor(int fd) {
#if defined(_WIN32)
  return _close(fd) == 0;
#else
  return ::close(fd) == 0 || errno == EINTR;
#endif
}

#if defined(_WIN32)
int privateDuplicate(int fd) { return _dup(fd); }

std::FILE *openPrivateFile(const std::string &path) { return std::fopen(path.c_str(), "wb"); }
#else
int privateDuplicate(int fd) {
  // Somewhere from 100 to the limit (at most 1024), by the clock and the
  // process id: far from the low numbers a stray write hits, and not the
  // same in every process.
  rlimit limit{};
  const unsigned top = getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
                           ? 1024u
                           : static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1024u));
  int copy = -1;
  if (top > 101) {
    uint64_t z =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(getpid()) << 32);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    copy = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(100 + z % (top - 100)));
  }
  return copy >= 0 ? copy : fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

std::FILE *openPrivateFile(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return nullptr;
  }
  const int copy = privateDuplicate(fd);
  close(fd);
  std::FILE *file = copy < 0 ? nullptr : fdopen(copy, "wb");
  if (file == nullptr && copy >= 0) {
    close(copy);
  }
  return file;
}
#endif

bool writeOutput(const OutputFiles &files, int index, const std::string &shownName,
                 const void *data, std::size_t size, std::string &error) {
  const int fd = files.descriptor(index);
  const bool ok = fd >= 0 && writeAll(fd, data, size);
  const std::string reason = systemError();
  if (!(fd >= 0 && closeDescriptor(fd)) || !ok) {
    error = "cannot write '" + shownName + "': " + (ok ? systemError() : reason);
    return false;
  }
  return true;
}

OutputFiles::~OutputFiles() {
  if (!committed_) {
    discard();
  }
}

namespace {

bool cannotWrite(const std::string &finalPath, const std::string &why, std::string &error) {
  error = "cannot write '" + finalPath + "': " + why;
  return false;
}

} // namespace

// Decides how the output is written: a stream in place (a descriptor's name,
// a device, a FIFO, a link to one), or a temporary beside the final name or
// beside a link's regular target.
bool OutputFiles::place(File &file, bool noClobber, std::string &error) {
  const std::string &finalPath = file.finalPath;
  const auto fail = [&](const std::string &why) { return cannotWrite(finalPath, why, error); };
  std::error_code ec;
  if (isDescriptorName(finalPath) || ownDescriptorOf(finalPath) >= 0) {
    file.stream = true;
    return true;
  }
  const fs::file_status own = fs::symlink_status(finalPath, ec);
  if (fs::exists(own) && noClobber) {
    error = "'" + finalPath + "' exists (--no-clobber)";
    return false;
  }
  if (fs::is_symlink(own)) {
    const fs::file_status target = fs::status(finalPath, ec);
    if (!fs::exists(target)) {
      return fail("it is a symbolic link to nothing");
    }
#if !defined(_WIN32)
    struct stat linkStatus {};
    if (lstat(finalPath.c_str(), &linkStatus) != 0 || !mayFollow(finalPath, linkStatus)) {
      return fail("it is a symbolic link in a shared folder, owned by another user");
    }
#endif
    if (fs::is_regular_file(target)) {
      file.placePath = fs::canonical(finalPath, ec).string(); // written through the link
      if (ec) {
        return fail(ec.message());
      }
    } else {
      file.stream = !fs::is_directory(target);
    }
    if (fs::is_directory(target)) {
      return fail("it is a directory");
    }
  } else if (fs::is_directory(own)) {
    return fail("it is a directory");
  } else if (fs::exists(own) && !fs::is_regular_file(own)) {
    file.stream = true;
  }
  return true;
}

// One file is written once: the same name, path or file twice is a mistake,
// whatever the spelling (x.wav, ./x.wav, $PWD/x.wav, sub/../x.wav), before
// any of them exists. Made absolute first: a relative name whose folder part
// is empty is otherwise left as it is.
bool OutputFiles::distinct(const File &file, std::string &error) const {
  const auto placeKey = [](const std::string &path) {
    std::error_code e;
    return fs::weakly_canonical(fs::absolute(fs::path(path), e), e).lexically_normal();
  };
  const fs::path key = placeKey(file.placePath);
  for (const auto &other : files_) {
    std::error_code ec2;
    if (!file.stream && !other.stream &&
        (placeKey(other.placePath) == key ||
         fs::equivalent(other.placePath, file.placePath, ec2))) {
      error = "two outputs would be written to '" + file.finalPath + "'";
      return false;
    }
    // Two outputs on one descriptor (standard output twice) would interleave.
    const int mine = ownDescriptorOf(file.placePath), theirs = ownDescriptorOf(other.placePath);
    if (file.stream && other.stream &&
        ((isStandardOutputPath(file.placePath) && isStandardOutputPath(other.placePath)) ||
         (mine >= 0 && mine == theirs))) {
      error = "two outputs would be written to '" + file.finalPath + "', one stream";
      return false;
    }
  }
  return true;
}

bool OutputFiles::openStream(File &file, std::string &error) {
  const std::string &finalPath = file.finalPath;
  std::error_code ec;
  // Our own descriptors are shared, not opened again: the output goes where
  // the shell sent it, at its position. Any spelling of standard output (a
  // link to /proc/self/fd/1, /proc/thread-self/fd/1, //proc/self/fd/01) is
  // main's copy of it: descriptor 1 itself now carries what plug-ins print,
  // so opening the name again would reach standard error.
  const int named = ownDescriptorOf(finalPath);
  const int own = isStandardOutputPath(finalPath) ? gStandardOutput
                  : named >= 0                    ? named
                                                  : descriptorOfName(finalPath);
#if !defined(_WIN32)
  file.fd = own >= 0 ? ::fcntl(own, F_DUPFD_CLOEXEC, 3)
#else
  file.fd = own >= 0 ? _dup(own)
#endif
                     : openInPlace(finalPath, fs::is_symlink(fs::symlink_status(finalPath, ec)));
  if (file.fd < 0) {
    return cannotWrite(finalPath, systemError(), error);
  }
#if !defined(_WIN32)
  // Changed into a regular file since it was looked at: not written in place.
  struct stat opened {};
  if (!isDescriptorName(finalPath) && ownDescriptorOf(finalPath) < 0 &&
      (fstat(file.fd, &opened) != 0 || S_ISREG(opened.st_mode))) {
    closeDescriptor(file.fd);
    return cannotWrite(finalPath, "it changed while it was opened", error);
  }
  if (const int high = privateDuplicate(file.fd); high >= 0) {
    ::close(file.fd);
    file.fd = high;
  }
#endif
  return true;
}

bool OutputFiles::openTemporary(File &file, std::string &error) {
  const std::string &finalPath = file.finalPath;
  std::error_code ec;
  const fs::path target(file.placePath);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    return cannotWrite(finalPath, "folder '" + folder.string() + "' does not exist", error);
  }
  // Beside the final name, so that the rename stays on one file system; the
  // name starts with the final one, cut short to stay within any limit on a
  // name's length; the random part makes it unguessable.
  const std::string name = target.filename().string().substr(0, 64);
  [[maybe_unused]] const SignalsHeld held; // until the temporary is on the list
  for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
    file.temporary = (folder / ("." + name + "." + randomName() + ".tmp")).string();
    file.fd = createExclusive(file.temporary);
    if (file.fd < 0 && errno != EEXIST) {
      return cannotWrite(finalPath, systemError(), error);
    }
  }
  if (file.fd < 0) {
    return cannotWrite(finalPath, "no free temporary name beside it", error);
  }
#if !defined(_WIN32)
  // Far from the low numbers a plug-in's stray writes reach (it shares this
  // process): what it prints never lands in an output.
  if (const int high = privateDuplicate(file.fd); high >= 0) {
    ::close(file.fd);
    file.fd = high;
  }
#endif
  notePending(file.temporary);
  return true;
}

int OutputFiles::open(const std::string &finalPath, bool noClobber, std::string &error) {
  noClobber_ = noClobber_ || noClobber;
  File file;
  file.finalPath = finalPath;
  file.placePath = finalPath;
  if (!place(file, noClobber, error) || !distinct(file, error) ||
      !(file.stream ? openStream(file, error) : openTemporary(file, error))) {
    return -1;
  }
  files_.push_back(file);
  return static_cast<int>(files_.size() - 1);
}

int OutputFiles::descriptor(int index) const {
  const int fd = files_[static_cast<std::size_t>(index)].fd;
#if defined(_WIN32)
  return _dup(fd);
#else
  return privateDuplicate(fd);
#endif
}

std::vector<std::string> OutputFiles::finalPaths() const {
  std::vector<std::string> names;
  for (const auto &file : files_) {
    names.push_back(file.finalPath);
  }
  return names;
}

bool OutputFiles::commit(std::string &error) {
  // Every descriptor closed first: a delayed write error is an error.
  for (auto &file : files_) {
    const int fd = file.fd;
    file.fd = -1;
#if !defined(_WIN32)
    // A file replaced keeps its mode and, where we may set them, its owner
    // and group, as sox and cp do; a new file takes the umask's mode.
    struct stat existing {};
    if (fd >= 0 && !file.stream && ::stat(file.placePath.c_str(), &existing) == 0 &&
        S_ISREG(existing.st_mode)) {
      (void)::fchown(fd, existing.st_uid, existing.st_gid);
      (void)::fchmod(fd, existing.st_mode & 07777);
    }
#endif
    if (fd >= 0 && !closeDescriptor(fd)) {
      error = "cannot write '" + file.finalPath + "': " + systemError();
      discard();
      return false;
    }
  }
  std::vector<const File *> placed;
  for (auto &file : files_) {
    if (file.stream) {
      continue;
    }
    if (!placeFile(file.temporary, file.placePath, noClobber_)) {
      error = errno == EEXIST ? "'" + file.finalPath + "' exists (--no-clobber)"
                              : "cannot write '" + file.finalPath + "': " + systemError();
      // With --no-clobber the names placed so far were new: they go again.
      for (const File *done : placed) {
        std::remove(done->placePath.c_str());
      }
      discard();
      return false;
    }
    placed.push_back(&file);
    forgetPending(file.temporary);
  }
  committed_ = true;
  return true;
}

void OutputFiles::discard() {
  for (auto &file : files_) {
    if (file.fd >= 0) {
      closeDescriptor(file.fd);
      file.fd = -1;
    }
    if (!file.temporary.empty()) {
      std::error_code ec;
      fs::remove(file.temporary, ec);
      forgetPending(file.temporary);
    }
  }
}

TemporaryFolder::~TemporaryFolder() {
  for (const auto &file : files_) {
    std::remove(file.c_str());
    forgetPending(file);
  }
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove(path_, ec); // only when empty
#if defined(_WIN32)
    // A program that ran in the folder may hold it a moment after its end.
    std::error_code gone;
    for (int attempt = 0; attempt < 50 && ec && fs::exists(path_, gone); ++attempt) {
      Sleep(20);
      fs::remove(path_, ec);
    }
#endif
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
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path candidate =
        base / ("plughost-" + std::to_string(PLUGHOST_GETPID()) + "-" + randomName());
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
    }
  }
#else
  [[maybe_unused]] const SignalsHeld held; // until the folder is on the list
  std::string pattern = (base / "plughost-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) { // mode 0700
    path_ = pattern;
  }
#endif
  if (path_.empty()) {
    error = "cannot make a temporary folder in '" + base.string() + "'";
    return false;
  }
  notePending(path_);
  return true;
}

std::string TemporaryFolder::file(const std::string &name) {
  std::string path = (fs::path(path_) / name).string();
  notePending(path);
  files_.push_back(path);
  return path;
}

void removeTemporariesOnExit(void (*alsoOnExit)()) {
  gBeforeEnding = alsoOnExit;
#if defined(_WIN32)
  for (int signal : {SIGINT, SIGTERM, SIGSEGV, SIGABRT, SIGFPE, SIGILL}) {
    std::signal(signal, onEndingSignal);
  }
#else
  // A crash may come from a stack overflow: the handler has a stack of its own.
  static char alternateStack[1 << 16];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  // Every signal whose default is to end the process. One the caller set
  // to be ignored (nohup's SIGHUP) stays ignored.
  for (int signal :
       {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM,
        SIGVTALRM, SIGPROF, SIGSYS, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    struct sigaction before {};
    const bool crash = signal == SIGSEGV || signal == SIGBUS || signal == SIGABRT ||
                       signal == SIGFPE || signal == SIGILL || signal == SIGSYS;
    if (!crash && sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(signal, &action, nullptr);
  }
#endif
  std::atexit(onExit);
#if !defined(_WIN32)
  std::at_quick_exit(onExit); // quick_exit too; _exit cannot be seen from within
#endif
  gExitAllowed.store(false);
}

void allowExit() { gExitAllowed.store(true); }

} // namespace plughost
