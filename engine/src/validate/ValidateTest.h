// What one validation test sees: the plug-in's file, its own random stream,
// the level, and a channel for progress and findings. Each test runs in a
// process of its own (or in the tool's own process with --in-process).
#pragma once

#include "host/PluginHost.h"
#include "plughost/Validate.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace plughost::validate {

using Status = TestStatus; // named by plughost::statusName

// A random stream from the run's seed and the test's name (splitmix64), the
// same on every system, so that filtering never changes what a test sees.
class Random {
public:
  Random(uint64_t seed, const std::string &testName);
  uint64_t next();
  double uniform();                     // [0, 1)
  int32_t below(int32_t n);             // 0 .. n-1
  float between(float low, float high); // [low, high)

private:
  uint64_t state_;
};

// Stops a test early (skip, or a finding after which nothing more can run).
struct StopTest {};

class TestContext {
public:
  TestContext(std::string plugin, uint64_t seed, const std::string &testName, int level,
              std::FILE *channel);

  const std::string &plugin() const { return plugin_; }
  int level() const { return level_; }
  Random random;

  // The last step reached, kept in the channel before anything risky runs,
  // so that a crash or hang can name it.
  void step(const std::string &text);
  // A failure (the test goes on unless it cannot), a warning, a measurement.
  void fail(const std::string &text);
  void warn(const std::string &text);
  void info(const std::string &text);
  [[noreturn]] void skip(const std::string &why);
  [[noreturn]] void stop(const std::string &failure); // fail and end the test

  bool failed() const { return failures_ > 0; }
  Status result() const;
  void finish();               // writes the final status to the channel
  unsigned reportedChecks = 0; // processing checks already reported (Audio.h)

private:
  void write(const char *kind, const std::string &text);
  std::string plugin_;
  int level_;
  std::FILE *channel_;
  int failures_ = 0;
  int warnings_ = 0;
  bool skipped_ = false;
  int lines_ = 0;
};

// The plug-in as a test holds it: its library and the instances it opens.
class Subject {
public:
  explicit Subject(TestContext &context); // loads the library or stops the test
  // Calls main with our host, checks the record and sends the open request.
  // When main answers null the test is skipped (the record test reports it),
  // unless `mayFail`, when null comes back.
  std::unique_ptr<host::PluginInstance> open(bool mayFail = false, host::HostAnswers answers = {},
                                             std::size_t recordCapacity = 4096);
  host::PluginMain main() const { return library_->mainFunction(); }

private:
  TestContext &context_;
  std::unique_ptr<host::PluginLibrary> library_;
};

struct TestInfo {
  const char *name;
  int level;
  const char *summary;
  void (*run)(TestContext &context);
};

const std::vector<TestInfo> &allTests();

} // namespace plughost::validate
