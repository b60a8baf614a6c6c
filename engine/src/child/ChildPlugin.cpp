// A plug-in served by a plughost in a child process: every call of the
// Plugin API becomes a request on the child's standard input and an answer
// read from its standard output, with a time limit. What the child sends is
// checked as the protocol says (Protocol.h) and against what it said when
// the plug-in opened; a child that dies, hangs or breaks the protocol is
// ended, and the call throws PluginCrashed.
#include "api/PluginImpl.h"
#include "child/Protocol.h"
#include "child/SharedChannel.h"
#include "files/FileNames.h"
#include "files/OutputFiles.h"
#include "plughost/ChildHost.h"
#include "process/Process.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <tuple>
#include <type_traits>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace plughost {

#if defined(_WIN32)

std::unique_ptr<Plugin::Impl> openChildPlugin(const std::string &, double, int,
                                              const IsolationOptions &) {
  throw Error("a plug-in in a child process of this program is hosted on Linux only; on Windows "
              "use plughost render --isolated");
}

#else

namespace {

using child::Kind;
using child::ProtocolError;
using child::Reader;
using Clock = std::chrono::steady_clock;

// How long a side asks again for a message before it sleeps until one comes.
constexpr auto kSpin = std::chrono::microseconds(100);
// A moment's pause in a loop that waits for the other process.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The most read from the child at once.
constexpr std::size_t kInbox = std::size_t{1} << 18;

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

using child::Identity;

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end
// the host: held back in this thread while we write, and taken back if it
// came. Where the host ignores SIGPIPE (Python does) nothing is needed,
// which saves three system calls a block.
class NoBrokenPipeSignal {
public:
  NoBrokenPipeSignal() {
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    held_ = now.sa_handler != SIG_IGN;
    if (!held_) {
      return;
    }
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pendingBefore_);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NoBrokenPipeSignal() {
    if (!held_) {
      return;
    }
    if (!sigismember(&pendingBefore_, SIGPIPE)) {
      sigset_t pipe, pending;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE)) {
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoBrokenPipeSignal(const NoBrokenPipeSignal &) = delete;
  NoBrokenPipeSignal &operator=(const NoBrokenPipeSignal &) = delete;

private:
  bool held_ = false;
  sigset_t old_{}, pendingBefore_{};
};

// Why a transfer stopped.
enum class Stop { None, Closed, TimedOut };

// Waits until `fd` is ready for `events` or the deadline passes.
Stop waitFor(int fd, short events, Clock::time_point deadline, bool limited) {
  for (;;) {
    int wait = -1;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return Stop::TimedOut;
      }
      wait = static_cast<int>(std::min<long long>(left, 1000000));
    }
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, wait);
    if (ready > 0) {
      return Stop::None;
    }
    if (ready < 0 && errno != EINTR) {
      return Stop::Closed;
    }
  }
}

class ChildPlugin final : public Plugin::Impl {
public:
  ChildPlugin(std::string path, double sampleRate, int blockSize, IsolationOptions options)
      : path_(std::move(path)), sampleRate_(sampleRate), blockSize_(blockSize),
        options_(std::move(options)) {}
  ~ChildPlugin() override { stop(); }

  void start(bool restoring);

