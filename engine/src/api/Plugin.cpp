/*
 * Plugin is a handle over an Impl that is either a LocalPlugin, loaded into this process, or one
 * opened through openChildPlugin in a child process, which is used for libraries of another build
 * or when isolation is asked for. A LocalPlugin is resumed when it opens and stays resumed until
 * destruction, apart from the brief suspend and resume in reset. Each process call is first
 * validated, then the caller's audio is copied into guarded channel buffers, the block is split at
 * parameter change frames with MIDI delivered per part, the guards are checked and only then are
 * outputs copied back. Each Plugin method forwards through impl(), which throws once the handle
 * has been moved from.
 */
#include "plughost/Plugin.h"

#include "api/PluginImpl.h"
#include "plughost/ChildHost.h"

#include "files/FileNames.h"
#include "plugin/LoadedPlugin.h"
#include "plugin/ParamText.h"
#include "plugin/PluginInfo.h"
#include "preset/Presets.h"
#include "scan/PluginNames.h"

#include "framework/RequestCodes.h"
#include "host/Guarded.h"
#include "host/PluginHost.h"

#include <algorithm>
#include <cmath>

namespace plughost {

namespace {

// The most audio channels each way the host gives a plug-in (as render).
constexpr int kMaxChannels = 256;

// The test is written negated so that NaN fails it too.
void checkRaw(float raw, const std::string &what) {
  if (!(raw >= 0.0f && raw <= 1.0f)) {
    throw Error(what + ": a raw value is a number from 0 to 1");
  }
}

} // namespace

const char *pluginSearchOrder() { return kPluginSearchOrder; }

std::string findPlugin(const std::string &pathOrName) { return findPlugin(pathOrName, ""); }

std::string findPlugin(const std::string &pathOrName, const std::string &programFolder) {
  std::string error;
  std::string file = locatePlugin(pathOrName, programFolder, error);
  if (file.empty()) {
    throw Error(error);
  }
  return file;
}

// A plug-in loaded into this process.
struct LocalPlugin final : Plugin::Impl {
  LoadedPlugin loaded;
  std::string path_;
  // The defaults here are replaced by openLocal with the caller's validated rate and block size.
  double sampleRate_ = 44100.0;
  int blockSize_ = 512;
  // True only when the plug-in both flags the overwriting call and provides its entry; it selects
  // processOverwriting over processAdding.
  bool overwriting = false;
  bool processes = false; // it has a processing entry
  // Null when the plug-in declares more channels than the host gives.
  std::unique_ptr<host::GuardedChannels> in, out;
  // Sized to max(1, channels), so a plug-in with no channels still receives a non-null array.
  std::vector<float *> inParts, outParts;     // the channels from a part's first frame
  std::vector<fw::MidiEventRecord> inRecords; // one per incoming event, filled in place
  std::vector<fw::IntPtr> inList;             // an event list with room for every event

  // Suspends the plug-in in the destructor body so it is stopped before the members, including
  // loaded itself, are destroyed.
  ~LocalPlugin() override {
    if (loaded.instance) {
      loaded.instance->suspend();
    }
  }
  host::PluginInstance &instance() { return *loaded.instance; }
  const fw::EffectRecord &record() { return *loaded.instance->record(); }
  // Falls back to a generic phrase so error messages still read well for a plug-in that reports no
  // name.
  std::string effectName() {
    const std::string name = trimmed(instance().text(fw::kReqEffectName));
    return name.empty() ? "the plug-in" : name;
  }
  // A negative parameter count from the plug-in is treated as zero: with paramCount -3, every
  // index fails with "no parameters".
  void checkParameter(int index) {
    const int count = std::max(0, record().paramCount);
    if (index < 0 || index >= count) {
      throw Error("unknown parameter index " + std::to_string(index) + " (the plug-in has " +
                  (count > 0
                       ? std::to_string(count) + " parameters, 0 to " + std::to_string(count - 1)
                       : std::string("no parameters")) +
                  ")");
    }
  }
  // Follows the same rule as checkParameter for programs, with a negative count treated as zero.
  void checkProgram(int index) {
    const int count = std::max(0, record().programCount);
    if (index < 0 || index >= count) {
      throw Error("program " + std::to_string(index) + ": " + effectName() + " has " +
                  plural(count, "program", "programs") +
                  (count > 0 ? ", 0 to " + std::to_string(count - 1) : std::string()));
    }
  }
  void checkBlock(const float *const *inputs, float *const *outputs, int frames,
                  const std::vector<MidiEvent> &midiIn,
                  const std::vector<ParameterChange> &changes);
  void sendEvents(const std::vector<MidiEvent> &events, std::size_t &next, int start, int end);
  void processPart(int start, int end, std::vector<MidiEvent> *midiOut);
  void checkGuards(int frames);

