/*
 * Loads a plug-in library on Windows or POSIX, opens an effect through its exported entry, and
 * routes each call the plug-in makes back to the PluginInstance that owns its record. Control runs
 * from PluginLibrary::load to PluginInstance::open, which calls main with hostCallback and then
 * stores the instance in the record's userData. Later calls go through dispatch and the record's
 * entry points. Every callback ends in answer, which records the request, copies events, and
 * replies from answers and the simulated transport. The record vectors are reserved up front, and
 * processing sets inProcess_ so requests and events carry the block they came in.
 */
#include "host/PluginHost.h"

#include "host/Guarded.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace host {

namespace {

// The instance whose main() is running on this thread: a plug-in may call
// back during main, before we could store the instance in its record.
thread_local PluginInstance *tOpening = nullptr;

// Once open, the record's userData names the instance; during main the record may be null or not
// yet carry it, so the thread's opening instance is used. With neither, only the version request
// gets an answer.
IntPtr PLUGIN_CALL hostCallback(fw::EffectRecord *record, int32_t code, int32_t index, IntPtr value,
                                void *ptr, float opt) {
  PluginInstance *instance = tOpening;
  if (record != nullptr && record->userData != nullptr) {
    instance = static_cast<PluginInstance *>(record->userData);
  }
  if (instance == nullptr) {
    return code == fw::kHostGetVersion ? 2400 : 0;
  }
  return instance->answer(record, code, index, value, ptr, opt);
}

// Either separator counts, so "./x.so" or "sub\x.dll" is used as given, while a bare name is
// looked up beside the executable.
bool hasDirectory(const std::string &path) {
  return path.find('/') != std::string::npos || path.find('\\') != std::string::npos;
}

// Capacity must be at least 1. A 70-character vendor with capacity 64 copies 63 bytes and then the
// zero.
void copyText(void *ptr, const std::string &text, std::size_t capacity) {
  if (ptr == nullptr) {
    return;
  }
  const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(ptr, text.data(), n);
  static_cast<char *>(ptr)[n] = '\0';
}

// What a library file is, from its header, when it is one that this build
// cannot load: a Windows DLL given to the Linux build, a library of the other
// width. Empty when the header says nothing of the kind.
std::string foreignLibrary(const std::string &path) {
  // A short or unreadable file leaves the zero-filled head; `got` is checked before the header is
  // believed.
  std::ifstream file(path, std::ios::binary);
  unsigned char head[64] = {};
  file.read(reinterpret_cast<char *>(head), sizeof head);
  const std::streamsize got = file.gcount();
  const bool built64 = sizeof(void *) == 8;
#if defined(_WIN32)
  const bool builtWindows = true;
#else
  const bool builtWindows = false;
#endif
  const char *const self = builtWindows ? (built64 ? "this plughost is a 64-bit Windows program"
                                                   : "this plughost is a 32-bit Windows program")
                                        : (built64 ? "this plughost is a 64-bit Linux program"
                                                   : "this plughost is a 32-bit Linux program");
  std::string kind;
  if (got >= 64 && head[0] == 'M' && head[1] == 'Z') {
    // The offset of the PE header is the little-endian word at byte 60; it is bounded before
    // seeking.
    const uint32_t peAt =
        head[60] | head[61] << 8 | head[62] << 16 | static_cast<uint32_t>(head[63]) << 24;
    unsigned char pe[6] = {};
    if (peAt < (1u << 20) && file.seekg(peAt) && file.read(reinterpret_cast<char *>(pe), 6) &&
        std::memcmp(pe, "PE\0\0", 4) == 0) {
      // The two machine codes tested here count as 64-bit; any other machine is reported as
      // 32-bit.
      const unsigned machine = pe[4] | pe[5] << 8;
      const bool wide = machine == 0x8664 || machine == 0xAA64;
      // A DLL of this build's own system and width is not foreign, so the loader's own error is
      // reported instead.
      if (builtWindows && wide == built64) {
        return std::string();
      }
      kind = std::string(wide ? "a 64-bit" : "a 32-bit") + " Windows DLL";
      if (!builtWindows) {
        return kind + "; " + self +
               " and loads Linux libraries: run the Windows plughost.exe of the " +
               (wide ? "win64" : "win32") + " package under wine (wine plughost.exe info FILE)";
      }
    }
  } else if (got >= 5 && std::memcmp(head,
                                     "\x7f"
                                     "ELF",
                                     4) == 0) {
    // In ELF, byte 4 is the class, and 2 means 64-bit.
    const bool wide = head[4] == 2;
    if (!builtWindows && wide == built64) {
      return std::string();
    }
    kind = std::string(wide ? "a 64-bit" : "a 32-bit") + " Linux library";
    if (builtWindows) {
      return kind + "; " + self + " and loads Windows DLLs: use the Linux plughost";
    }
  }
  // Reached with `kind` set only for a library of this system but the other width.
  if (kind.empty()) {
    return std::string();
  }
  return kind + "; " + self + " and loads " + (built64 ? "64-bit" : "32-bit") +
         " libraries only: a host of the library's width is needed";
}

// A number answered as an integer: truncated, 0 when it is not a number or
// does not fit (the host's figures may be set to anything by a test).
IntPtr answerNumber(double x) {
  // Written as a negated range test so that a NaN fails it and answers 0; the range is that of a
  // 32-bit integer.
  if (!(x > -2147483648.0 && x < 2147483648.0)) {
    return 0;
  }
  return static_cast<IntPtr>(x);
}

} // namespace