  const std::string &path() const override { return path_; }
  std::string name() override { return identity().name; }
  std::string vendor() override { return identity().vendor; }
  std::string product() override { return identity().product; }
  std::string uniqueId() override { return identity().uniqueId; }
  int version() override { return identity().version; }
  int inputs() override { return identity().inputs; }
  int outputs() override { return identity().outputs; }
  bool isInstrument() override { return identity().instrument; }
  bool acceptsMidi() override { return identity().acceptsMidi; }
  int latency() override {
    if (latencyKnown_) {
      return latency_;
    }
    return ask(Kind::Latency, "reading its latency", [](Reader &in) { return in.i32(); });
  }
  int tailFrames() override {
    return ask(Kind::Tail, "reading its tail", [](Reader &in) { return in.i32(); });
  }
  double sampleRate() const override { return sampleRate_; }
  int blockSize() const override { return blockSize_; }
  int parameterCount() override { return identity().parameterCount; }
  ParameterInfo parameter(int index) override;
  int findParameter(const std::string &nameOrIndex) override;
  void setRaw(int index, float raw) override;
  float raw(int index) override;
  std::string display(int index) override;
  void setDisplay(int index, const std::string &text) override;
  int programCount() override { return identity().programCount; }
  std::string programName(int index) override;
  int program() override;
  void setProgram(int index) override;
  void loadPreset(const std::string &path, bool force) override;
  void savePreset(const std::string &path, bool bank) override;
  void process(const float *const *inputs, float *const *outputs, int frames,
               const std::vector<MidiEvent> &midiIn, std::vector<MidiEvent> *midiOut,
               const std::vector<ParameterChange> &changes) override;
  void reset() override { tell(Kind::Reset, "being reset"); }
  void rewind() override { tell(Kind::Rewind, "being rewound"); }
  void setTransport(double tempo, double startBeat) override;
  double tempo() override { return tempo_; }
  double startBeat() override { return startBeat_; }
  bool isolated() const override { return true; }
  void reopen() override;

private:
  const Identity &identity() {
    alive();
    return identity_;
  }
  void alive() const {
    if (!crashed_.empty()) {
      throw PluginCrashed(crashed_ + " (reopen the plug-in to go on)");
    }
  }
  // Sends what writer_ holds as a request and answers the reader of its
  // answer; a Failed answer throws Error with the child's line.
  Reader call(Kind kind, const char *doing, double timeout = -1.0);
  // A request whose answer `read` reads, whole; an answer that breaks the
  // protocol ends the child (PluginCrashed).
  template <class Read>
  std::invoke_result_t<Read, Reader &> ask(Kind kind, const char *doing, Read read) {
    Reader reader = call(kind, doing);
    try {
      auto value = read(reader);
      reader.finish();
      return value;
    } catch (const ProtocolError &error) {
      fail(doing, error.what(), Stop::None);
    }
  }
  // A request answered with nothing.
  void tell(Kind kind, const char *doing) {
    ask(kind, doing, [](Reader &) { return 0; });
  }
  void send(const std::vector<uint8_t> &message, const char *doing, Clock::time_point deadline,
            bool limited);
  void receive(uint8_t *bytes, std::size_t size, const char *doing, Clock::time_point deadline,
               bool limited);
  // Through shared memory: a request posted, and the answer copied into answer_.
  void post(const std::vector<uint8_t> &message, const char *doing);
  void awaitAnswer(const char *doing, Clock::time_point deadline, bool limited);
  [[noreturn]] void fail(const char *doing, const std::string &why, Stop stop);
  void stop();
  void refreshState(const char *doing);
  // Keeps a parameter's value for reopen(). The index is checked here, not
  // taken as checked because the child accepted it.
  void remember(int index, float raw) {
    if (index >= 0 && static_cast<std::size_t>(index) < lastRaw_.size()) {
      lastRaw_[static_cast<std::size_t>(index)] = raw;
    }
  }
  std::string lastError() const;

  std::string path_;
  double sampleRate_;
  int blockSize_;
  IsolationOptions options_;
  ChildHost host_; // what serves it (no wine: a path reaches it as it is)
  std::string described_;
  std::unique_ptr<TemporaryFolder> logs_;
  std::string errorLog_;
  PipedChild child_;
  std::string crashed_; // why the child ended; empty while it serves
  Identity identity_;
  child::Writer writer_;
  std::vector<uint8_t> answer_;
  child::SharedRegion *shared_ = nullptr; // mapped when the child shares memory with us
  uint32_t answered_ = 0;                 // answers taken from its mailbox
  std::vector<uint8_t> inbox_;            // read from the child: taken from inboxAt_ to inboxEnd_
  std::size_t inboxAt_ = 0, inboxEnd_ = 0;
  std::vector<float> block_; // a processed block as it came
  std::vector<MidiEvent> sent_;
  // The latency the last block's answer carried, good until the next request.
  int latency_ = 0;
  bool latencyKnown_ = false;
  // What a reopened child is given again.
  std::vector<float> lastRaw_;
  int lastProgram_ = 0;
  double tempo_ = 120.0, startBeat_ = 0.0;
};

void ChildPlugin::send(const std::vector<uint8_t> &message, const char *doing,
                       Clock::time_point deadline, bool limited) {
  NoBrokenPipeSignal quiet;
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = write(child_.toChild, message.data() + sent, message.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // The pipe is full: the child has not read what came before yet.
      if (const Stop stop = waitFor(child_.toChild, POLLOUT, deadline, limited);
          stop != Stop::None) {
        fail(doing, "", stop);
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return; // it stopped reading: what it sent instead, or its end, tells why
    }
  }
}