  const std::string &path() const override { return path_; }
  std::string name() override;
  std::string vendor() override;
  std::string product() override;
  std::string uniqueId() override;
  int version() override;
  int inputs() override;
  int outputs() override;
  bool isInstrument() override;
  bool acceptsMidi() override;
  int latency() override;
  int tailFrames() override;
  double sampleRate() const override { return sampleRate_; }
  int blockSize() const override { return blockSize_; }
  int parameterCount() override;
  ParameterInfo parameter(int index) override;
  int findParameter(const std::string &nameOrIndex) override;
  void setRaw(int index, float raw) override;
  float raw(int index) override;
  std::string display(int index) override;
  void setDisplay(int index, const std::string &text) override;
  int programCount() override;
  std::string programName(int index) override;
  int program() override;
  void setProgram(int index) override;
  void loadPreset(const std::string &path, bool force) override;
  void savePreset(const std::string &path, bool bank) override;
  void process(const float *const *inputs, float *const *outputs, int frames,
               const std::vector<MidiEvent> &midiIn, std::vector<MidiEvent> *midiOut,
               const std::vector<ParameterChange> &changes) override;
  void reset() override;
  void rewind() override;
  void setTransport(double tempo, double startBeat) override;
  double tempo() override;
  double startBeat() override;
};

// Validates the whole block before anything touches the buffers or the plug-in, so a rejected
// block leaves the plug-in's state as it was.
void LocalPlugin::checkBlock(const float *const *inputs, float *const *outputs, int frames,
                             const std::vector<MidiEvent> &midiIn,
                             const std::vector<ParameterChange> &changes) {
  if (frames < 0 || frames > blockSize_) {
    throw Error("a block of " + std::to_string(frames) + " frames: the plug-in was opened for " +
                "blocks of 0 to " + std::to_string(blockSize_) + " frames");
  }
  if (!processes) {
    throw Error(effectName() + " has no processing entry");
  }
  if (!in || !out) {
    throw Error(effectName() + " declares " + std::to_string(record().inputCount) + " inputs and " +
                std::to_string(record().outputCount) + " outputs: the host gives 0 to " +
                std::to_string(kMaxChannels) + " each way");
  }
  // The generic lambda serves both the const input array and the output array. A null array is an
  // error only when the plug-in has at least one channel on that side.
  const auto checkChannels = [](auto channels, int count, const char *what) {
    for (int c = 0; c < count; ++c) {
      if (channels == nullptr || channels[c] == nullptr) {
        throw Error(std::string("no buffer for ") + what + " " + std::to_string(c + 1) + " of " +
                    std::to_string(count));
      }
    }
  };
  checkChannels(inputs, in->count(), "input");
  checkChannels(outputs, out->count(), "output");
  // Events must lie in [0, frames) and must not go back in frame: with 64 frames, events at 0, 10
  // and 10 pass, but 10 followed by 5 fails with the order message.
  int last = 0;
  for (std::size_t i = 0; i < midiIn.size(); ++i) {
    const int frame = midiIn[i].frame;
    if (frame < 0 || frame >= frames || frame < last) {
      throw Error("MIDI event " + std::to_string(i) + " at frame " + std::to_string(frame) +
                  (frame < last ? ": the events must come in frame order"
                                : ": outside the block of " + std::to_string(frames) + " frames"));
    }
    last = frame;
  }
  // Parameter changes follow the same frame rules, and each one also needs a valid index and a raw
  // value in 0 to 1.
  last = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const ParameterChange &change = changes[i];
    const std::string what =
        "parameter change " + std::to_string(i) + " at frame " + std::to_string(change.frame);
    if (change.frame < 0 || change.frame >= frames || change.frame < last) {
      throw Error(what + (change.frame < last
                              ? ": the changes must come in frame order"
                              : ": outside the block of " + std::to_string(frames) + " frames"));
    }
    checkParameter(change.index);
    checkRaw(change.raw, what);
    last = change.frame;
  }
}