std::string executablePath() {
#if defined(_WIN32)
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, n);
#else
  char buffer[4096];
  // readlink does not add a zero; `n` is used as the length, and a failure gives an empty path.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
#endif
}

std::string executableDirectory() {
  const std::string path = executablePath();
#if defined(_WIN32)
  const auto slash = path.find_last_of("\\/");
#else
  const auto slash = path.find_last_of('/');
#endif
  // Keeps the trailing separator so a file name can be appended directly.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string &path, std::string &error) {
  const std::string resolved = hasDirectory(path) ? path : executableDirectory() + path;
  std::unique_ptr<PluginLibrary> library(new PluginLibrary());
  library->path_ = resolved;
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(resolved.c_str());
  if (module == nullptr) {
    const DWORD code = GetLastError();
    const std::string foreign = foreignLibrary(resolved);
    error =
        "cannot load plug-in library '" + resolved + "' " +
        (foreign.empty() ? "(Windows error " + std::to_string(code) + ")" : "(" + foreign + ")");
    return nullptr;
  }
  library->handle_ = module;
  // Falls back to a second exported name when "main" is absent.
  FARPROC entry = GetProcAddress(module, "main");
  if (entry == nullptr) {
    entry = GetProcAddress(module, "VSTPluginMain");
  }
  library->main_ = reinterpret_cast<PluginMain>(reinterpret_cast<void (*)()>(entry));
#else
  void *handle = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror is read at once, before anything else can replace the loader's last error.
    const char *reason = dlerror();
    const std::string foreign = foreignLibrary(resolved);
    error = foreign.empty() ? "cannot load plug-in library: " +
                                  std::string(reason != nullptr ? reason : resolved)
                            : "cannot load plug-in library '" + resolved + "': it is " + foreign;
    return nullptr;
  }
  library->handle_ = handle;
  void *entry = dlsym(handle, "main");
  if (entry == nullptr) {
    entry = dlsym(handle, "VSTPluginMain");
  }
  library->main_ = reinterpret_cast<PluginMain>(entry);
#endif
  // Returning null here destroys the library, whose destructor unloads the handle.
  if (library->main_ == nullptr) {
    error = "'" + resolved + "' is not a plug-in: it exports no 'main'";
    return nullptr;
  }
  return library;
}

PluginLibrary::~PluginLibrary() {
#if defined(_WIN32)
  if (handle_ != nullptr) {
    FreeLibrary(static_cast<HMODULE>(handle_));
  }
#else
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
#endif
}

PluginInstance::PluginInstance(std::size_t recordCapacity) {
  // Reserved up front: recording never allocates during processing.
  requests_.reserve(recordCapacity);
  events_.reserve(recordCapacity);
}

std::unique_ptr<PluginInstance> PluginInstance::open(PluginMain main, std::string &error,
                                                     HostAnswers answers,
                                                     std::size_t recordCapacity) {
  // The instance exists before main runs so that callbacks made during main reach it through
  // tOpening; the previous value is restored for an open nested on the same thread.
  std::unique_ptr<PluginInstance> instance(new PluginInstance(recordCapacity));
  instance->answers = std::move(answers);
  PluginInstance *previous = tOpening;
  tOpening = instance.get();
  fw::EffectRecord *record = main(hostCallback);
  tOpening = previous;
  if (record == nullptr) {
    error = "the plug-in's main answered null: no effect was created";
    return nullptr;
  }
  if (record->magic != fw::kRecordMagic) {
    error = "the plug-in's main answered a record without the 'VstP' magic";
    return nullptr;
  }
  // From here on, hostCallback finds the instance through the record instead of tOpening.
  record->userData = instance.get();
  instance->record_ = record;
  return instance;
}

