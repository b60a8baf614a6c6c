// Running the real plughost program from a test: a folder of its own for
// each test, the program's exit status and captured output.
#pragma once

#include "host/PluginHost.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace toolrun {

namespace fs = std::filesystem;

struct Run {
  int status = -1;
  std::string out, err;
};

inline std::string readText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// A folder of its own for each test: files/ for what the tool reads and
// writes, the captured output beside it.
struct Work {
  fs::path root, files;
  explicit Work(const std::string &name) : root(fs::path(TEST_WORK_DIR) / name) {
    fs::remove_all(root);
    files = root / "files";
    fs::create_directories(files);
  }
  std::string operator/(const std::string &name) const { return (files / name).string(); }

  std::set<std::string> listing() const { return listingOf(files); }
  static std::set<std::string> listingOf(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Runs a program with its standard output and error captured; `path`
  // replaces the PATH when given. `foreignCode`: the program loads libraries
  // that are not ours, whose leaks a sanitizer build is not to report.
  // `folder` and `environment` (NAME=VALUE entries added to the test's own),
  // when set, are the folder the program runs in and its extra variables.
  fs::path folder;
  std::vector<std::string> environment;

  bool replaced(const char *entry) const {
    for (const auto &own : environment) {
      const auto n = own.find('=') + 1;
      if (std::strncmp(entry, own.c_str(), n) == 0) {
        return true;
      }
    }
    return false;
  }

  Run run(const std::string &program, const std::vector<std::string> &args,
          const std::string &path = std::string(), bool foreignCode = false) const {
    const std::string outFile = (root / "stdout.txt").string();
    const std::string errFile = (root / "stderr.txt").string();
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env;
    std::string sanitizer = "ASAN_OPTIONS=";
    for (char **e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
        sanitizer = std::string(*e) + ":";
      } else if ((path.empty() || std::strncmp(*e, "PATH=", 5) != 0) && !replaced(*e)) {
        env.emplace_back(*e);
      }
    }
    if (!path.empty()) {
      env.push_back("PATH=" + path);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    if (foreignCode) {
      env.push_back(sanitizer + "detect_leaks=0");
    } else if (sanitizer != "ASAN_OPTIONS=") {
      env.push_back(sanitizer.substr(0, sanitizer.size() - 1));
    }
    std::vector<char *> envp;
    for (auto &e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (!folder.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    pid_t pid = 0;
    Run result;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readText(outFile);
    result.err = readText(errFile);
    return result;
  }

  Run tool(const std::vector<std::string> &args, const std::string &path = std::string(),
           bool foreignCode = false) const {
    return run(PLUGHOST_EXE, args, path, foreignCode);
  }
};

inline std::string describe(const Run &run) {
  return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

// A library beside the test program, by its file name.
inline std::string pluginPath(const char *fileName) {
  return host::executableDirectory() + fileName;
}

} // namespace toolrun
