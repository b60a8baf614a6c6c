#include "validate/Validate.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "files/Messages.h"

#include "files/OutputFiles.h"
#include "plugin/LoadedPlugin.h"
#include "process/Process.h"
#include "validate/NameFilter.h"
#include "validate/ValidateTest.h"
#include <algorithm>
#include <cmath>

#include <chrono>
#include <cinttypes>
#include <fstream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace plughost::validate {

const char *const kChildCommand = "validate-child";
const char *const kHelpFooter =
    "Each test runs in a process of its own: a crash is reported as 'crashed' with the signal or "
    "exception and the last step reached, a test that outlives --timeout is killed and reported "
    "as 'timed out', and the run goes on (once a test has hung, the plug-in's later tests may "
    "take ten times its longest finished test, at least 5 s, rather than the whole --timeout; "
    "one stopped at that shorter limit is reported as skipped, with how to run it alone). "
    "Each test's random values come from the seed and its "
    "name, so --only and --skip never change what a test sees. Every failure prints a command "
    "that repeats it; the plug-in's path in it is quoted for POSIX shells (single quotes, a quote "
    "as '\\''), so it is safe to paste. Exit status: 0 when nothing failed, crashed or timed "
    "out, 1 otherwise, 2 for a usage error or a plug-in that cannot be loaded at all. Allocations "
    "are counted through the tool's own malloc, which a plug-in's calls reach; a plug-in with an "
    "allocator of its own is not seen, and Windows builds do not count.";

namespace {

constexpr const char *kProbe = "(probe)";

#if defined(_WIN32)
LONG WINAPI endOnException(EXCEPTION_POINTERS *e) {
  TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

struct TestResult {
  std::string name;
  int level = 0;
  Status status = Status::Skip;
  std::vector<std::string> details; // failures, warnings, the reason for a skip or crash
  std::vector<std::string> infos;   // measurements
  std::string lastStep;
  double seconds = 0.0;
  std::string repro;
};

struct PluginReport {
  std::string given, path;
  bool loaded = false;
  std::string error;
  std::vector<TestResult> tests;
  int passed = 0, failed = 0, warnings = 0, skipped = 0;
};

void readChannel(const std::string &file, TestResult &result, bool &finished) {
  std::ifstream in(file, std::ios::binary);
  finished = false;
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    const std::string kind = line.substr(0, space);
    const std::string text = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (kind == "step") {
      result.lastStep = text;
    } else if (kind == "fail" || kind == "warn" || kind == "skip") {
      result.details.push_back(text);
    } else if (kind == "info") {
      result.infos.push_back(text);
    } else if (kind == "status") {
      finished = true;
      for (Status s : {Status::Pass, Status::Fail, Status::Warn, Status::Skip}) {
        if (text == statusName(s)) {
          result.status = s;
        }
      }
    }
  }
}

// One test on one plug-in, in a child process or, when asked, in this one.
TestResult runOne(const Options &options, const std::string &path, const TestInfo &test,
                  uint64_t seed, TemporaryFolder &folder) {
  TestResult result;
  result.name = test.name;
  result.level = test.level;
  const std::string channel = folder.file("result.txt");
  const std::string output = folder.file("output.txt");
  std::remove(channel.c_str());
  bool finished = false;
  if (options.inProcess) {
    const auto start = std::chrono::steady_clock::now();
    runChild(path, test.name, seed, options.level, channel);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    readChannel(channel, result, finished);
    return result;
  }
  const std::vector<std::string> args{kChildCommand,
                                      "--plugin=" + path,
                                      "--test=" + std::string(test.name),
                                      "--seed=" + std::to_string(seed),
                                      "--level=" + std::to_string(options.level),
                                      "--result=" + channel};
  const ChildOutcome outcome = runWithTimeout(currentProgramPath(), args, options.timeout, output);
  result.seconds = outcome.seconds;
  readChannel(channel, result, finished);
  std::remove(output.c_str());
  const std::string where =
      result.lastStep.empty() ? std::string() : "; last step: " + result.lastStep;
  switch (outcome.kind) {
  case ChildOutcome::Kind::NotStarted:
    result.status = Status::Crashed;
    result.details.push_back("the test's process could not be started");
    break;
  case ChildOutcome::Kind::TimedOut:
    result.status = Status::TimedOut;
    char text[64];
    std::snprintf(text, sizeof text, "killed after %.0f s", options.timeout);
    result.details.push_back(text + where);
    break;
  case ChildOutcome::Kind::Crashed:
    result.status = Status::Crashed;
    result.details.push_back(describeCrash(outcome.code) + where);
    break;
  case ChildOutcome::Kind::Exited:
    if (!finished) {
      result.status = Status::Crashed;
      result.details.push_back("the process ended (exit status " + std::to_string(outcome.code) +
                               ") before the test did" + where);
    }
    break;
  }
  return result;
}

std::string seconds(double s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f s", s);
  return buffer;
}

std::string summaryLine(int passed, int failed, int warnings, int skipped) {
  std::string line = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  if (warnings > 0) {
    line += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  }
  if (skipped > 0) {
    line += ", " + std::to_string(skipped) + " skipped";
  }
  return line;
}

nlohmann::ordered_json jsonList(const std::vector<std::string> &items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto &item : items) {
    list.push_back(jsonText(item));
  }
  return list;
}