void ChildPlugin::receive(uint8_t *bytes, std::size_t size, const char *doing,
                          Clock::time_point deadline, bool limited) {
  std::size_t got = 0;
  while (got < size) {
    if (inboxAt_ < inboxEnd_) {
      const std::size_t n = std::min(size - got, inboxEnd_ - inboxAt_);
      std::copy_n(inbox_.data() + inboxAt_, n, bytes + got);
      inboxAt_ += n;
      got += n;
      continue;
    }
    // Whatever the child has sent, up to a whole block's answer, in one read.
    inbox_.resize(kInbox);
    inboxAt_ = inboxEnd_ = 0;
    const auto until = Clock::now() + kSpin;
    bool slept = false;
    for (;;) {
      const ssize_t n = read(child_.fromChild, inbox_.data(), inbox_.size());
      if (n > 0) {
        inboxEnd_ = static_cast<std::size_t>(n);
        break;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fail(doing, got > 0 ? "in the middle of a message" : "", Stop::Closed);
      }
      // An answer is usually a few microseconds away: asked for again for a
      // moment before this thread sleeps, which costs both processes a wake-up.
      if (!slept && Clock::now() < until) {
        sched_yield(); // the child may be waiting for this very processor
      } else {
        slept = true;
        if (const Stop stop = waitFor(child_.fromChild, POLLIN, deadline, limited);
            stop != Stop::None) {
          fail(doing, "", stop);
        }
      }
    }
  }
}

void ChildPlugin::post(const std::vector<uint8_t> &message, const char *doing) {
  child::Mailbox &box = shared_->toChild;
  if (message.size() > child::kMailboxBytes) {
    throw Error(std::string("a request too large for the child host while ") + doing);
  }
  std::copy(message.begin(), message.end(), box.bytes);
  box.length.store(static_cast<uint32_t>(message.size()), std::memory_order_relaxed);
  box.sequence.fetch_add(1, std::memory_order_seq_cst);
  if (box.sleeping.load(std::memory_order_seq_cst) != 0) {
    // The doorbell; a child that is gone is found out by the wait that follows.
    NoBrokenPipeSignal quiet;
    const uint8_t bell = 0;
    ssize_t rung = write(child_.toChild, &bell, 1);
    static_cast<void>(rung);
  }
}

void ChildPlugin::awaitAnswer(const char *doing, Clock::time_point deadline, bool limited) {
  child::Mailbox &box = shared_->toParent;
  const auto until = Clock::now() + kSpin;
  for (unsigned turn = 0;; ++turn) {
    if (box.sequence.load(std::memory_order_acquire) != answered_) {
      break;
    }
    if ((turn & 63) != 0 || Clock::now() < until) {
      relax();
      continue;
    }
    // Asleep until the doorbell rings, the child's end closes or time is up.
    box.sleeping.store(1, std::memory_order_seq_cst);
    if (box.sequence.load(std::memory_order_seq_cst) == answered_) {
      // A nap at most, then the mailbox looked at again: what a child posts
      // without ringing is seen within it.
      const auto nap = Clock::now() + std::chrono::milliseconds(10);
      const bool napping = !limited || nap < deadline;
      const Stop stop = waitFor(child_.fromChild, POLLIN, napping ? nap : deadline, true);
      uint8_t bells[64];
      const ssize_t n = stop == Stop::None ? read(child_.fromChild, bells, sizeof bells) : -1;
      box.sleeping.store(0, std::memory_order_seq_cst);
      if (stop == Stop::TimedOut && napping) {
        continue;
      }
      if (stop != Stop::None) {
        fail(doing, "", stop);
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        fail(doing, "", Stop::Closed);
      }
    } else {
      box.sleeping.store(0, std::memory_order_seq_cst);
    }
  }
  const uint32_t posted = box.sequence.load(std::memory_order_acquire);
  const uint32_t length = box.length.load(std::memory_order_acquire);
  try {
    if (posted != answered_ + 1) {
      throw ProtocolError("answers to requests never sent");
    }
    if (length < 12 || length > child::kMailboxBytes) {
      throw ProtocolError("a message of " + std::to_string(length) + " bytes in shared memory");
    }
  } catch (const ProtocolError &error) {
    fail(doing, error.what(), Stop::None);
  }
  answered_ = posted;
  answer_.assign(box.bytes, box.bytes + length);
}

