// Finding and running the plughost of another build, in a child process.
#include "plughost/ChildHost.h"

#include "files/FileNames.h"
#include "files/OutputFiles.h"
#include "process/Process.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace plughost {

namespace {

// Reads count bytes as an unsigned little-endian number, working from the last byte down: the
// bytes 0x80 0x00 0x00 0x00 give 0x80. A count above 4 would shift bytes out of the 32-bit value.
uint32_t little(const unsigned char *bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// One row per library kind a plughost can run, tying the kind to where its build lives, the
// variable that overrides it, the program's file name and the texts used in error messages.
struct KindNames {
  LibraryKind kind;
  const char *folder;   // the build's preset, its folder in a build tree or package
  const char *variable; // the environment variable naming its plughost
  const char *program;  // the program's file name
  const char *name;     // for people
  const char *install;  // what is missing when it is not there
};

constexpr KindNames kKinds[] = {
    {LibraryKind::Linux32, "linux32", "PLUGHOST_LINUX32", "plughost", "a 32-bit Linux library",
     "the linux32 build of plughost (cmake --preset linux32)"},
    {LibraryKind::Linux64, "linux64", "PLUGHOST_LINUX64", "plughost", "a 64-bit Linux library",
     "the linux64 build of plughost (cmake --preset linux64)"},
    {LibraryKind::Windows32, "win32", "PLUGHOST_WIN32", "plughost.exe", "a 32-bit Windows DLL",
     "the win32 build of plughost (cmake --preset win32) and 32-bit wine (dpkg "
     "--add-architecture i386; apt-get install wine wine32)"},
    {LibraryKind::Windows64, "win64", "PLUGHOST_WIN64", "plughost.exe", "a 64-bit Windows DLL",
     "the win64 build of plughost (cmake --preset win64) and wine (apt-get install wine "
     "wine64)"},
};

// A linear search of kKinds. A kind with no row, such as Unknown, gives null, and callers turn
// that into an error message.
const KindNames *namesOf(LibraryKind kind) {
  for (const auto &names : kKinds) {
    if (names.kind == kind) {
      return &names;
    }
  }
  return nullptr;
}

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool isFile(const fs::path &path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

#if !defined(_WIN32)
// The wine loader for a Windows build of `kind`, or empty.
std::vector<std::string> wineLoader(LibraryKind kind) {
  // For 64-bit Windows the fixed wine64 path is tried first, then wine64 on the PATH. Every
  // Windows kind then falls back to plain wine on the PATH, and an empty result means none was
  // found.
  if (kind == LibraryKind::Windows64) {
    if (isFile("/usr/lib/wine/wine64")) {
      return {"/usr/lib/wine/wine64"};
    }
    const std::string wine64 = findOnPath("wine64");
    if (!wine64.empty()) {
      return {wine64};
    }
  }
  const std::string wine = findOnPath("wine");
  return wine.empty() ? std::vector<std::string>() : std::vector<std::string>{wine};
}
#endif

} // namespace

// Only the first 64 bytes are read, and a file shorter than that is Unknown. For ELF, byte 4 is
// the class: 1 means 32-bit and 2 means 64-bit.
LibraryKind libraryKind(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 64> head{};
  if (!in.read(reinterpret_cast<char *>(head.data()), head.size())) {
    return LibraryKind::Unknown;
  }
  if (head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    return head[4] == 1   ? LibraryKind::Linux32
           : head[4] == 2 ? LibraryKind::Linux64
                          : LibraryKind::Unknown;
  }
  if (head[0] != 'M' || head[1] != 'Z') {
    return LibraryKind::Unknown;
  }
  // The PE header, then the optional header's magic: 0x10b PE32, 0x20b PE32+.
  const uint32_t at = little(head.data() + 0x3c, 4);
  // The 32-bit value at 0x3c is where the PE header starts, and offsets above 1 MiB are refused
  // before seeking. The 26 bytes are the 4-byte signature, the 20-byte file header and the
  // optional header's 2-byte magic at offset 24.
  std::array<unsigned char, 26> pe{};
  if (at > (1u << 20) || !in.seekg(at) ||
      !in.read(reinterpret_cast<char *>(pe.data()), pe.size()) || pe[0] != 'P' || pe[1] != 'E' ||
      pe[2] != 0 || pe[3] != 0) {
    return LibraryKind::Unknown;
  }
  const uint32_t magic = little(pe.data() + 24, 2);
  return magic == 0x10b   ? LibraryKind::Windows32
         : magic == 0x20b ? LibraryKind::Windows64
                          : LibraryKind::Unknown;
}

// The kind this process can load itself, decided at compile time from the platform and the pointer
// size.
LibraryKind nativeLibraryKind() {
#if defined(_WIN32)
  return sizeof(void *) == 8 ? LibraryKind::Windows64 : LibraryKind::Windows32;
#else
  return sizeof(void *) == 8 ? LibraryKind::Linux64 : LibraryKind::Linux32;
#endif
}

std::string libraryKindName(LibraryKind kind) {
  const KindNames *names = namesOf(kind);
  return names != nullptr ? names->name : "not a library plughost knows (neither ELF nor PE)";
}

ChildHost findChildHost(LibraryKind kind) { return findChildHost(kind, std::string()); }

// The program is chosen in order: this program itself for the native kind, then a non-empty
// environment variable, then two layouts relative to this program's folder. For example,
// /x/build/linux64/bin/plughost looking for win64 tries /x/build/win64/bin/plughost.exe and then
// /x/build/linux64/lib/plughost/win64/plughost.exe.
ChildHost findChildHost(LibraryKind kind, const std::string &program) {
  const KindNames *names = namesOf(kind);
  if (names == nullptr) {
    throw Error("no plughost hosts a file that is " + libraryKindName(kind));
  }
  ChildHost host;
  const std::string self = program.empty() ? currentProgramPath() : program;
  if (kind == nativeLibraryKind()) {
    host.program = self;
  } else if (const char *given = std::getenv(names->variable); given != nullptr && *given) {
    host.program = given;
  } else {
    const fs::path folder = fs::path(self).parent_path();
    for (const fs::path &candidate :
         {folder / ".." / ".." / names->folder / "bin" / names->program,
          folder / ".." / "lib" / "plughost" / names->folder / names->program}) {
      if (isFile(candidate)) {
        host.program = candidate.lexically_normal().string();
        break;
      }
    }
  }
  // A path taken from the environment variable, or this program's own path, must also exist as a
  // regular file.
  if (host.program.empty() || !isFile(host.program)) {
    throw Error("hosting " + std::string(names->name) + " needs " + names->install +
                ", or a plughost for it named in " + names->variable);
  }
  host.described = host.program;
  // Windows kinds need a wine loader only when this build is not itself a Windows build. On
  // Windows nothing is added and described stays the bare program path.
  if (kind == LibraryKind::Windows32 || kind == LibraryKind::Windows64) {
#if !defined(_WIN32)
    host.wine = wineLoader(kind);
    if (host.wine.empty()) {
      throw Error("hosting " + std::string(names->name) + " needs wine, which is not installed (" +
                  names->install + ")");
    }
    host.described += " under wine";
#endif
  }
  return host;
}

// Under wine the child sees host files through drive Z:, so /tmp/a.wav becomes Z:\tmp\a.wav. Empty
// paths and "-" are passed on unchanged, as is every path when the host runs natively.
std::string childPath(const ChildHost &host, const std::string &path) {
  if (host.wine.empty() || path.empty() || path == "-") {
    return path;
  }
  std::error_code ec;
  std::string absolute = fs::absolute(path, ec).lexically_normal().string();
  for (char &c : absolute) {
    if (c == '/') {
      c = '\\';
    }
  }
  return "Z:" + absolute;
}

ChildResult runChildHost(const ChildHost &host, const std::vector<std::string> &args,
                         double timeoutSeconds) {
  // The child's standard output and error go to files in this temporary folder and are read back
  // once it ends.
  TemporaryFolder logs;
  std::string error;
  if (!logs.create(error)) {
    throw Error(error);
  }
  if (!host.wine.empty()) {
    prepareWine();
  }
  // The command line is the wine loader if there is one, then the plughost, then args. Its first
  // word becomes the program to start and the rest become its arguments.
  std::vector<std::string> all = host.wine;
  all.push_back(host.program);
  all.insert(all.end(), args.begin(), args.end());
  const std::string program = all.front();
  all.erase(all.begin());
  const std::string out = logs.file("out"), err = logs.file("err");
  const int status = runProgram(program, all, std::string(), err, out, timeoutSeconds);
  ChildResult result;
  const ChildOutcome outcome = outcomeOfStatus(status);
  if (outcome.kind == ChildOutcome::Kind::NotStarted) {
    throw Error("cannot start " + host.described);
  }
  result.timedOut = outcome.kind == ChildOutcome::Kind::TimedOut;
  result.crashed = outcome.kind == ChildOutcome::Kind::Crashed;
  result.crash = result.crashed ? describeCrash(outcome.code) : std::string();
  // status holds a real exit code only when the child exited normally; a timeout or a crash
  // reports 1.
  result.status = outcome.kind == ChildOutcome::Kind::Exited ? static_cast<int>(outcome.code) : 1;
  // What a child prints is bounded: a plug-in in it may print without end.
  constexpr std::size_t kMaxPrinted = std::size_t{16} << 20;
  // Each file is read up to 16 MiB. The string is sized first and then trimmed to the bytes
  // actually read, so a missing or empty file leaves empty text.
  for (auto [file, text] : {std::pair{&out, &result.out}, std::pair{&err, &result.err}}) {
    std::ifstream in(*file, std::ios::binary);
    text->assign(kMaxPrinted, '\0');
    in.read(text->data(), static_cast<std::streamsize>(kMaxPrinted));
    text->resize(static_cast<std::size_t>(in.gcount()));
  }
  return result;
}

} // namespace plughost
