// `plughost serve`: one plug-in hosted for a parent process, which sends
// requests on our standard input and reads the answers on our standard
// output (Protocol.h). What the plug-in prints goes to standard error, never
// on the channel. The parent is our own engine, but its messages are read
// with the same checks as any.
#include "api/PluginImpl.h"
#include "child/Protocol.h"
#include "child/SharedChannel.h"
#include "plughost/ChildHost.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plughost {

namespace {

// The C runtime's descriptor calls, as each system names them.
long readFd(int fd, void *bytes, unsigned size) {
#if defined(_WIN32)
  return _read(fd, bytes, size);
#else
  // A negative result is an error and zero is the end of input; Input::fill and
  // SharedRequests::take both rely on this.
  return static_cast<long>(::read(fd, bytes, size));
#endif
}
long writeFd(int fd, const void *bytes, unsigned size) {
#if defined(_WIN32)
  return _write(fd, bytes, size);
#else
  return static_cast<long>(::write(fd, bytes, size));
#endif
}
int dupFd(int fd) {
#if defined(_WIN32)
  return _dup(fd);
#else
  return ::dup(fd);
#endif
}
int dup2Fd(int fd, int to) {
#if defined(_WIN32)
  return _dup2(fd, to);
#else
  return ::dup2(fd, to);
#endif
}

using child::Kind;
using child::ProtocolError;
using child::Reader;
using child::Writer;

// The requests as they come: read in as large parts as the parent has
// written, so that a request costs one system call, not one per field.
class Input {
public:
  // A 256 KiB buffer; at_ and end_ mark the part not yet handed out.
  explicit Input(int fd) : fd_(fd), buffer_(std::size_t{1} << 18) {}
  // The next `size` bytes; false at the end of the input.
  bool take(uint8_t *bytes, std::size_t size) {
    // A request can span several reads, so bytes already buffered are copied first and fill() runs
    // only once they are used up.
    std::size_t got = 0;
    while (got < size) {
      if (at_ < end_) {
        const std::size_t n = std::min(size - got, end_ - at_);
        std::copy_n(buffer_.data() + at_, n, bytes + got);
        at_ += n;
        got += n;
      } else if (!fill()) {
        // This also happens partway through a request; serveChildHost treats the end before a
        // header as a normal exit and a short payload as an error.
        return false;
      }
    }
    return true;
  }

private:
  bool fill() {
    // Reset first, so a failed fill leaves nothing buffered.
    at_ = end_ = 0;
#if !defined(_WIN32)
    // The parent's next request usually comes within microseconds: asked
    // for again for a moment (the descriptor does not block) before we
    // sleep in poll.
    using Clock = std::chrono::steady_clock;
    auto until = Clock::now() + std::chrono::microseconds(100);
#endif
    for (;;) {
      const auto n = readFd(fd_, buffer_.data(), static_cast<unsigned>(buffer_.size()));
#if !defined(_WIN32)
      // On POSIX the input is non-blocking, so EAGAIN means nothing has arrived yet. The loop
      // yields for up to 100 microseconds, then waits in poll with no timeout, and after each
      // wakeup it starts a new 100-microsecond window.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (Clock::now() >= until) {
          pollfd p{fd_, POLLIN, 0};
          poll(&p, 1, -1);
          until = Clock::now() + std::chrono::microseconds(100);
        } else {
          sched_yield(); // the parent may be waiting for this very processor
        }
        continue;
      }
#endif
      // Zero means the parent closed its end; other errors also end the serving.
      if (n <= 0) {
        return false;
      }
      end_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  std::vector<uint8_t> buffer_;
  std::size_t at_ = 0, end_ = 0;
};

// Writes at most 1 MiB per call, since writeFd takes an unsigned size, and continues after partial
// writes; false on an error or a zero-byte write.
bool writeAll(int fd, const std::vector<uint8_t> &bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n =
        writeFd(fd, bytes.data() + sent,
                static_cast<unsigned>(std::min<std::size_t>(bytes.size() - sent, 1u << 20)));
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Holds the single plug-in and the block buffers, which are reused across Process requests, so a
// block allocates only when it is larger than any before it.
class Server {
public:
  // Answers one request in `out`: Done with its results, or Failed.
  Kind answer(Kind kind, Reader &in, Writer &out);

private:
  Plugin::Impl &plugin() {
    if (!plugin_) {
      // Any request before Open ends here; serveChildHost turns the Error into a Failed answer.
      throw Error("no plug-in is open in this child host");
    }
    return *plugin_;
  }
  void open(Reader &in, Writer &out);
  void process(Reader &in, Writer &out);

  std::unique_ptr<Plugin::Impl> plugin_;
  // in_ and out_ hold the channels one after another; inputs_ and outputs_ point to each channel's
  // start within them.
  std::vector<float> in_, out_;
  std::vector<const float *> inputs_;
  std::vector<float *> outputs_;
  std::vector<MidiEvent> midiIn_, midiOut_;
  std::vector<ParameterChange> changes_;
};

void Server::open(Reader &in, Writer &out) {
  // The version is read first, so an engine of another version gets a Failed line naming both
  // versions, before the rest of a payload whose layout may differ.
  const uint32_t version = in.u32();
  if (version != child::kVersion) {
    throw Error("this child host speaks protocol " + std::to_string(child::kVersion) +
                ", the engine that started it " + std::to_string(version) +
                ": use plughost builds of the same release");
  }
  const std::string path = in.text();
  const double sampleRate = in.f64();
  const int blockSize = in.i32();
  in.finish();
  // Checked after the whole payload is read; a second Open is refused and the first plug-in is
  // kept.
  if (plugin_) {
    throw Error("a plug-in is already open in this child host");
  }
  plugin_ = openLocalPlugin(path, sampleRate, blockSize);
  Plugin::Impl &p = *plugin_;
  child::Identity id;
  id.name = p.name();
  id.vendor = p.vendor();
  id.product = p.product();
  id.uniqueId = p.uniqueId();
  id.version = p.version();
  id.inputs = p.inputs();
  id.outputs = p.outputs();
  id.parameterCount = p.parameterCount();
  id.programCount = p.programCount();
  id.instrument = p.isInstrument();
  id.acceptsMidi = p.acceptsMidi();
  child::writeIdentity(out, id);
}

void Server::process(Reader &in, Writer &out) {
  Plugin::Impl &p = plugin();
  const int frames = in.i32();
  // From 0 up to the block size the plug-in was opened with.
  if (frames < 0 || frames > p.blockSize()) {
    throw ProtocolError("a block of " + std::to_string(frames) + " frames");
  }
  const int inputs = p.inputs(), outputs = p.outputs();
  // The plug-in's own counts are checked here because they size the buffers below.
  if (inputs < 0 || outputs < 0 || inputs > static_cast<int>(child::kMaxChannels) ||
      outputs > static_cast<int>(child::kMaxChannels)) {
    throw Error(p.name() + " declares " + std::to_string(inputs) + " inputs and " +
                std::to_string(outputs) + " outputs: the host gives 0 to " +
                std::to_string(child::kMaxChannels) + " each way");
  }
  // One item is one channel's samples: at 512 frames that is 2048 bytes, so 2 inputs need 4096
  // bytes left. max(frames, 1) keeps the item size above zero.
  const uint32_t channels =
      in.count(child::kMaxChannels, 4 * static_cast<std::size_t>(std::max(frames, 1)), "inputs");
  if (static_cast<int>(channels) != inputs) {
    throw ProtocolError(std::to_string(channels) + " input channels for a plug-in of " +
                        std::to_string(inputs));
  }
  const auto n = static_cast<std::size_t>(frames);
  in_.resize(n * static_cast<std::size_t>(inputs));
  // Zeroed, so samples the plug-in does not write come back as 0.
  out_.assign(n * static_cast<std::size_t>(outputs), 0.0f);
  in.floats(in_.data(), in_.size());
  // At least one pointer, so data() is not null for a plug-in with no inputs or no outputs.
  inputs_.resize(static_cast<std::size_t>(std::max(inputs, 1)));
  outputs_.resize(static_cast<std::size_t>(std::max(outputs, 1)));
  for (int c = 0; c < inputs; ++c) {
    inputs_[static_cast<std::size_t>(c)] = in_.data() + static_cast<std::size_t>(c) * n;
  }
  for (int c = 0; c < outputs; ++c) {
    outputs_[static_cast<std::size_t>(c)] = out_.data() + static_cast<std::size_t>(c) * n;
  }
  in.events(midiIn_, std::max(frames, 1));
  // 12 bytes for each change: its frame, index and raw value.
  const uint32_t count = in.count(child::kMaxEvents, 12, "parameter changes");
  changes_.resize(count);
  for (ParameterChange &change : changes_) {
    change.frame = in.i32();
    change.index = in.i32();
    change.raw = in.f32();
  }
  const bool wantsMidi = in.u8() != 0;
  // The request is read to its end before the plug-in runs, so a malformed block never reaches it.
  in.finish();
  // Cleared because it is reused: only this block's events are sent back.
  midiOut_.clear();
  p.process(inputs_.data(), outputs_.data(), frames, midiIn_, wantsMidi ? &midiOut_ : nullptr,
            changes_);
  // Outputs, frames, samples, events and latency: the order readBlock reads.
  out.u32(static_cast<uint32_t>(outputs));
  out.u32(static_cast<uint32_t>(frames));
  out.floats(out_.data(), out_.size());
  out.events(midiOut_);
  // The delay as the block left it: a host that follows it asks after every
  // block, which would double the requests.
  out.i32(p.latency());
}

// Each case reads its fields and calls finish() before touching the plug-in, so a malformed
// request changes nothing. Setters write no results, so their Done answer has an empty payload.
Kind Server::answer(Kind kind, Reader &in, Writer &out) {
  switch (kind) {
  case Kind::Open:
    open(in, out);
    break;
  case Kind::Latency:
    in.finish();
    out.i32(plugin().latency());
    break;
  case Kind::Tail:
    in.finish();
    out.i32(plugin().tailFrames());
    break;
  case Kind::Parameter: {
    const int index = in.i32();
    in.finish();
    const ParameterInfo info = plugin().parameter(index);
    out.text(info.name);
    out.text(info.label);
    out.text(info.display);
    out.f32(info.raw);
    break;
  }
  case Kind::FindParameter: {
    const std::string name = in.text();
    in.finish();
    out.i32(plugin().findParameter(name));
    break;
  }
  case Kind::SetRaw: {
    const int index = in.i32();
    const float raw = in.f32();
    in.finish();
    plugin().setRaw(index, raw);
    break;
  }
  case Kind::Raw: {
    const int index = in.i32();
    in.finish();
    out.f32(plugin().raw(index));
    break;
  }
  case Kind::AllRaw: {
    in.finish();
    Plugin::Impl &p = plugin();
    const int count = p.parameterCount();
    // The count, then each raw value: the layout readValues expects.
    out.u32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
      out.f32(p.raw(i));
    }
    break;
  }
  case Kind::Display: {
    const int index = in.i32();
    in.finish();
    out.text(plugin().display(index));
    break;
  }
  case Kind::SetDisplay: {
    const int index = in.i32();
    const std::string text = in.text();
    in.finish();
    plugin().setDisplay(index, text);
    break;
  }
  case Kind::ProgramName: {
    const int index = in.i32();
    in.finish();
    out.text(plugin().programName(index));
    break;
  }
  case Kind::Program:
    in.finish();
    out.i32(plugin().program());
    break;
  case Kind::SetProgram: {
    const int index = in.i32();
    in.finish();
    plugin().setProgram(index);
    break;
  }
  case Kind::LoadPreset: {
    const std::string path = in.text();
    const bool force = in.u8() != 0;
    in.finish();
    plugin().loadPreset(path, force);
    break;
  }
  case Kind::SavePreset:
  case Kind::SaveBank: {
    const std::string path = in.text();
    in.finish();
    // One path field for both kinds; the kind only selects the bank flag.
    plugin().savePreset(path, kind == Kind::SaveBank);
    break;
  }
  case Kind::Process:
    process(in, out);
    break;
  case Kind::Reset:
    in.finish();
    plugin().reset();
    break;
  case Kind::Rewind:
    in.finish();
    plugin().rewind();
    break;
  case Kind::SetTransport: {
    const double tempo = in.f64();
    const double startBeat = in.f64();
    in.finish();
    plugin().setTransport(tempo, startBeat);
    break;
  }
  default:
    // This also covers Done and Failed, which are never valid requests.
    throw ProtocolError("a request of kind " + std::to_string(static_cast<uint32_t>(kind)));
  }
  return Kind::Done;
}

} // namespace

