/*
 * Gives each test a repeatable random stream and a context that writes its steps and findings as
 * "kind text" lines to a channel file. Findings are counted into the status that finish writes.
 * Subject loads the library when built and opens instances, stopping or skipping the test through
 * the context when it cannot.
 */
#include "validate/ValidateTest.h"

#include "files/FileNames.h"

namespace plughost {

const char *statusName(TestStatus status) {
  switch (status) {
  case TestStatus::Pass:
    return "pass";
  case TestStatus::Fail:
    return "fail";
  case TestStatus::Warn:
    return "warn";
  case TestStatus::Skip:
    return "skip";
  case TestStatus::Crashed:
    return "crashed";
  case TestStatus::TimedOut:
    return "timed out";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

} // namespace plughost

namespace plughost::validate {

namespace {

uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

} // namespace

Random::Random(uint64_t seed, const std::string &testName) {
  uint64_t hash = 0xCBF29CE484222325ULL; // FNV-1a of the name
  for (unsigned char c : testName) {
    hash = (hash ^ c) * 0x100000001B3ULL;
  }
  // Seed and name both feed the start state, so two tests under one seed draw different streams.
  state_ = mix(seed) ^ hash;
}

uint64_t Random::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  return mix(state_);
}

// next() >> 11 keeps 53 bits, which the factor scales into [0, 1).
double Random::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

int32_t Random::below(int32_t n) {
  return n <= 0 ? 0 : static_cast<int32_t>(next() % static_cast<uint64_t>(n));
}

float Random::between(float low, float high) {
  const float x = low + static_cast<float>(uniform()) * (high - low);
  // Rounding can carry x up to high; low is then returned to keep the range half-open.
  return x < high ? x : low;
}

TestContext::TestContext(std::string plugin, uint64_t seed, const std::string &testName, int level,
                         std::FILE *channel)
    : random(seed, testName), plugin_(std::move(plugin)), level_(level), channel_(channel) {}

void TestContext::write(const char *kind, const std::string &text) {
  if (channel_ == nullptr) {
    return;
  }
  // Flushing every line puts it in the file before anything risky runs, so a crash or hang still
  // leaves the last step readable.
  std::fprintf(channel_, "%s %s\n", kind, printable(text).c_str());
  std::fflush(channel_);
}

void TestContext::step(const std::string &text) { write("step", text); }

void TestContext::fail(const std::string &text) {
  ++failures_;
  // Failures and warnings share one budget of 12 written lines; later ones still count toward
  // result, and a failure landing thirteenth writes the note.
  if (++lines_ <= 12) {
    write("fail", text);
  } else if (lines_ == 13) {
    write("fail", "(further findings left out)");
  }
}

void TestContext::warn(const std::string &text) {
  ++warnings_;
  if (++lines_ <= 12) {
    write("warn", text);
  }
}

void TestContext::info(const std::string &text) { write("info", text); }

void TestContext::skip(const std::string &why) {
  skipped_ = true;
  write("skip", why);
  throw StopTest{};
}

void TestContext::stop(const std::string &failure) {
  fail(failure);
  throw StopTest{};
}

Status TestContext::result() const {
  if (failures_ > 0) {
    return Status::Fail;
  }
  if (skipped_) {
    return Status::Skip;
  }
  return warnings_ > 0 ? Status::Warn : Status::Pass;
}

void TestContext::finish() { write("status", statusName(result())); }

Subject::Subject(TestContext &context) : context_(context) {
  context.step("loading the library");
  std::string error;
  library_ = host::PluginLibrary::load(context.plugin(), error);
  if (!library_) {
    context.stop(error);
  }
}

std::unique_ptr<host::PluginInstance> Subject::open(bool mayFail, host::HostAnswers answers,
                                                    std::size_t recordCapacity) {
  // Steps are written before each call, so a crash inside main or the open request names that
  // call.
  context_.step("calling main");
  std::string error;
  auto instance =
      host::PluginInstance::open(library_->mainFunction(), error, answers, recordCapacity);
  if (!instance) {
    if (mayFail) {
      return nullptr;
    }
    // skip throws, so the dereference below runs only with an instance.
    context_.skip("no instance to test: " + error + " (the record test reports it)");
  }
  if (instance->record()->dispatchEntry == nullptr) {
    (void)instance.release(); // nothing can close it
    context_.stop("the record has no dispatcher entry");
  }
  context_.step("sending the open request");
  instance->dispatch(fw::kReqOpen);
  return instance;
}

} // namespace plughost::validate