std::string formatJson(const Options &options, uint64_t seed,
                       const std::vector<PluginReport> &reports, int status) {
  nlohmann::ordered_json j;
  j["tool"] = "plughost validate";
  j["version"] = jsonText(options.toolVersion);
  j["seed"] = seed;
  j["level"] = options.level;
  j["exitStatus"] = status;
  j["plugins"] = nlohmann::ordered_json::array();
  for (const PluginReport &r : reports) {
    nlohmann::ordered_json plugin;
    plugin["plugin"] = jsonText(r.given);
    plugin["path"] = jsonText(r.path);
    plugin["loaded"] = r.loaded;
    if (!r.loaded) {
      plugin["error"] = jsonText(r.error);
    }
    plugin["passed"] = r.passed;
    plugin["failed"] = r.failed;
    plugin["warnings"] = r.warnings;
    plugin["skipped"] = r.skipped;
    plugin["tests"] = nlohmann::ordered_json::array();
    for (const TestResult &t : r.tests) {
      nlohmann::ordered_json test;
      test["name"] = jsonText(t.name);
      test["level"] = t.level;
      test["status"] = statusName(t.status);
      test["duration"] = std::round(t.seconds * 1000.0) / 1000.0;
      test["details"] = jsonList(t.details);
      test["measurements"] = jsonList(t.infos);
      test["lastStep"] = jsonText(t.lastStep);
      test["repro"] =
          t.repro.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(jsonText(t.repro));
      plugin["tests"].push_back(std::move(test));
    }
    j["plugins"].push_back(std::move(plugin));
  }
  return j.dump(2) + "\n";
}

bool hasControl(const std::string &text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      return true;
    }
  }
  return false;
}

} // namespace

std::string shellQuote(const std::string &text) {
  const bool plain =
      !text.empty() && text[0] != '-' &&
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                             "_./:=@%+,-") == std::string::npos;
  if (plain) {
    return text;
  }
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

int runChild(const std::string &plugin, const std::string &test, uint64_t seed, int level,
             const std::string &resultFile) {
#if defined(_WIN32)
  // A crash ends this process with the exception's code, at once: no dialog,
  // no debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(endOnException);
#else
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore); // a crash is expected here; no core file
#endif
  // The channel sits where the plug-in does not write by accident (its
  // stray writes to low descriptors, its standard output) and no program
  // it starts inherits it.
  std::FILE *channel = openPrivateFile(resultFile);
  if (channel == nullptr) {
    return 1;
  }
  TestContext context(plugin, seed, test, level, channel);
  if (test == kProbe) {
    std::string error;
    auto library = host::PluginLibrary::load(plugin, error);
    if (!library) {
      context.fail(error);
    }
  } else {
    const TestInfo *info = nullptr;
    for (const auto &t : allTests()) {
      if (test == t.name) {
        info = &t;
      }
    }
    if (info == nullptr) {
      context.fail("no test named " + test);
    } else {
      try {
        info->run(context);
      } catch (const StopTest &) {
      } catch (const std::exception &e) {
        context.fail(std::string("the test ended with an exception: ") + e.what());
      }
    }
  }
  context.finish();
  std::fclose(channel);
  return 0;
}