// Advances next past every event before end and sends those events as one list, with offsets
// relative to start: at start 32, an event at frame 40 gets offset 8. It relies on checkBlock's
// ordering and on inRecords holding at least midiIn.size() records.
void LocalPlugin::sendEvents(const std::vector<MidiEvent> &events, std::size_t &next, int start,
                             int end) {
  const std::size_t first = next;
  while (next < events.size() && events[next].frame < end) {
    ++next;
  }
  const std::size_t count = next - first;
  // A part with no events sends no list at all.
  if (count == 0) {
    return;
  }
  auto *list = reinterpret_cast<fw::EventList *>(inList.data());
  // The entries run past the two the declaration names: reached through a
  // pointer to the first slot, not by indexing the array.
  auto **slots = reinterpret_cast<fw::MidiEventRecord **>(inList.data() + 2);
  for (std::size_t i = 0; i < count; ++i) {
    const MidiEvent &event = events[first + i];
    fw::MidiEventRecord &record = inRecords[i];
    // Each reused record is reset before it is filled, so fields left over from an earlier block
    // never reach the plug-in.
    record = fw::MidiEventRecord{};
    record.eventType = fw::kEventTypeMidi;
    record.recordBytes = fw::kMidiEventRecordBytes;
    record.frameOffset = event.frame - start;
    record.midiBytes[0] = static_cast<unsigned char>(event.bytes[0]);
    record.midiBytes[1] = static_cast<unsigned char>(event.bytes[1]);
    record.midiBytes[2] = static_cast<unsigned char>(event.bytes[2]);
    slots[i] = &record;
  }
  list->eventCount = static_cast<int32_t>(count);
  list->reserved = 0;
  instance().dispatch(fw::kReqEvents, 0, 0, list);
}

// Offsets each channel pointer by start into the guarded buffers, so the plug-in sees the part as
// its own block of end - start frames. The frames of events it sends back are moved back into
// block time.
void LocalPlugin::processPart(int start, int end, std::vector<MidiEvent> *midiOut) {
  // With zero channels the loop does nothing, and the single entry keeps its null.
  for (int c = 0; c < in->count(); ++c) {
    inParts[static_cast<std::size_t>(c)] = (*in)[c] + start;
  }
  for (int c = 0; c < out->count(); ++c) {
    outParts[static_cast<std::size_t>(c)] = (*out)[c] + start;
  }
  if (overwriting) {
    instance().processOverwriting(inParts.data(), outParts.data(), end - start);
  } else {
    instance().processAdding(inParts.data(), outParts.data(), end - start);
  }
  if (midiOut != nullptr) {
    for (const host::ReceivedEvent &received : instance().events()) {
      const fw::MidiEventRecord &event = received.event;
      MidiEvent sent;
      sent.frame = start + event.frameOffset;
      for (int b = 0; b < 3; ++b) {
        sent.bytes[b] = static_cast<uint8_t>(event.midiBytes[b]);
      }
      midiOut->push_back(sent);
    }
  }
  instance().clearRecords(); // the host's records stay bounded
}

// Output buffers are checked only up to frames, the point guardFrom marked, while inputs are
// checked over their whole length. Outputs come first, and the first damage found is the one
// reported.
void LocalPlugin::checkGuards(int frames) {
  int channel = 0, before = 0, after = 0;
  for (host::GuardedChannels *buffers : {out.get(), in.get()}) {
    const bool outputs = buffers == out.get();
    if (buffers->damaged(outputs ? frames : buffers->frames(), channel, before, after)) {
      throw Error("the plug-in wrote " +
                  (before > 0 ? std::to_string(before) + " samples before the start"
                              : std::to_string(after) + " samples past the end") +
                  " of its " + (outputs ? "output " : "input ") + std::to_string(channel + 1) +
                  " in a block of " + std::to_string(frames) + " frames");
    }
  }
}