#if !defined(_WIN32)
namespace {

// The parent's requests through shared memory (SharedChannel.h), the region
// at descriptor 3; the pipes ring the doorbells.
class SharedRequests {
public:
  // input_ is the pipe the parent rings when it posts a request; channel_ is the pipe this child
  // rings when the parent is asleep.
  SharedRequests(int input, int channel) : input_(input), channel_(channel) {}
  ~SharedRequests() {
    if (region_ != nullptr) {
      munmap(region_, sizeof(child::SharedRegion));
    }
  }
  SharedRequests(const SharedRequests &) = delete;
  SharedRequests &operator=(const SharedRequests &) = delete;

  // The file's size is checked before mapping; descriptor 3 is closed whether or not mmap
  // succeeds, since the mapping outlives it.
  bool map() {
    struct stat file {};
    if (fstat(3, &file) != 0 ||
        static_cast<std::size_t>(file.st_size) < sizeof(child::SharedRegion)) {
      return false;
    }
    void *at = mmap(nullptr, sizeof(child::SharedRegion), PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    close(3);
    region_ = at == MAP_FAILED ? nullptr : static_cast<child::SharedRegion *>(at);
    return region_ != nullptr;
  }

  // The next request, whole; false when the parent has gone.
  bool take(std::vector<uint8_t> &message) {
    child::Mailbox &box = region_->toChild;
    using Clock = std::chrono::steady_clock;
    // Waits spinning for 100 microseconds before sleeping.
    const auto until = Clock::now() + std::chrono::microseconds(100);
    // taken_ is the last sequence handled and starts at 0, so a request is whatever moves the
    // sequence past it.
    for (unsigned turn = 0; box.sequence.load(std::memory_order_acquire) == taken_; ++turn) {
      // The clock is read only every 64th turn: turns 1 to 63 just pause, and turn 64 compares the
      // time.
      if ((turn & 63) != 0 || Clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        continue;
      }
      // The flag is set first and the sequence is read again, both sequentially consistent, so a
      // request posted just before the flag was visible is found here rather than waiting for a
      // bell.
      box.sleeping.store(1, std::memory_order_seq_cst);
      if (box.sequence.load(std::memory_order_seq_cst) == taken_) {
        pollfd p{input_, POLLIN, 0};
        poll(&p, 1, -1);
        uint8_t bells[64];
        // Reads up to 64 bells at once, draining any that piled up; their contents are ignored.
        const auto n = readFd(input_, bells, sizeof bells);
        // Zero is the parent's end; EAGAIN or EINTR leads back to the loop, which checks the
        // sequence again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          return false; // the parent closed its end
        }
      }
      // Cleared whether the wakeup came from a bell or from the second read of the sequence.
      box.sleeping.store(0, std::memory_order_seq_cst);
    }
    // The acquire load makes the length and bytes written before the parent's increment visible.
    taken_ = box.sequence.load(std::memory_order_acquire);
    const uint32_t length = box.length.load(std::memory_order_acquire);
    // The length includes the header, so below 12 or above the mailbox size it ends the serving.
    if (length < 12 || length > child::kMailboxBytes) {
      return false;
    }
    message.assign(box.bytes, box.bytes + length);
    return true;
  }