namespace {

int usageError(const std::string &message) {
  printError(message + " (see plughost validate --help)");
  return 2;
}

// The tests --only and --skip choose, in the table's order; 0, or 2 with the
// mistake printed.
int chooseTests(const Options &options, std::vector<const TestInfo *> &chosen) {
  NameFilter filter;
  std::string error;
  if (!filter.set(options.only, options.skip, error)) {
    return usageError(error);
  }
  for (const auto &t : allTests()) {
    if (filter.chooses(t.name)) {
      chosen.push_back(&t);
    }
  }
  return chosen.empty() ? usageError("no test's name matches --only and --skip (see --list)") : 0;
}

// --seed, or a random one short enough to type again.
uint64_t chooseSeed(const Options &options) {
  if (options.hasSeed) {
    return options.seed;
  }
  std::random_device device;
  uint64_t seed = (static_cast<uint64_t>(device()) << 16) ^ device();
  return seed & ((uint64_t(1) << 48) - 1);
}

// Asks a child whether the library found loads at all.
void probe(const Options &options, uint64_t seed, TemporaryFolder &folder, PluginReport &report) {
  if (report.path.empty()) {
    report.error = "cannot load plug-in '" + report.given + "': no such file";
    return;
  }
  const TestInfo probeTest{kProbe, 0, "", nullptr};
  Options probeOptions = options;
  probeOptions.inProcess = false;
  TestResult r = runOne(probeOptions, report.path, probeTest, seed, folder);
  if (r.status == Status::Pass) {
    report.loaded = true;
  } else {
    report.error = "cannot load plug-in '" + report.given +
                   "': " + (r.details.empty() ? std::string(statusName(r.status)) : r.details[0]);
  }
}

// After one test of a plug-in has hung, the next ones most likely hang the
// same way: they may take ten times the longest test that finished (at
// least 5 s), not the whole --timeout again. One stopped at that shorter
// limit is skipped, not failed (the hang already fails the run), with how to
// give it the whole timeout: a slow test is never made a failure by
// another's hang.
class HangWatch {
public:
  explicit HangWatch(double timeout) : timeout_(timeout) {}
  double limit() const {
    return hung_ ? std::min(timeout_, std::max(5.0, 10.0 * longestFinished_)) : timeout_;
  }
  void observe(TestResult &r, double limit) {
    if (r.status == Status::TimedOut && hung_ && limit < timeout_) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "stopped after %.0f s, a shorter limit since an earlier test hung; run it "
                    "alone for the whole --timeout: --only '^%s$'",
                    limit, r.name.c_str());
      r.details.assign(1, text);
      r.status = Status::Skip;
    } else if (r.status == Status::TimedOut) {
      hung_ = true;
    } else {
      longestFinished_ = std::max(longestFinished_, r.seconds);
    }
  }

private:
  double timeout_;
  bool hung_ = false;
  double longestFinished_ = 0.0;
};

bool isBad(const TestResult &r) {
  return r.status == Status::Fail || r.status == Status::Crashed || r.status == Status::TimedOut;
}

// A test's lines of the text report (quiet: failures and warnings only,
// with their reasons).
void printResult(const Options &options, const TestResult &r, std::FILE *textOut) {
  const bool bad = isBad(r);
  if (options.quiet && !bad && r.status != Status::Warn) {
    return;
  }
  std::fprintf(textOut, "  %-9s %-15s %8s\n", statusName(r.status), r.name.c_str(),
               seconds(r.seconds).c_str());
  for (const auto &d : r.details) {
    std::fprintf(textOut, "            %s\n", printable(d).c_str());
  }
  if (!options.quiet) {
    for (const auto &i : r.infos) {
      std::fprintf(textOut, "            (%s)\n", printable(i).c_str());
    }
  }
  if (bad) {
    std::fprintf(textOut, "            repeat: %s%s\n", printable(r.repro).c_str(),
                 hasControl(r.repro) ? " (the path holds control characters, shown here "
                                       "as escapes; the JSON report holds it as it is)"
                                     : "");
  }
  std::fflush(textOut);
}