namespace {

// The negated range test also rejects a NaN sample rate.
void checkOpening(double sampleRate, int blockSize) {
  if (!(sampleRate >= 1000.0 && sampleRate <= 768000.0)) {
    throw Error("the sample rate must be from 1000 to 768000 Hz");
  }
  if (blockSize < 1 || blockSize > 65536) {
    throw Error("the block size must be from 1 to 65536 frames");
  }
}

// Loads the plug-in, reads its flags and channel counts, sizes the buffers and then configures and
// resumes it. The rate and block size are set before resume.
std::unique_ptr<Plugin::Impl> openLocal(const std::string &file, const std::string &pathOrName,
                                        double sampleRate, int blockSize) {
  auto impl = std::make_unique<LocalPlugin>();
  std::string error;
  if (!loadPluginFile(file, pathOrName, impl->loaded, error)) {
    throw Error(error);
  }
  impl->path_ = impl->loaded.library->path();
  impl->sampleRate_ = sampleRate;
  impl->blockSize_ = blockSize;
  const fw::EffectRecord &record = impl->record();
  // overwriting needs both the flag and the entry; the plug-in can process if it has either entry.
  impl->overwriting =
      (record.flags & fw::kFlagOverwriting) != 0 && record.overwritingEntry != nullptr;
  impl->processes = impl->overwriting || record.processEntry != nullptr;
  const int inputs = record.inputCount, outputs = record.outputCount;
  // Out-of-range channel counts leave in and out null. Opening still succeeds so that queries
  // work, and process then throws checkBlock's message.
  if (inputs >= 0 && inputs <= kMaxChannels && outputs >= 0 && outputs <= kMaxChannels) {
    impl->in = std::make_unique<host::GuardedChannels>(inputs, blockSize);
    impl->out = std::make_unique<host::GuardedChannels>(outputs, blockSize);
    // Never empty, so that a plug-in without channels still gets an array.
    impl->inParts.assign(static_cast<std::size_t>(std::max(1, inputs)), nullptr);
    impl->outParts.assign(static_cast<std::size_t>(std::max(1, outputs)), nullptr);
  }
  // Room for the events of a busy block; more grow it once.
  impl->inRecords.resize(256);
  // Two header words, then one pointer slot per record: 2 + 256 = 258 words.
  impl->inList.assign(2 + impl->inRecords.size(), 0);
  host::PluginInstance &instance = impl->instance();
  instance.setSampleRate(static_cast<float>(sampleRate));
  instance.setBlockSize(blockSize);
  instance.resume();
  // The instance starts with empty records, so the first block reports nothing left over from
  // opening.
  instance.clearRecords();
  return impl;
}

} // namespace

std::string LocalPlugin::name() { return trimmed(instance().text(fw::kReqEffectName)); }

std::string LocalPlugin::vendor() { return trimmed(instance().text(fw::kReqVendorText)); }

std::string LocalPlugin::product() { return trimmed(instance().text(fw::kReqProductText)); }

std::string LocalPlugin::uniqueId() { return uniqueIdText(record().effectId); }

int LocalPlugin::version() { return record().effectVersion; }

int LocalPlugin::inputs() { return record().inputCount; }

int LocalPlugin::outputs() { return record().outputCount; }

// Builds a PluginInfo holding only the flags, so the same isInstrument rule as the info output
// applies.
bool LocalPlugin::isInstrument() {
  PluginInfo info;
  info.flags = record().flags;
  return plughost::isInstrument(info);
}

// Both capability keywords are asked again on every call.
bool LocalPlugin::acceptsMidi() {
  // The tool's rule, on the two answers it looks at.
  PluginInfo info;
  info.flags = record().flags;
  for (const char *keyword : {"receiveVstEvents", "receiveVstMidiEvent"}) {
    info.capabilities.emplace_back(keyword, instance().capability(keyword));
  }
  return takesMidi(info);
}