Reader ChildPlugin::call(Kind kind, const char *doing, double timeout) {
  latencyKnown_ = false; // any request may change it
  const std::vector<uint8_t> &message = writer_.message(kind);
  if (!crashed_.empty()) {
    writer_.clear(); // nothing of a refused request is left for the next one
    alive();
  }
  if (timeout < 0.0) {
    timeout = options_.timeoutSeconds;
  }
  const bool limited = timeout > 0.0;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limited ? timeout : 0.0));
  uint8_t head[12];
  if (shared_ != nullptr) {
    post(message, doing);
    writer_.clear();
    // The whole answer copied out of the mailbox before any of it is read.
    awaitAnswer(doing, deadline, limited);
    std::copy_n(answer_.data(), sizeof head, head);
  } else {
    send(message, doing, deadline, limited);
    writer_.clear();
    receive(head, sizeof head, doing, deadline, limited);
  }
  child::Header header;
  try {
    header = child::readHeader(head);
    if (shared_ != nullptr && header.length != answer_.size() - sizeof head) {
      throw ProtocolError("a message whose header and length disagree");
    }
    if (header.kind != Kind::Done && header.kind != Kind::Failed) {
      throw ProtocolError("an answer of kind " +
                          std::to_string(static_cast<uint32_t>(header.kind)) +
                          " (a request's kind, or none the protocol has)");
    }
  } catch (const ProtocolError &error) {
    fail(doing, error.what(), Stop::None);
  }
  // Through shared memory answer_ holds the header too.
  const std::size_t from = shared_ != nullptr ? sizeof head : 0;
  if (shared_ == nullptr) {
    answer_.resize(header.length);
    receive(answer_.data(), answer_.size(), doing, deadline, limited);
  }
  Reader reader(answer_.data() + from, answer_.size() - from);
  if (header.kind == Kind::Failed) {
    std::string line;
    try {
      line = reader.text();
      reader.finish();
    } catch (const ProtocolError &error) {
      fail(doing, error.what(), Stop::None);
    }
    throw Error(line.empty() ? std::string("the child host failed ") + doing : line);
  }
  return reader;
}

std::string ChildPlugin::lastError() const {
  // The child's last line on standard error (wine's or the plug-in's own words).
  std::ifstream in(errorLog_, std::ios::binary);
  if (!in) {
    return {};
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff from = std::max<std::streamoff>(0, size - 400);
  in.seekg(from);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) {
    tail.pop_back();
  }
  const std::size_t line = tail.find_last_of('\n');
  return trimmed(printable(line == std::string::npos ? tail : tail.substr(line + 1)));
}

void ChildPlugin::fail(const char *doing, const std::string &why, Stop stop) {
  // A child that broke the protocol or hangs is ended at once; one that
  // closed its end is given a moment to be reaped with its signal.
  writer_.clear();
  const ChildOutcome outcome = endPiped(child_, stop == Stop::Closed ? 2.0 : 0.0);
  std::string what = "the plug-in's child host (" + described_ + ") ";
  if (stop == Stop::TimedOut) {
    what += "did not answer within " + secondsText(options_.timeoutSeconds) + " s while " + doing +
            "; it was stopped";
  } else if (!why.empty() && stop == Stop::None) {
    what += "sent " + why + " while " + doing + "; it was stopped, nothing it sent is used";
  } else if (outcome.kind == ChildOutcome::Kind::Crashed) {
    what += "crashed with " + describeCrash(outcome.code) + " while " + doing;
  } else if (outcome.kind == ChildOutcome::Kind::Exited) {
    what += "ended with exit status " + std::to_string(outcome.code) + " while " + doing;
  } else {
    what += std::string("stopped answering while ") + doing;
  }
  if (!why.empty() && stop == Stop::Closed) {
    what += ", " + why;
  }
  const std::string said = lastError();
  if (!said.empty()) {
    what += " (it said: " + said + ")";
  }
  crashed_ = what;
  throw PluginCrashed(what);
}

void ChildPlugin::stop() {
  if (child_.id > 0) {
    endPiped(child_, 2.0);
  }
  if (shared_ != nullptr) {
    munmap(shared_, sizeof(child::SharedRegion));
    shared_ = nullptr;
  }
}