  bool answer(const std::vector<uint8_t> &message) {
    child::Mailbox &box = region_->toParent;
    if (message.size() > child::kMailboxBytes) {
      return false;
    }
    // The bytes and length are stored before the sequentially consistent increment, so a parent
    // that sees the new sequence also sees them.
    std::copy(message.begin(), message.end(), box.bytes);
    box.length.store(static_cast<uint32_t>(message.size()), std::memory_order_relaxed);
    box.sequence.fetch_add(1, std::memory_order_seq_cst);
    // Ringing only when the parent has set its sleeping flag, read after the increment, mirrors
    // take's set-then-recheck order.
    if (box.sleeping.load(std::memory_order_seq_cst) != 0) {
      const uint8_t bell = 0;
      writeFd(channel_, &bell, 1);
    }
    return true;
  }

private:
  int input_, channel_;
  child::SharedRegion *region_ = nullptr;
  uint32_t taken_ = 0;
};

} // namespace
#endif

// Returns 0 when the parent closes its end between requests, and 1 on a failed setup, a malformed
// header, a short payload or a failed write.
int serveChildHost(bool sharedMemory) {
  // The channel is our standard input and a copy of standard output made
  // before anything else runs; standard output itself then goes to standard
  // error, so that what a plug-in prints never reaches the parent as a message.
  const int input = 0;
  // The copy is made before standard output is pointed at standard error; in the other order the
  // channel would be standard error.
  const int channel = dupFd(1);
  if (channel < 0 || dup2Fd(2, 1) < 0) {
    std::fputs("plughost: error: serve cannot set up its channel\n", stderr);
    return 1;
  }
#if defined(_WIN32)
  // Binary mode, so no bytes of a message are translated.
  _setmode(input, _O_BINARY);
  _setmode(channel, _O_BINARY);
  if (sharedMemory) {
    std::fputs("plughost: error: serve --shared is for POSIX systems\n", stderr);
    return 1;
  }
#else
  // Non-blocking, so Input::fill can spin on EAGAIN and SharedRequests::take can drain bells
  // without stalling.
  fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
  SharedRequests shared(input, channel);
  if (sharedMemory && !shared.map()) {
    std::fputs("plughost: error: serve --shared finds no shared memory at descriptor 3\n", stderr);
    return 1;
  }
#endif
  Server server;
  Input requests(input);
  std::vector<uint8_t> message, payload;
  Writer out;
  for (;;) {
    uint8_t head[12];
#if !defined(_WIN32)
    if (sharedMemory) {
      if (!shared.take(message)) {
        return 0; // the parent closed its end: done
      }
      // take() has already checked that the message holds at least 12 bytes.
      std::copy_n(message.data(), sizeof head, head);
    } else
#endif
        if (!requests.take(head, sizeof head)) {
      return 0; // the parent closed its end: done
    }
    child::Header header;
    try {
      header = child::readHeader(head);
      // In shared mode the whole message has already arrived, so the header's length must match
      // it; over pipes the length decides how much to read.
      if (sharedMemory && header.length != message.size() - sizeof head) {
        throw ProtocolError("a message whose header and length disagree");
      }
    } catch (const ProtocolError &error) {
      std::fprintf(stderr, "plughost: error: serve: %s\n", error.what());
      return 1;
    }
    if (!sharedMemory) {
      payload.resize(header.length);
      if (!requests.take(payload.data(), payload.size())) {
        return 1;
      }
    }
    // Both buffers stay untouched until the next request, so the Reader's pointers remain valid
    // for the whole answer.
    Reader in = sharedMemory ? Reader(message.data() + sizeof head, header.length)
                             : Reader(payload.data(), payload.size());
    out.clear();
    Kind answered = Kind::Done;
    try {
      answered = server.answer(header.kind, in, out);
    } catch (const std::exception &error) {
      // A plug-in's refusal (an Error) and a request that does not read alike:
      // the parent gets the line and decides.
      out.clear();
      out.text(error.what());
      answered = Kind::Failed;
    }
#if !defined(_WIN32)
    if (sharedMemory) {
      if (!shared.answer(out.message(answered))) {
        return 1;
      }
      continue;
    }
#endif
    if (!writeAll(channel, out.message(answered))) {
      return 1;
    }
  }
}

} // namespace plughost