PluginInstance::~PluginInstance() {
  if (record_ != nullptr) {
    close();
  }
}

IntPtr PluginInstance::dispatch(int32_t code, int32_t index, IntPtr value, void *ptr, float opt) {
  // Close goes through close() so that record_ is cleared as well.
  if (code == fw::kReqClose) {
    return close();
  }
  return record_->dispatchEntry(record_, code, index, value, ptr, opt);
}

IntPtr PluginInstance::close() {
  fw::EffectRecord *record = record_;
  // Cleared first, so isOpen is false from here and the destructor does not close again; close
  // requires an open record.
  record_ = nullptr;
  return record->dispatchEntry(record, fw::kReqClose, 0, 0, nullptr, 0.0f);
}

void PluginInstance::setParam(int32_t index, float value) {
  record_->setParamEntry(record_, index, value);
}

float PluginInstance::getParam(int32_t index) { return record_->getParamEntry(record_, index); }

void PluginInstance::processAdding(float **inputs, float **outputs, int32_t frames) {
  // While set, requests are stamped with this block and the process level answers 2. blockCount
  // grows only afterwards, so the stamp is this call's index, and negative frames leave the
  // position unchanged.
  inProcess_ = true;
  processFrames_ = frames;
  record_->processEntry(record_, inputs, outputs, frames);
  inProcess_ = false;
  ++blockCount;
  samplePosition += frames > 0 ? frames : 0;
}

void PluginInstance::processOverwriting(float **inputs, float **outputs, int32_t frames) {
  inProcess_ = true;
  processFrames_ = frames;
  record_->overwritingEntry(record_, inputs, outputs, frames);
  inProcess_ = false;
  ++blockCount;
  samplePosition += frames > 0 ? frames : 0;
}

// Stored before dispatching, so a sample-rate request the plug-in makes while handling this sees
// the new rate.
void PluginInstance::setSampleRate(float rate) {
  sampleRate = rate;
  dispatch(fw::kReqSetSampleRate, 0, 0, nullptr, rate);
}

void PluginInstance::setBlockSize(int32_t frames) {
  blockSize = frames;
  dispatch(fw::kReqSetBlockSize, 0, frames);
}

std::string PluginInstance::text(int32_t code, int32_t index) {
  TextAnswer answer = readText(*this, code, index);
  // Every overrun is counted, but the post-increment test is true only for the first, which alone
  // is kept.
  if (answer.overran() && textOverruns_++ == 0) {
    firstTextOverrun_ = TextOverrun{code, index, answer.wroteTo, answer.wroteBefore};
  }
  return std::move(answer.text);
}

int32_t PluginInstance::capability(const char *keyword) {
  return static_cast<int32_t>(dispatch(fw::kReqCapability, 0, 0, const_cast<char *>(keyword)));
}

std::size_t PluginInstance::countRequests(int32_t code) const {
  std::size_t n = 0;
  for (const auto &r : requests_) {
    n += r.code == code ? 1 : 0;
  }
  return n;
}

void PluginInstance::clearRecords() {
  requests_.clear();
  events_.clear();
  dropped_ = 0;
}

void PluginInstance::fillTransport() {
  // At tempo 120, 44100 Hz and position 88200, two seconds give beat 4. In 4/4 a bar is 4 beats,
  // so the bar starts at 4; in 6/8 a bar is 6 × 4 / 8 = 3 beats. A denominator of 0 or less counts
  // as 4.
  const double beatsPerSecond = transport.tempo / 60.0;
  const double seconds = static_cast<double>(samplePosition) / sampleRate;
  const double beat = transport.startBeat + (transport.playing ? seconds * beatsPerSecond : 0.0);
  const double beatsPerBar = transport.timeSigNumerator * 4.0 /
                             (transport.timeSigDenominator > 0 ? transport.timeSigDenominator : 4);
  transportInfo_ = fw::TransportInfo{};
  transportInfo_.samplePosition = static_cast<double>(samplePosition);
  transportInfo_.sampleRate = sampleRate;
  transportInfo_.beatPosition = beat;
  transportInfo_.tempo = transport.tempo;
  transportInfo_.barStartPosition = std::floor(beat / beatsPerBar) * beatsPerBar;
  transportInfo_.timeSigNumerator = transport.timeSigNumerator;
  transportInfo_.timeSigDenominator = transport.timeSigDenominator;
  transportInfo_.flags = (transport.playing ? fw::kTransportPlaying : 0) |
                         fw::kTransportBeatPositionValid | fw::kTransportTempoValid |
                         fw::kTransportBarStartValid | fw::kTransportTimeSignatureValid;
}