void ChildPlugin::start(bool restoring) {
  stop();
  writer_.clear();
  inboxAt_ = inboxEnd_ = 0;
  crashed_.clear();
  std::vector<std::string> command = options_.command;
  if (command.empty()) {
    const LibraryKind kind = libraryKind(path_);
    const bool own = kind == LibraryKind::Unknown || kind == nativeLibraryKind();
    ChildHost host;
    if (own && !options_.program.empty()) {
      host.program = options_.program;
      host.described = host.program;
    } else {
      host = findChildHost(own ? nativeLibraryKind() : kind, options_.program);
    }
    host_ = host;
    described_ = host.described;
    command = host.wine;
    command.push_back(host.program);
    command.push_back("serve");
    if (!host.wine.empty()) {
      prepareWine();
    }
  } else {
    host_ = ChildHost();
    described_ = command.front();
  }
  if (!logs_) {
    logs_ = std::make_unique<TemporaryFolder>();
    std::string error;
    if (!logs_->create(error)) {
      throw Error(error);
    }
    errorLog_ = logs_->file("stderr");
  }
  const std::string program = command.front();
  command.erase(command.begin());
  // A child of this system shares memory with us; one under wine, or a
  // command of the caller's, speaks on the pipes alone.
  int memory = -1;
  answered_ = 0;
  if (options_.command.empty() && host_.wine.empty()) {
    memory = memfd_create("plughost-child", MFD_CLOEXEC);
    void *region = MAP_FAILED;
    if (memory >= 0 && ftruncate(memory, sizeof(child::SharedRegion)) == 0) {
      region =
          mmap(nullptr, sizeof(child::SharedRegion), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    }
    if (region != MAP_FAILED) {
      shared_ = static_cast<child::SharedRegion *>(region);
      command.push_back("--shared");
    } else if (memory >= 0) {
      close(memory);
      memory = -1;
    }
  }
  child_ = startPiped(program, command, errorLog_, memory);
  if (memory >= 0) {
    close(memory); // the mapping and the child's descriptor keep it
  }
  if (child_.id <= 0) {
    throw Error("cannot start " + described_);
  }
  for (int fd : {child_.toChild, child_.fromChild}) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  writer_.u32(child::kVersion);
  writer_.text(childPath(host_, path_));
  writer_.f64(sampleRate_);
  writer_.i32(blockSize_);
  Reader reader = [&] {
    try {
      return call(Kind::Open, "opening the plug-in", options_.openTimeoutSeconds);
    } catch (const PluginCrashed &) {
      throw;
    } catch (const Error &) {
      stop(); // the child answered that the plug-in does not open
      crashed_ = "the plug-in did not open";
      throw;
    }
  }();
  try {
    const Identity id = child::readIdentity(reader);
    if (restoring && (id.parameterCount != identity_.parameterCount ||
                      id.inputs != identity_.inputs || id.outputs != identity_.outputs)) {
      throw ProtocolError("another plug-in than before");
    }
    identity_ = id;
  } catch (const ProtocolError &error) {
    fail("opening the plug-in", error.what(), Stop::None);
  }
  if (restoring) {
    if (identity_.programCount > 0) {
      writer_.i32(lastProgram_);
      tell(Kind::SetProgram, "restoring its program");
    }
    for (std::size_t i = 0; i < lastRaw_.size(); ++i) {
      writer_.i32(static_cast<int32_t>(i));
      writer_.f32(lastRaw_[i]);
      tell(Kind::SetRaw, "restoring its parameters");
    }
    writer_.f64(tempo_);
    writer_.f64(startBeat_);
    tell(Kind::SetTransport, "restoring its transport");
  } else {
    refreshState("opening the plug-in");
  }
}

void ChildPlugin::refreshState(const char *doing) {
  ask(Kind::AllRaw, doing, [&](Reader &values) {
    child::readValues(values, identity_.parameterCount, lastRaw_);
    return 0;
  });
  lastProgram_ = program();
}

void ChildPlugin::reopen() { start(true); }

ParameterInfo ChildPlugin::parameter(int index) {
  writer_.i32(index);
  return ask(Kind::Parameter, "reading a parameter",
             [&](Reader &in) { return child::readParameter(in, index); });
}

int ChildPlugin::findParameter(const std::string &nameOrIndex) {
  writer_.text(nameOrIndex);
  return ask(Kind::FindParameter, "finding a parameter", [&](Reader &in) {
    const int index = in.i32();
    if (index < 0 || index >= identity_.parameterCount) {
      throw ProtocolError("a parameter index out of range");
    }
    return index;
  });
}

void ChildPlugin::setRaw(int index, float raw) {
  writer_.i32(index);
  writer_.f32(raw);
  tell(Kind::SetRaw, "setting a parameter");
  remember(index, raw);
}

float ChildPlugin::raw(int index) {
  writer_.i32(index);
  return ask(Kind::Raw, "reading a parameter", [](Reader &in) { return in.f32(); });
}

std::string ChildPlugin::display(int index) {
  writer_.i32(index);
  return ask(Kind::Display, "reading a parameter's display", [](Reader &in) { return in.text(); });
}

void ChildPlugin::setDisplay(int index, const std::string &text) {
  writer_.i32(index);
  writer_.text(text);
  tell(Kind::SetDisplay, "setting a parameter");
  remember(index, raw(index));
}

std::string ChildPlugin::programName(int index) {
  writer_.i32(index);
  return ask(Kind::ProgramName, "reading a program's name", [](Reader &in) { return in.text(); });
}

int ChildPlugin::program() {
  return ask(Kind::Program, "reading its program", [](Reader &in) { return in.i32(); });
}

void ChildPlugin::setProgram(int index) {
  writer_.i32(index);
  tell(Kind::SetProgram, "selecting a program");
  refreshState("selecting a program");
}

void ChildPlugin::loadPreset(const std::string &path, bool force) {
  writer_.text(childPath(host_, path));
  writer_.u8(force ? 1 : 0);
  tell(Kind::LoadPreset, "loading a preset");
  refreshState("loading a preset");
}

void ChildPlugin::savePreset(const std::string &path, bool bank) {
  writer_.text(childPath(host_, path));
  tell(bank ? Kind::SaveBank : Kind::SavePreset, "saving a preset");
}

void ChildPlugin::process(const float *const *inputs, float *const *outputs, int frames,
                          const std::vector<MidiEvent> &midiIn, std::vector<MidiEvent> *midiOut,
                          const std::vector<ParameterChange> &changes) {
  const Identity &id = identity();
  if (frames < 0 || frames > blockSize_) {
    throw Error("a block of " + std::to_string(frames) + " frames: the plug-in was opened for " +
                "blocks of 0 to " + std::to_string(blockSize_) + " frames");
  }
  const int most = static_cast<int>(child::kMaxChannels);
  if (id.inputs > most || id.outputs > most) {
    throw Error(id.name + " declares " + std::to_string(id.inputs) + " inputs and " +
                std::to_string(id.outputs) + " outputs: the host gives 0 to " +
                std::to_string(most) + " each way");
  }
  for (auto [channels, count, what] :
       {std::tuple{inputs, id.inputs, "input"},
        std::tuple{static_cast<const float *const *>(outputs), id.outputs, "output"}}) {
    for (int c = 0; c < count; ++c) {
      if (channels == nullptr || channels[c] == nullptr) {
        throw Error(std::string("no buffer for ") + what + " " + std::to_string(c + 1) + " of " +
                    std::to_string(count));
      }
    }
  }
  writer_.i32(frames);
  writer_.u32(static_cast<uint32_t>(id.inputs));
  for (int c = 0; c < id.inputs; ++c) {
    writer_.floats(inputs[c], static_cast<std::size_t>(frames));
  }
  writer_.events(midiIn);
  writer_.u32(static_cast<uint32_t>(changes.size()));
  for (const ParameterChange &change : changes) {
    writer_.i32(change.frame);
    writer_.i32(change.index);
    writer_.f32(change.raw);
  }
  writer_.u8(midiOut != nullptr ? 1 : 0);
  Reader reader = call(Kind::Process, "processing a block");
  try {
    // Read whole before any output is written: a message refused halfway
    // leaves the caller's buffers as they were.
    int latency = 0;
    child::readBlock(reader, id.outputs, frames, midiOut != nullptr, block_, sent_, latency);
    const auto channels = static_cast<std::size_t>(id.outputs);
    for (std::size_t c = 0; c < channels; ++c) {
      std::copy_n(block_.data() + c * static_cast<std::size_t>(frames), frames, outputs[c]);
    }
    if (midiOut != nullptr) {
      midiOut->insert(midiOut->end(), sent_.begin(), sent_.end());
    }
    latency_ = latency;
    latencyKnown_ = true;
  } catch (const ProtocolError &error) {
    fail("processing a block", error.what(), Stop::None);
  }
  for (const ParameterChange &change : changes) {
    remember(change.index, change.raw);
  }
}

void ChildPlugin::setTransport(double tempo, double startBeat) {
  writer_.f64(tempo);
  writer_.f64(startBeat);
  tell(Kind::SetTransport, "setting the transport");
  tempo_ = tempo;
  startBeat_ = startBeat;
}

} // namespace

std::unique_ptr<Plugin::Impl> openChildPlugin(const std::string &path, double sampleRate,
                                              int blockSize, const IsolationOptions &options) {
  auto plugin = std::make_unique<ChildPlugin>(path, sampleRate, blockSize, options);
  plugin->start(false);
  return plugin;
}

#endif

} // namespace plughost