// A negative reported delay is given as 0.
int LocalPlugin::latency() { return std::max(0, record().delaySamples); }

// Asks the plug-in on every call; its answer is narrowed to int.
int LocalPlugin::tailFrames() { return static_cast<int>(instance().dispatch(fw::kReqTailSamples)); }

int LocalPlugin::parameterCount() { return std::max(0, record().paramCount); }

// Validates the index, then gathers the name, label, display text and raw value through separate
// calls to the plug-in.
ParameterInfo LocalPlugin::parameter(int index) {
  checkParameter(index);
  host::PluginInstance &instance = this->instance();
  ParameterInfo info;
  info.index = index;
  info.name = trimmed(instance.paramName(index));
  info.label = trimmed(instance.paramLabel(index));
  info.display = trimmed(instance.paramDisplay(index));
  info.raw = instance.getParam(index);
  return info;
}

// Uses the same lookup as parameterDisplays, but throws its message as a plain Error instead of
// NoSuchParameter.
int LocalPlugin::findParameter(const std::string &nameOrIndex) {
  int32_t index = 0;
  std::string error;
  if (!plughost::findParameter(instance(), nameOrIndex, index, error)) {
    throw Error(error);
  }
  return index;
}

// The index is checked before the value, so a bad index is reported even when the raw value is
// also out of range.
void LocalPlugin::setRaw(int index, float raw) {
  checkParameter(index);
  checkRaw(raw, "parameter " + std::to_string(index));
  instance().setParam(index, raw);
}

float LocalPlugin::raw(int index) {
  checkParameter(index);
  return instance().getParam(index);
}

std::string LocalPlugin::display(int index) {
  checkParameter(index);
  return trimmed(instance().paramDisplay(index));
}

// The text is converted to a raw value through parameterValueFromText, and only that value reaches
// the plug-in.
void LocalPlugin::setDisplay(int index, const std::string &text) {
  checkParameter(index);
  float value = 0.0f;
  std::string error;
  if (!parameterValueFromText(instance(), index, text, value, error)) {
    throw Error(error);
  }
  instance().setParam(index, value);
}

int LocalPlugin::programCount() { return std::max(0, record().programCount); }

// A non-zero result means the plug-in answered the request by index.
std::string LocalPlugin::programName(int index) {
  checkProgram(index);
  host::PluginInstance &instance = this->instance();
  host::TextAnswer name = host::readText(instance, fw::kReqProgramNameAt, index);
  if (name.result != 0) {
    return trimmed(name.text);
  }
  // A plug-in that does not answer by index: the program selected in turn,
  // then the current one again (as info does).
  const auto current = instance.dispatch(fw::kReqGetProgram);
  instance.dispatch(fw::kReqSetProgram, 0, index);
  std::string text = trimmed(instance.programName());
  // Restores the program that was current, so the plug-in sees two program changes for a single
  // name query.
  instance.dispatch(fw::kReqSetProgram, 0, current);
  return text;
}

int LocalPlugin::program() { return static_cast<int>(instance().dispatch(fw::kReqGetProgram)); }

void LocalPlugin::setProgram(int index) {
  checkProgram(index);
  instance().dispatch(fw::kReqSetProgram, 0, index);
}

void LocalPlugin::loadPreset(const std::string &path, bool force) {
  std::string error;
  if (!loadPresetFile(instance(), path, force, error)) {
    throw Error(error);
  }
}

void LocalPlugin::savePreset(const std::string &path, bool bank) {
  std::string error;
  if (!savePresetFile(instance(), path, bank, error)) {
    throw Error(error);
  }
}