IntPtr PluginInstance::answer(fw::EffectRecord *record, int32_t code, int32_t index, IntPtr value,
                              void *ptr, float opt) {
  // The block is -1 outside processing.
  const RecordedRequest request{record, code, index, value, ptr, opt, inProcess_ ? blockCount : -1};
  if (observer != nullptr) {
    observer(observerContext, request, ptr);
  }
  // Capacity was reserved at construction; a request pushed only while there is room never
  // reallocates, and the rest are counted as dropped.
  if (requests_.size() < requests_.capacity()) {
    requests_.push_back(request);
  } else {
    ++dropped_;
  }
  switch (code) {
  case fw::kHostGetVersion:
    return answers.version;
  case fw::kHostIsPinConnected:
    return answers.pinConnected;
  case fw::kHostWantEvents:
    return 1;
  case fw::kHostGetTransportInfo:
    if (!transport.available) {
      return 0;
    }
    fillTransport();
    return reinterpret_cast<IntPtr>(&transportInfo_);
  case fw::kHostSendEvents: {
    if (answers.sendEvents != 1) {
      return answers.sendEvents; // refused: nothing is taken
    }
    // The list lives only for this call: copy what we keep.
    const auto *list = static_cast<const fw::EventList *>(ptr);
    if (list == nullptr) {
      return 0;
    }
    // A declared count is believed only as far as we read: at most the
    // room left in the records, never more than kEventsReadPerList.
    const std::size_t declared =
        list->eventCount > 0 ? static_cast<std::size_t>(list->eventCount) : 0;
    const std::size_t read =
        std::min({declared, events_.capacity() - events_.size(), kEventsReadPerList});
    dropped_ += declared - read;
    // The entries run past the two the declaration names: reached through
    // a pointer to the first, not by indexing the array.
    const auto *const *slots = reinterpret_cast<const fw::MidiEventRecord *const *>(
        reinterpret_cast<const unsigned char *>(list) + offsetof(fw::EventList, events));
    for (std::size_t i = 0; i < read; ++i) {
      const fw::MidiEventRecord *event = slots[i];
      // Null entries and entries that are not MIDI are skipped without being counted as dropped.
      if (event == nullptr || event->eventType != fw::kEventTypeMidi) {
        continue;
      }
      if (events_.size() < events_.capacity()) {
        // Copied by value, because the list and its events live only for this call.
        events_.push_back(ReceivedEvent{blockCount, samplePosition, processFrames_, *event});
      } else {
        ++dropped_;
      }
    }
    return 1;
  }
  case fw::kHostTempoAt:
    // The tempo is answered times 10000: a tempo of 120 answers 1200000.
    return answerNumber(transport.tempo * 10000.0);
  case fw::kHostGetSampleRate:
    // The rate is truncated to an integer: 44100.5 answers 44100.
    return answerNumber(sampleRate);
  case fw::kHostGetBlockSize:
    return blockSize;
  case fw::kHostGetProcessLevel:
    return inProcess_ ? 2 : 1; // realtime while processing, user thread otherwise
  case fw::kHostGetAutomationState:
    return 1;
  case fw::kHostGetVendorText:
    // The plug-in's buffer is taken to hold 64 bytes, with the zero included.
    copyText(ptr, answers.vendor, 64);
    return 1;
  case fw::kHostGetProductText:
    copyText(ptr, answers.product, 64);
    return 1;
  case fw::kHostGetVendorVersion:
    return 1;
  case fw::kHostQueryCapability: {
    // Only an exact match answers 1; ptr must point to a zero-terminated text.
    static const char *const supported[] = {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo",
                                            "receiveVstEvents", "receiveVstMidiEvent"};
    if (ptr == nullptr) {
      return 0;
    }
    for (const char *keyword : supported) {
      if (std::strcmp(keyword, static_cast<const char *>(ptr)) == 0) {
        return 1;
      }
    }
    return 0;
  }
  case fw::kHostGetLanguage:
    return 1;
  default:
    (void)opt;
    (void)value;
    (void)index;
    return 0;
  }
}

} // namespace host