// Runs the chosen tests up to the level on one loaded plug-in, each in a
// child, into its report and the text report.
void runTests(const Options &options, const std::vector<const TestInfo *> &chosen, uint64_t seed,
              TemporaryFolder &folder, PluginReport &report, std::FILE *textOut) {
  const std::string tool = currentProgramPath();
  int above = 0;
  HangWatch hangs(options.timeout);
  for (const TestInfo *test : chosen) {
    if (test->level > options.level) {
      ++above;
      continue;
    }
    Options testOptions = options;
    testOptions.timeout = hangs.limit();
    TestResult r = runOne(testOptions, report.path, *test, seed, folder);
    hangs.observe(r, testOptions.timeout);
    if (r.status == Status::Warn && options.warningsAsErrors) {
      r.status = Status::Fail;
    }
    if (isBad(r)) {
      r.repro = shellQuote(tool) + " validate " + shellQuote(report.path) + " --only " +
                shellQuote("^" + r.name + "$") + " --seed " + std::to_string(seed) + " --level " +
                std::to_string(options.level) +
                (options.warningsAsErrors ? " --warnings-as-errors" : "");
      ++report.failed;
    } else if (r.status == Status::Skip) {
      ++report.skipped;
    } else {
      ++report.passed;
      report.warnings += r.status == Status::Warn ? 1 : 0;
    }
    printResult(options, r, textOut);
    report.tests.push_back(std::move(r));
  }
  if (above > 0 && !options.quiet) {
    std::fprintf(textOut, "  (%d tests above level %d not run)\n", above, options.level);
  }
}

// The JSON report on standard output or into its file (as every output: a
// temporary created exclusively, renamed when complete; a device or FIFO
// written in place). False when the file could not be written.
bool writeJsonReport(const Options &options, uint64_t seed,
                     const std::vector<PluginReport> &reports, int status, std::FILE *out) {
  const std::string text = formatJson(options, seed, reports, status);
  if (options.json == "-") {
    std::fputs(text.c_str(), out);
    return true;
  }
  OutputFiles files;
  std::string error;
  const int index = files.open(options.json, false, error);
  if (index < 0 || !writeOutput(files, index, options.json, text.data(), text.size(), error) ||
      !files.commit(error)) {
    printError("cannot write the JSON report: " + error);
    return false;
  }
  return true;
}

} // namespace

int run(const Options &options, std::FILE *out) {
  std::vector<const TestInfo *> chosen;
  if (const int status = chooseTests(options, chosen); status != 0) {
    return status;
  }
  if (options.list) {
    for (const TestInfo *t : chosen) {
      std::fprintf(out, "%-15s level %-2d %s\n", t->name, t->level, t->summary);
    }
    return 0;
  }
  // With the JSON report on standard output, the text report goes to
  // standard error, so that standard output holds JSON only.
  std::FILE *const textOut = options.json == "-" ? stderr : out;
  if (options.plugins.empty()) {
    return usageError("validate needs at least one PLUGIN (or --list)");
  }
  if (!(options.timeout > 0.0)) {
    return usageError("--timeout must be a positive number of seconds");
  }
  const uint64_t seed = chooseSeed(options);
  TemporaryFolder folder;
  std::string error;
  if (!folder.create(error)) {
    printError(error);
    return 1;
  }
  std::vector<PluginReport> reports;
  int status = 0;
  PluginReport total;
  for (const std::string &given : options.plugins) {
    PluginReport report;
    report.given = given;
    report.path = findPluginLibrary(given);
    std::fprintf(textOut, "plughost validate %s (level %d, seed %" PRIu64 ")\n",
                 printable(report.path.empty() ? given : report.path).c_str(), options.level, seed);
    std::fflush(textOut);
    probe(options, seed, folder, report);
    if (!report.loaded) {
      std::fprintf(textOut, "  %s\n", printable(report.error).c_str());
      status = 2;
      reports.push_back(report);
      continue;
    }
    runTests(options, chosen, seed, folder, report, textOut);
    std::fprintf(
        textOut, "%s\n",
        summaryLine(report.passed, report.failed, report.warnings, report.skipped).c_str());
    if (report.failed > 0 && status == 0) {
      status = 1;
    }
    total.passed += report.passed;
    total.failed += report.failed;
    total.warnings += report.warnings;
    total.skipped += report.skipped;
    reports.push_back(std::move(report));
  }
  if (options.plugins.size() > 1) {
    std::fprintf(textOut, "all %zu plug-ins: %s\n", options.plugins.size(),
                 summaryLine(total.passed, total.failed, total.warnings, total.skipped).c_str());
  }
  if (!options.json.empty() && !writeJsonReport(options, seed, reports, status, out)) {
    return status == 0 ? 1 : status;
  }
  std::fflush(out);
  return status;
}

} // namespace plughost::validate