// Validates the block, grows the event storage if needed, fills the guarded buffers, processes the
// block in parts and checks the guards before copying anything to outputs.
void LocalPlugin::process(const float *const *inputs, float *const *outputs, int frames,
                          const std::vector<MidiEvent> &midiIn, std::vector<MidiEvent> *midiOut,
                          const std::vector<ParameterChange> &changes) {
  checkBlock(inputs, outputs, frames, midiIn, changes);
  // An empty block returns after validation without calling the plug-in.
  if (frames == 0) {
    return;
  }
  // Grows once to fit the block: 300 events give 300 records and a list of 302 words, and later
  // blocks reuse them.
  if (inRecords.size() < midiIn.size()) {
    inRecords.resize(midiIn.size());
    // The list's header is two pointer-sized words, then a pointer per event.
    inList.assign(2 + std::max<std::size_t>(2, midiIn.size()), 0);
  }
  // Each input is copied and the rest of its buffer is zeroed, so the plug-in reads zeros past
  // frames. Outputs are zeroed because processAdding adds into them.
  host::GuardedChannels &inBuffers = *in, &outBuffers = *out;
  for (int c = 0; c < inBuffers.count(); ++c) {
    std::copy_n(inputs[c], frames, inBuffers[c]);
    std::fill(inBuffers[c] + frames, inBuffers[c] + inBuffers.frames(), 0.0f);
  }
  for (int c = 0; c < outBuffers.count(); ++c) {
    std::fill_n(outBuffers[c], frames, 0.0f);
  }
  // Marks each output from frames onward so that writes past the block show up in checkGuards.
  outBuffers.guardFrom(frames);
  std::size_t nextEvent = 0, nextChange = 0;
  // Every change at or before start is applied, then the part runs up to the next change. With 64
  // frames and changes at 0 and 16, the parts are 0 to 16 and 16 to 64. Changes sharing a frame
  // are all applied before the part, and because the next change lies beyond start, no part is
  // empty.
  for (int start = 0; start < frames;) {
    for (; nextChange < changes.size() && changes[nextChange].frame <= start; ++nextChange) {
      instance().setParam(changes[nextChange].index, changes[nextChange].raw);
    }
    const int end = nextChange < changes.size() ? changes[nextChange].frame : frames;
    sendEvents(midiIn, nextEvent, start, end);
    processPart(start, end, midiOut);
    start = end;
  }
  // The guards are checked before the outputs are copied, so a damaged block throws without
  // writing to the caller's outputs.
  checkGuards(frames);
  for (int c = 0; c < outBuffers.count(); ++c) {
    std::copy_n(outBuffers[c], frames, outputs[c]);
  }
}

// The suspend and resume restart the plug-in at the current rate and block size, and its records
// are cleared as they are after opening.
void LocalPlugin::reset() {
  host::PluginInstance &instance = this->instance();
  instance.suspend();
  instance.resume();
  instance.clearRecords();
}

// Only the sample position goes back to 0; the tempo and start beat stay as they were.
void LocalPlugin::rewind() { instance().samplePosition = 0; }

// Both values are checked before either is assigned, so a rejected call changes nothing. The
// negated test also rejects a NaN tempo.
void LocalPlugin::setTransport(double tempo, double startBeat) {
  host::SimulatedTransport &transport = instance().transport;
  if (!(tempo >= 4.0 && tempo <= 999.0)) {
    throw Error("the tempo must be from 4 to 999 quarter notes per minute");
  }
  if (!std::isfinite(startBeat)) {
    throw Error("the start beat must be a finite number of quarter notes");
  }
  transport.tempo = tempo;
  transport.startBeat = startBeat;
}

double LocalPlugin::tempo() { return instance().transport.tempo; }

double LocalPlugin::startBeat() { return instance().transport.startBeat; }

// Loads in this process without checking the library's kind, and the path serves as both the file
// and the name.
std::unique_ptr<Plugin::Impl> openLocalPlugin(const std::string &path, double sampleRate,
                                              int blockSize) {
  checkOpening(sampleRate, blockSize);
  return openLocal(path, path, sampleRate, blockSize);
}

// An Unknown kind does not count as foreign, so such files are tried in this process.
bool isForeignLibrary(const std::string &path) {
  const LibraryKind kind = libraryKind(path);
  return kind != LibraryKind::Unknown && kind != nativeLibraryKind();
}

Plugin::Plugin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Plugin::Plugin(Plugin &&other) noexcept = default;
Plugin &Plugin::operator=(Plugin &&other) noexcept = default;
Plugin::~Plugin() = default;

