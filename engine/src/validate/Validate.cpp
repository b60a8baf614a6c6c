#include "validate/Validate.h"

#include "files/OutputFiles.h"
#include "plugin/LoadedPlugin.h"
#include "process/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace plughost {

const char *const kValidationChildCommand = "validate-child";

} // namespace plughost

namespace plughost::validate {

namespace {

constexpr const char *kProbe = "(probe)";

#if defined(_WIN32)
LONG WINAPI endOnException(EXCEPTION_POINTERS *e) {
  TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

void readChannel(const std::string &file, TestOutcome &result, bool &finished) {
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
      result.measurements.push_back(text);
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

// What the child's end says of a test that did not finish by itself.
void describeEnd(const ChildOutcome &outcome, bool finished, double timeout, TestOutcome &result) {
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
    std::snprintf(text, sizeof text, "killed after %.0f s", timeout);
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
}

// One test on one plug-in, in a child process or, when asked, in this one.
TestOutcome runOne(const ValidateOptions &options, const std::string &path, const TestInfo &test,
                   uint64_t seed, TemporaryFolder &folder) {
  TestOutcome result;
  result.name = test.name;
  result.level = test.level;
  const std::string channel = folder.file("result.txt");
  const std::string output = folder.file("output.txt");
  std::remove(channel.c_str());
  bool finished = false;
  if (options.inProcess) {
    const auto start = std::chrono::steady_clock::now();
    runValidationChild(path, test.name, seed, options.level, channel);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    readChannel(channel, result, finished);
    return result;
  }
  const std::vector<std::string> args{kValidationChildCommand,
                                      "--plugin=" + path,
                                      "--test=" + std::string(test.name),
                                      "--seed=" + std::to_string(seed),
                                      "--level=" + std::to_string(options.level),
                                      "--result=" + channel};
  const ChildOutcome outcome = runWithTimeout(currentProgramPath(), args, options.timeout, output);
  result.seconds = outcome.seconds;
  readChannel(channel, result, finished);
  std::remove(output.c_str());
  describeEnd(outcome, finished, options.timeout, result);
  return result;
}

// `text` as one word for a POSIX shell: single-quoted unless it holds only
// characters no shell treats specially ('\'' stands for a quote).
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

// Asks a child whether the library found loads at all.
void probe(const ValidateOptions &options, TemporaryFolder &folder, ValidateReport &report) {
  if (report.path.empty()) {
    if (report.error.empty()) {
      report.error = "cannot load plug-in '" + report.plugin + "': no such file";
    }
    return;
  }
  const TestInfo probeTest{kProbe, 0, "", nullptr};
  ValidateOptions probeOptions = options;
  probeOptions.inProcess = false;
  const TestOutcome r = runOne(probeOptions, report.path, probeTest, report.seed, folder);
  if (r.status == Status::Pass) {
    report.loaded = true;
  } else {
    report.error = "cannot load plug-in '" + report.plugin +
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
  void observe(TestOutcome &r, double limit) {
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

bool isBad(const TestOutcome &r) {
  return r.status == Status::Fail || r.status == Status::Crashed || r.status == Status::TimedOut;
}

// Counts a finished test into the report; a failure gets the command that
// repeats it.
void count(const ValidateOptions &options, const std::string &tool, TestOutcome &r,
           ValidateReport &report) {
  if (r.status == Status::Warn && options.warningsAsErrors) {
    r.status = Status::Fail;
  }
  if (isBad(r)) {
    r.repeat = shellQuote(tool) + " validate " + shellQuote(report.path) + " --only " +
               shellQuote("^" + r.name + "$") + " --seed " + std::to_string(report.seed) +
               " --level " + std::to_string(options.level) +
               (options.warningsAsErrors ? " --warnings-as-errors" : "");
    ++report.failed;
  } else if (r.status == Status::Skip) {
    ++report.skipped;
  } else {
    ++report.passed;
    report.warnings += r.status == Status::Warn ? 1 : 0;
  }
}

} // namespace

uint64_t chooseSeed(const ValidateOptions &options) {
  if (options.seed) {
    return *options.seed;
  }
  std::random_device device;
  uint64_t seed = (static_cast<uint64_t>(device()) << 16) ^ device();
  return seed & ((uint64_t(1) << 48) - 1);
}

void validateInto(const ValidateOptions &options, const std::vector<const TestInfo *> &chosen,
                  TemporaryFolder &folder, ValidateReport &report,
                  const ValidateListener &listener) {
  probe(options, folder, report);
  if (!report.loaded) {
    return;
  }
  const std::string tool = currentProgramPath();
  HangWatch hangs(options.timeout);
  for (const TestInfo *test : chosen) {
    if (test->level > options.level) {
      ++report.aboveLevel;
      continue;
    }
    ValidateOptions testOptions = options;
    testOptions.timeout = hangs.limit();
    TestOutcome r = runOne(testOptions, report.path, *test, report.seed, folder);
    hangs.observe(r, testOptions.timeout);
    count(options, tool, r, report);
    report.tests.push_back(std::move(r));
    if (listener.tested) {
      listener.tested(report, report.tests.back());
    }
  }
}

} // namespace plughost::validate

namespace plughost {

int runValidationChild(const std::string &plugin, const std::string &test, uint64_t seed, int level,
                       const std::string &resultFile) {
  using namespace validate;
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

} // namespace plughost