// Every Plugin call goes through here, so a moved-from handle throws instead of dereferencing
// null.
Plugin::Impl &Plugin::impl() const {
  if (!impl_) {
    throw Error("this Plugin was moved from: it holds no plug-in");
  }
  return *impl_;
}

// Validates before searching, so bad settings fail without loading anything.
Plugin Plugin::open(const std::string &pathOrName, double sampleRate, int blockSize) {
  checkOpening(sampleRate, blockSize);
  std::string error;
  const std::string file = locatePlugin(pathOrName, "", error);
  if (file.empty()) {
    throw Error(error);
  }
  // A library this build cannot load goes to the build that can.
  if (isForeignLibrary(file)) {
    // Uses default isolation options, since the caller asked only for the library to be opened.
    return Plugin(openChildPlugin(file, sampleRate, blockSize, IsolationOptions()));
  }
  return Plugin(openLocal(file, pathOrName, sampleRate, blockSize));
}

// Always opens in a child process, even for a native library.
Plugin Plugin::openIsolated(const std::string &pathOrName, double sampleRate, int blockSize,
                            const IsolationOptions &options) {
  checkOpening(sampleRate, blockSize);
  std::string error;
  const std::string file = locatePlugin(pathOrName, "", error);
  if (file.empty()) {
    throw Error(error);
  }
  return Plugin(openChildPlugin(file, sampleRate, blockSize, options));
}

const std::string &Plugin::path() const { return impl().path(); }
std::string Plugin::name() const { return impl().name(); }
std::string Plugin::vendor() const { return impl().vendor(); }
std::string Plugin::product() const { return impl().product(); }
std::string Plugin::uniqueId() const { return impl().uniqueId(); }
int Plugin::version() const { return impl().version(); }
int Plugin::inputs() const { return impl().inputs(); }
int Plugin::outputs() const { return impl().outputs(); }
bool Plugin::isInstrument() const { return impl().isInstrument(); }
bool Plugin::acceptsMidi() const { return impl().acceptsMidi(); }
int Plugin::latency() const { return impl().latency(); }
int Plugin::tailFrames() const { return impl().tailFrames(); }
double Plugin::sampleRate() const { return impl().sampleRate(); }
int Plugin::blockSize() const { return impl().blockSize(); }
int Plugin::parameterCount() const { return impl().parameterCount(); }
ParameterInfo Plugin::parameter(int index) const { return impl().parameter(index); }
int Plugin::findParameter(const std::string &nameOrIndex) const {
  return impl().findParameter(nameOrIndex);
}
void Plugin::setRaw(int index, float raw) { impl().setRaw(index, raw); }
float Plugin::raw(int index) const { return impl().raw(index); }
std::string Plugin::display(int index) const { return impl().display(index); }
void Plugin::setDisplay(int index, const std::string &text) { impl().setDisplay(index, text); }
int Plugin::programCount() const { return impl().programCount(); }
std::string Plugin::programName(int index) const { return impl().programName(index); }
int Plugin::program() const { return impl().program(); }
void Plugin::setProgram(int index) { impl().setProgram(index); }
void Plugin::loadPreset(const std::string &path, bool force) { impl().loadPreset(path, force); }
// savePreset and saveBank share one Impl call and differ only in the bank flag.
void Plugin::savePreset(const std::string &path) { impl().savePreset(path, false); }
void Plugin::saveBank(const std::string &path) { impl().savePreset(path, true); }
void Plugin::process(const float *const *inputs, float *const *outputs, int frames,
                     const std::vector<MidiEvent> &midiIn, std::vector<MidiEvent> *midiOut,
                     const std::vector<ParameterChange> &changes) {
  impl().process(inputs, outputs, frames, midiIn, midiOut, changes);
}
void Plugin::reset() { impl().reset(); }
void Plugin::rewind() { impl().rewind(); }
void Plugin::setTransport(double tempo, double startBeat) { impl().setTransport(tempo, startBeat); }
double Plugin::tempo() const { return impl().tempo(); }
double Plugin::startBeat() const { return impl().startBeat(); }
bool Plugin::isolated() const { return impl().isolated(); }
void Plugin::reopen() { impl().reopen(); }

} // namespace plughost
