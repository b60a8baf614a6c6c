// _plughost: the engine's public API for Python. The package plughost
// (python/plughost/__init__.py) builds its classes on this module; this file
// holds what must run without the interpreter: the block loop of a render,
// with the GIL released, and the claim that keeps a plug-in to one thread.
#include "plughost/Automation.h"
#include "plughost/ChannelMap.h"
#include "plughost/ChildHost.h"
#include "plughost/Error.h"
#include "plughost/Plugin.h"
#include "plughost/Render.h"
#include "plughost/Scan.h"
#include "plughost/Validate.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The failures a caller branches on, each raised as its own Python class.
struct NotFound : plughost::Error {
  using Error::Error;
};
struct NotAPlugin : plughost::Error {
  using Error::Error;
};
struct Refused : plughost::Error {
  using Error::Error;
};
struct UnknownParameter : plughost::Error {
  using Error::Error;
};
struct Busy : plughost::Error {
  using Error::Error;
};
struct RefusedPreset : plughost::Error {
  using Error::Error;
};

// Runs `call`, raising what the engine throws as `Kind` (same message).
template <class Kind, class Call> auto rethrowAs(Call &&call) {
  try {
    return call();
  } catch (const Busy &) {
    throw;
  } catch (const plughost::PluginCrashed &) {
    throw;
  } catch (const plughost::Error &error) {
    throw Kind(error.what());
  }
}

// One open plug-in and the flag that keeps it to one thread at a time.
struct PyPlugin {
  plughost::Plugin plugin;
  std::atomic<bool> inUse{false};
  explicit PyPlugin(plughost::Plugin &&p) : plugin(std::move(p)) {}
};

// Holds `p` for one call; raises Busy when another thread holds it. The GIL
// serialises every call except a render, which releases it while it plays:
// that is when two threads can meet on one plug-in.
class Claim {
public:
  explicit Claim(PyPlugin &p) : flag_(p.inUse) {
    bool expected = false;
    if (!flag_.compare_exchange_strong(expected, true)) {
      throw Busy("this Plugin is in use by another thread: a Plugin is used from one thread at "
                 "a time (open one per thread)");
    }
  }
  ~Claim() { flag_.store(false); }
  Claim(const Claim &) = delete;
  Claim &operator=(const Claim &) = delete;

private:
  std::atomic<bool> &flag_;
};

// A read-only property: `get` called while the plug-in is held.
template <class Result> auto heldGetter(Result (plughost::Plugin::*get)() const) {
  return [get](PyPlugin &p) {
    Claim claim(p);
    return (p.plugin.*get)();
  };
}

std::unique_ptr<PyPlugin> openPlugin(const std::string &pathOrName, double sampleRate,
                                     int blockSize, bool isolated, const std::string &program,
                                     double timeout) {
  try {
    // A library this build cannot load is isolated whatever was asked.
    plughost::IsolationOptions options;
    options.program = program;
    if (timeout > 0.0) {
      options.timeoutSeconds = timeout;
    }
    const bool foreign = [&] {
      const plughost::LibraryKind kind = plughost::libraryKind(pathOrName);
      return kind != plughost::LibraryKind::Unknown && kind != plughost::nativeLibraryKind();
    }();
    py::gil_scoped_release released; // starting a child (wine) takes a while
    return std::make_unique<PyPlugin>(
        isolated || foreign
            ? plughost::Plugin::openIsolated(pathOrName, sampleRate, blockSize, options)
            : plughost::Plugin::open(pathOrName, sampleRate, blockSize));
  } catch (const plughost::PluginCrashed &) {
    throw;
  } catch (const plughost::Error &error) {
    // Which step failed: the rates the engine takes (Plugin.h), then the
    // search; what is left is a file found that does not load as a plug-in.
    const bool rangesGood =
        sampleRate >= 1000.0 && sampleRate <= 768000.0 && blockSize >= 1 && blockSize <= 65536;
    if (!rangesGood) {
      throw;
    }
    try {
      plughost::findPlugin(pathOrName);
    } catch (const plughost::Error &) {
      throw NotFound(error.what());
    }
    throw NotAPlugin(error.what());
  }
}

// Loads a preset file into the plug-in. What the engine refuses in a file
// that reads is a refused preset; a file that does not read (none there, a
// folder, no permission) is a plain failure.
void loadPreset(PyPlugin &p, const std::string &path, bool force) {
  Claim claim(p);
  try {
    p.plugin.loadPreset(path, force);
  } catch (const plughost::Error &error) {
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(path, ec);
    if (!folder && std::ifstream(path, std::ios::binary).is_open()) {
      throw RefusedPreset(error.what());
    }
    throw;
  }
}

// The current program (bank false) or every program, saved to `path`.
void savePreset(PyPlugin &p, const std::string &path, bool bank) {
  Claim claim(p);
  if (bank) {
    p.plugin.saveBank(path);
  } else {
    p.plugin.savePreset(path);
  }
}

// A parameter's automation: its index and points in time order, as the tool
// plays --set NAME=V1@T1,...
struct Automated {
  int index = 0;
  std::vector<plughost::AutomationPoint> points;
  float value = 0.0f; // the value last set
};

// An automation from Python: (seconds, raw) points, checked.
Automated makeAutomated(int index, const std::vector<std::pair<double, float>> &points) {
  if (points.empty()) {
    throw Refused("an automation needs at least one (seconds, value) point");
  }
  Automated automated;
  automated.index = index;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto &[seconds, raw] = points[i];
    if (!(seconds >= 0.0) || (i > 0 && seconds < points[i - 1].first)) {
      throw Refused("automation times must be seconds from 0, in order (not " +
                    std::to_string(seconds) + ")");
    }
    if (!(raw >= 0.0f && raw <= 1.0f)) {
      throw Refused("automation values must be raw values from 0 to 1 (not " + std::to_string(raw) +
                    ")");
    }
    automated.points.push_back({seconds, raw});
  }
  return automated;
}

using MidiIn = std::vector<std::pair<int64_t, py::bytes>>;

// The caller's audio: `rows` channels of `stride` frames each (C order),
// kept alive by `array`; no rows when there is none (silence).
struct Source {
  py::array_t<float, py::array::c_style> array;
  const float *audio = nullptr;
  int rows = 0;
  int64_t stride = 0;
};

Source readAudio(const py::object &audioObject, int64_t frames) {
  Source source;
  if (audioObject.is_none()) {
    return source;
  }
  source.array = py::array_t<float, py::array::c_style>::ensure(audioObject);
  if (!source.array || source.array.ndim() != 2 || source.array.shape(1) < frames) {
    throw plughost::Error("audio must be a float32 array of (channels, frames)");
  }
  source.audio = source.array.data();
  source.rows = static_cast<int>(source.array.shape(0));
  source.stride = static_cast<int64_t>(source.array.shape(1));
  return source;
}

// MIDI in, in time order: each event with its frame from the first one
// played; `next` is the first not yet sent.
struct MidiQueue {
  std::vector<plughost::MidiEvent> events;
  std::vector<int64_t> frames;
  std::size_t next = 0;
};

MidiQueue readMidi(const MidiIn &midiIn) {
  MidiQueue queue;
  queue.events.reserve(midiIn.size());
  queue.frames.reserve(midiIn.size());
  for (const auto &[frame, data] : midiIn) {
    const std::string bytes = data;
    plughost::MidiEvent event;
    std::copy_n(bytes.begin(), std::min<std::size_t>(3, bytes.size()), event.bytes);
    queue.events.push_back(event);
    queue.frames.push_back(frame);
  }
  return queue;
}

// The block loop of a render, run without the GIL: blocks of the block size
// through the plug-in, the output written from its reported delay on. Its
// buffers are made before it runs; only the MIDI the plug-in sends (and a
// block's MIDI in past 4096 events) grows while it plays.
class BlockLoop {
public:
  BlockLoop(plughost::Plugin &plugin, const Source &source, int64_t frames, MidiQueue midi,
            std::vector<Automated> &automation, float *out, int64_t total, bool keepMidi);
  // Plays the input, then `tailFrames` of silence, each time on until the
  // output is full up to there.
  void run(int64_t tailFrames);

  std::vector<plughost::MidiEvent> sent; // what the plug-in sent
  std::vector<int64_t> sentAt;           // the first frame of the block each was sent in

private:
  void play(int n);
  void upTo(int64_t end);
  void setAutomation();
  void feedInputs(int n);
  void takeEvents(int n);
  void followDelay();
  void keepOutput(int n, bool direct);

  plughost::Plugin &plugin_;
  const Source &source_;
  const int64_t frames_; // frames of input; silence after
  MidiQueue midi_;
  std::vector<Automated> &automation_;
  float *const out_; // outputs x total_
  const int64_t total_;
  const bool keepMidi_;
  const int outputs_, block_;
  const double rate_;
  // A delay beyond ten seconds is reported but not made up for; the tool
  // follows the first thousand changes (its rules).
  const int64_t maxDelay_;
  int delay_;
  int64_t skip_;         // output frames to drop in all
  int64_t skipped_ = 0;  // of them dropped so far
  int64_t written_ = 0;  // output frames written
  int64_t position_ = 0; // frames played
  int changes_ = 0;      // of the delay
  std::vector<int> map_; // the source of each input (plughost::ChannelMap)
  std::vector<float> silence_, mix_, scratch_;
  std::vector<const float *> in_;
  std::vector<float *> outPointers_;
  std::vector<plughost::MidiEvent> blockEvents_;
};

BlockLoop::BlockLoop(plughost::Plugin &plugin, const Source &source, int64_t frames, MidiQueue midi,
                     std::vector<Automated> &automation, float *out, int64_t total, bool keepMidi)
    : plugin_(plugin), source_(source), frames_(frames), midi_(std::move(midi)),
      automation_(automation), out_(out), total_(total), keepMidi_(keepMidi),
      outputs_(plugin.outputs()), block_(plugin.blockSize()), rate_(plugin.sampleRate()),
      maxDelay_(static_cast<int64_t>(rate_ * 10.0)), delay_(plugin.latency()),
      skip_(delay_ <= maxDelay_ ? delay_ : 0) {
  const int inputs = std::max(0, plugin.inputs());
  map_ = plughost::mapChannels(source.rows, inputs).sources;
  const auto blockFloats = static_cast<std::size_t>(block_);
  silence_.assign(blockFloats, 0.0f);
  mix_.assign(blockFloats, 0.0f);
  scratch_.assign(blockFloats * static_cast<std::size_t>(std::max(1, outputs_)), 0.0f);
  in_.assign(static_cast<std::size_t>(std::max(1, inputs)), silence_.data());
  outPointers_.assign(static_cast<std::size_t>(std::max(1, outputs_)), nullptr);
  blockEvents_.reserve(std::min<std::size_t>(midi_.events.size(), 4096));
}

void BlockLoop::run(int64_t tailFrames) {
  for (int64_t left; (left = frames_ - position_) > 0;) {
    play(static_cast<int>(std::min<int64_t>(block_, left)));
  }
  upTo(frames_);
  for (int64_t left = tailFrames; left > 0; left -= block_) {
    play(static_cast<int>(std::min<int64_t>(block_, left)));
  }
  upTo(total_);
}

// Plays until `end` frames are written, should the delay still hold some back.
void BlockLoop::upTo(int64_t end) {
  for (int64_t left; (left = end - written_ + skip_ - skipped_) > 0 && written_ < end;) {
    play(static_cast<int>(std::min<int64_t>(block_, left)));
  }
}

// Plays n frames: of the input while position_ < frames_, else silence.
void BlockLoop::play(int n) {
  setAutomation();
  feedInputs(n);
  // The block goes to the output from `written_` on, less its first frames
  // while some of the delay is still to drop.
  const bool direct = skip_ == skipped_ && written_ + n <= total_;
  const auto blockFloats = static_cast<std::size_t>(block_);
  for (int c = 0; c < outputs_; ++c) {
    outPointers_[static_cast<std::size_t>(c)] =
        direct ? out_ + c * total_ + written_
               : scratch_.data() + static_cast<std::size_t>(c) * blockFloats;
  }
  takeEvents(n);
  plugin_.process(in_.data(), outPointers_.data(), n, blockEvents_, keepMidi_ ? &sent : nullptr);
  sentAt.resize(sent.size(), position_);
  followDelay();
  keepOutput(n, direct);
  position_ += n;
}

// Automation is set at each block's start, when its value changed.
void BlockLoop::setAutomation() {
  for (auto &a : automation_) {
    const float value =
        plughost::automationValueAt(a.points, static_cast<double>(position_) / rate_);
    if (value != a.value) {
      plugin_.setRaw(a.index, value);
      a.value = value;
    }
  }
}

void BlockLoop::feedInputs(int n) {
  const float *audio = source_.audio;
  const int64_t stride = source_.stride;
  for (std::size_t c = 0; c < map_.size(); ++c) {
    const int from = map_[c];
    if (position_ >= frames_ || from == plughost::ChannelMap::kSilence) {
      in_[c] = silence_.data();
    } else if (from == plughost::ChannelMap::kMixdown) {
      const float scale = 1.0f / static_cast<float>(source_.rows);
      for (int i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < source_.rows; ++k) {
          sum += audio[k * stride + position_ + i];
        }
        mix_[static_cast<std::size_t>(i)] = sum * scale;
      }
      in_[c] = mix_.data();
    } else {
      in_[c] = audio + from * stride + position_;
    }
  }
}

// MIDI in goes to the block its frame falls in.
void BlockLoop::takeEvents(int n) {
  blockEvents_.clear();
  for (; midi_.next < midi_.events.size() && midi_.frames[midi_.next] < position_ + n;
       ++midi_.next) {
    plughost::MidiEvent event = midi_.events[midi_.next];
    event.frame = static_cast<int>(std::max<int64_t>(0, midi_.frames[midi_.next] - position_));
    blockEvents_.push_back(event);
  }
}

// A delay changed in this block counts from this block on.
void BlockLoop::followDelay() {
  const int now = plugin_.latency();
  if (now != delay_) {
    delay_ = now;
    if (changes_++ < 1000 && now <= maxDelay_) {
      skip_ = std::max<int64_t>(now, skipped_);
    }
  }
}

// The block's frames past those of the delay still to drop, into the output.
void BlockLoop::keepOutput(int n, bool direct) {
  const int64_t drop = std::min<int64_t>(n, skip_ - skipped_);
  if (direct && drop > 0) {
    for (int c = 0; c < outputs_; ++c) {
      float *at = out_ + c * total_ + written_;
      std::copy(at + drop, at + n, at);
    }
  } else if (!direct) {
    const auto blockFloats = static_cast<std::size_t>(block_);
    for (int64_t i = drop; i < n && written_ + i - drop < total_; ++i) {
      for (int c = 0; c < outputs_; ++c) {
        out_[c * total_ + written_ + i - drop] =
            scratch_[static_cast<std::size_t>(c) * blockFloats + static_cast<std::size_t>(i)];
      }
    }
  }
  skipped_ += drop;
  written_ = std::min(total_, written_ + n - drop);
}

// The plug-in made ready for a render: its transport, then (`reset`) a
// cleared state at the song's start, then each automation's first value.
void prepare(plughost::Plugin &plugin, std::vector<Automated> &automation, bool reset, double tempo,
             double startBeat) {
  rethrowAs<Refused>([&] { plugin.setTransport(tempo, startBeat); });
  if (reset) {
    plugin.reset();
    plugin.rewind();
  }
  for (auto &a : automation) {
    rethrowAs<Refused>([&] { plugin.setRaw(a.index, a.points.front().value); });
    a.value = a.points.front().value;
  }
}

// Plays `frames` frames of `audio` (rows = channels, C order; none: silence)
// through the plug-in as `plughost render` plays a file (`reset`: from a
// cleared state and the song's start; the transport at `tempo` from
// `startBeat`): blocks of the block size over the input, then silence for
// the frames its delay holds back (dropped from the output's start), then
// `tailFrames` of silence. MIDI in goes to the block its frame falls in;
// automation is set at each block's start. The delay is read after reset and
// again after every block, as the tool reads it: one grown while playing
// drops that many more frames from then on (one that shrinks drops none
// back). Returns (outputs x (frames + tailFrames)), played on in silence
// until full should the delay grow in the tail, and, when `keepMidi`, the
// events the plug-in sent, at frames from the first one played.
py::tuple render(PyPlugin &self, const py::object &audioObject, int64_t frames,
                 const MidiIn &midiIn, std::vector<Automated> automation, bool reset,
                 int64_t tailFrames, bool keepMidi, double tempo, double startBeat) {
  if (frames < 0 || tailFrames < 0) {
    throw plughost::Error("the frames and the tail must not be negative");
  }
  const Source source = readAudio(audioObject, frames);
  MidiQueue midi = readMidi(midiIn);

  Claim claim(self);
  plughost::Plugin &plugin = self.plugin;
  prepare(plugin, automation, reset, tempo, startBeat);
  const int64_t total = frames + tailFrames;
  py::array_t<float> out(
      {static_cast<py::ssize_t>(std::max(0, plugin.outputs())), static_cast<py::ssize_t>(total)});
  BlockLoop loop(plugin, source, frames, std::move(midi), automation, out.mutable_data(), total,
                 keepMidi);
  {
    py::gil_scoped_release release;
    loop.run(tailFrames);
  }
  py::list sent;
  for (std::size_t i = 0; i < loop.sent.size(); ++i) {
    const plughost::MidiEvent &event = loop.sent[i];
    sent.append(py::make_tuple(loop.sentAt[i] + event.frame,
                               py::bytes(reinterpret_cast<const char *>(event.bytes), 3)));
  }
  return py::make_tuple(out, sent);
}

// The Python classes of the failures, made when the module loads.
PyObject *baseError, *notFoundError, *notAPluginError, *refusedError, *unknownError, *busyError,
    *refusedPresetError, *crashedError;

void translate(std::exception_ptr p) {
  try {
    if (p) {
      std::rethrow_exception(p);
    }
  } catch (const NotFound &e) {
    PyErr_SetString(notFoundError, e.what());
  } catch (const NotAPlugin &e) {
    PyErr_SetString(notAPluginError, e.what());
  } catch (const Refused &e) {
    PyErr_SetString(refusedError, e.what());
  } catch (const UnknownParameter &e) {
    PyErr_SetString(unknownError, e.what());
  } catch (const Busy &e) {
    PyErr_SetString(busyError, e.what());
  } catch (const RefusedPreset &e) {
    PyErr_SetString(refusedPresetError, e.what());
  } catch (const plughost::PluginCrashed &e) {
    PyErr_SetString(crashedError, e.what());
  } catch (const plughost::Error &e) {
    PyErr_SetString(baseError, e.what());
  }
}

PyObject *newException(py::module_ &m, const char *name, py::tuple bases, const char *doc) {
  const std::string qualified = std::string("plughost.") + name;
  PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
  if (type == nullptr) {
    throw py::error_already_set();
  }
  m.add_object(name, py::handle(type));
  return type;
}

py::dict scanEntry(const plughost::ScanEntry &e) {
  py::dict d;
  d["path"] = e.path;
  d["error"] = e.error;
  d["name"] = e.name;
  d["vendor"] = e.vendor;
  d["product"] = e.product;
  d["id"] = e.uniqueId;
  d["version"] = e.version;
  d["inputs"] = e.inputs;
  d["outputs"] = e.outputs;
  d["is_instrument"] = e.instrument;
  d["accepts_midi"] = e.takesMidi;
  return d;
}

py::dict validateReport(const plughost::ValidateReport &r) {
  py::list tests;
  for (const auto &t : r.tests) {
    py::dict d;
    d["name"] = t.name;
    d["level"] = t.level;
    d["status"] = std::string(plughost::statusName(t.status));
    d["details"] = t.details;
    d["measurements"] = t.measurements;
    d["last_step"] = t.lastStep;
    d["seconds"] = t.seconds;
    d["repeat"] = t.repeat;
    tests.append(d);
  }
  py::dict d;
  d["plugin"] = r.plugin;
  d["path"] = r.path;
  d["seed"] = r.seed;
  d["level"] = r.level;
  d["tests"] = tests;
  d["passed"] = r.passed;
  d["failed"] = r.failed;
  d["warnings"] = r.warnings;
  d["skipped"] = r.skipped;
  d["ok"] = r.ok();
  return d;
}

// The sample formats by the words `plughost render --sample-format` takes.
plughost::SampleFormat sampleFormatFor(const std::string &word) {
  static const std::pair<const char *, plughost::SampleFormat> kWords[] = {
      {"default", plughost::SampleFormat::Default},
      {"float", plughost::SampleFormat::Float32},
      {"pcm16", plughost::SampleFormat::Pcm16},
      {"pcm24", plughost::SampleFormat::Pcm24},
      {"pcm32", plughost::SampleFormat::Pcm32}};
  for (const auto &[name, format] : kWords) {
    if (word == name) {
      return format;
    }
  }
  throw Refused("sample format '" + word + "' is not one of default, float, pcm16, pcm24, pcm32");
}

// Renders `input` into `output` through the plug-ins and stream options of
// the chain file `chainPath`, as `plughost render --chain FILE IN -o OUT`
// does; what the render did as its --json line.
std::string renderFile(const std::string &chainPath, const std::string &input,
                       const std::string &output, const std::string &format,
                       const std::string &sampleFormat, double quality, bool noClobber) {
  plughost::RenderOptions options = plughost::readChainFile(chainPath);
  options.input = input;
  options.output = output;
  options.format = format;
  options.sampleFormat = sampleFormatFor(sampleFormat);
  options.quality = quality;
  options.noClobber = noClobber;
  options.progress = false;
  std::string error;
  if (!plughost::checkRenderOptions(options, error) || !plughost::checkSource(options, error)) {
    throw plughost::Error(error);
  }
  plughost::RenderResult result;
  {
    py::gil_scoped_release release;
    result = plughost::render(options);
  }
  return plughost::renderJson(options, result);
}

} // namespace

PYBIND11_MODULE(_plughost, m) {
  m.doc() = "The plughost engine's API; use the package plughost, which builds on it.";

  baseError = newException(m, "PluginError", py::make_tuple(py::handle(PyExc_RuntimeError)),
                           "A failure of the engine, with the tool's one-line message.");
  const py::handle base(baseError);
  notFoundError =
      newException(m, "PluginNotFoundError", py::make_tuple(base, py::handle(PyExc_LookupError)),
                   "No plug-in library of that path or name.");
  notAPluginError = newException(m, "NotAPluginError", py::make_tuple(base),
                                 "A file that does not load or open as a plug-in.");
  refusedError = newException(
      m, "RefusedValueError", py::make_tuple(base, py::handle(PyExc_ValueError)),
      "A value the parameter (or program list) does not take; the value is unchanged.");
  unknownError =
      newException(m, "UnknownParameterError", py::make_tuple(base, py::handle(PyExc_KeyError)),
                   "No parameter of that name or index, or several match.");
  busyError = newException(m, "PluginBusyError", py::make_tuple(base),
                           "The Plugin is in use by another thread.");
  refusedPresetError = newException(
      m, "RefusedPresetError", py::make_tuple(base, py::handle(PyExc_ValueError)),
      "A preset file the plug-in does not take (not whole and consistent, made for another "
      "plug-in, counts that are not its own); the plug-in is unchanged.");
  crashedError = newException(
      m, "PluginCrashed", py::make_tuple(base),
      "An isolated plug-in's process crashed, hung past its time limit or sent what it must not; "
      "the message says which and what it was doing. Plugin.reopen() starts it again.");
  py::register_exception_translator(&translate);

  m.def(
      "find_plugin",
      [](const std::string &name, const std::string &programFolder) {
        return rethrowAs<NotFound>([&] { return plughost::findPlugin(name, programFolder); });
      },
      py::arg("path_or_name"), py::arg("program_folder"),
      "The library file for a path, a file name or a shown name, found as the tool finds it.");
  m.def("plugin_folders", &plughost::pluginFolders,
        "The folders searched for a bare name before the program's own.");

  py::class_<Automated>(m, "_Automated").def(py::init(&makeAutomated));

  using plughost::Plugin;
  py::class_<PyPlugin>(m, "_Plugin")
      .def_static("open", &openPlugin, py::arg("path_or_name"), py::arg("sample_rate"),
                  py::arg("block_size"), py::arg("isolated") = false,
                  py::arg("program") = std::string(), py::arg("timeout") = 0.0)
      .def_property_readonly("isolated", heldGetter(&Plugin::isolated))
      .def("reopen",
           [](PyPlugin &p) {
             Claim claim(p);
             py::gil_scoped_release released;
             p.plugin.reopen();
           })
      .def_property_readonly("path", heldGetter(&Plugin::path))
      .def_property_readonly("name", heldGetter(&Plugin::name))
      .def_property_readonly("vendor", heldGetter(&Plugin::vendor))
      .def_property_readonly("product", heldGetter(&Plugin::product))
      .def_property_readonly("id", heldGetter(&Plugin::uniqueId))
      .def_property_readonly("version", heldGetter(&Plugin::version))
      .def_property_readonly("inputs", heldGetter(&Plugin::inputs))
      .def_property_readonly("outputs", heldGetter(&Plugin::outputs))
      .def_property_readonly("is_instrument", heldGetter(&Plugin::isInstrument))
      .def_property_readonly("accepts_midi", heldGetter(&Plugin::acceptsMidi))
      .def_property_readonly("latency", heldGetter(&Plugin::latency))
      .def_property_readonly("tail_frames", heldGetter(&Plugin::tailFrames))
      .def_property_readonly("sample_rate", heldGetter(&Plugin::sampleRate))
      .def_property_readonly("block_size", heldGetter(&Plugin::blockSize))
      .def_property_readonly("parameter_count", heldGetter(&Plugin::parameterCount))
      .def_property_readonly("program_count", heldGetter(&Plugin::programCount))
      .def("parameter",
           [](PyPlugin &p, int index) {
             Claim claim(p);
             const auto info =
                 rethrowAs<UnknownParameter>([&] { return p.plugin.parameter(index); });
             return py::make_tuple(info.index, info.name, info.label, info.display, info.raw);
           })
      .def("find_parameter",
           [](PyPlugin &p, const std::string &name) {
             Claim claim(p);
             return rethrowAs<UnknownParameter>([&] { return p.plugin.findParameter(name); });
           })
      .def("raw",
           [](PyPlugin &p, int index) {
             Claim claim(p);
             return rethrowAs<UnknownParameter>([&] { return p.plugin.raw(index); });
           })
      .def("display",
           [](PyPlugin &p, int index) {
             Claim claim(p);
             return rethrowAs<UnknownParameter>([&] { return p.plugin.display(index); });
           })
      // An index out of range is an unknown parameter; a value it refuses is
      // a refused value.
      .def("set_raw",
           [](PyPlugin &p, int index, float raw) {
             Claim claim(p);
             rethrowAs<UnknownParameter>([&] { return p.plugin.parameter(index); });
             rethrowAs<Refused>([&] { p.plugin.setRaw(index, raw); });
           })
      .def("set_display",
           [](PyPlugin &p, int index, const std::string &text) {
             Claim claim(p);
             rethrowAs<UnknownParameter>([&] { return p.plugin.parameter(index); });
             rethrowAs<Refused>([&] { p.plugin.setDisplay(index, text); });
           })
      .def("program_name",
           [](PyPlugin &p, int index) {
             Claim claim(p);
             return rethrowAs<Refused>([&] { return p.plugin.programName(index); });
           })
      .def_property("program", heldGetter(&Plugin::program),
                    [](PyPlugin &p, int index) {
                      Claim claim(p);
                      rethrowAs<Refused>([&] { p.plugin.setProgram(index); });
                    })
      .def("reset",
           [](PyPlugin &p) {
             Claim claim(p);
             p.plugin.reset();
             p.plugin.rewind();
           })
      .def("load_preset", &loadPreset, py::arg("path"), py::arg("force"))
      .def(
          "save_preset", [](PyPlugin &p, const std::string &path) { savePreset(p, path, false); },
          py::arg("path"))
      .def(
          "save_bank", [](PyPlugin &p, const std::string &path) { savePreset(p, path, true); },
          py::arg("path"))
      .def("render", &render, py::arg("audio"), py::arg("frames"), py::arg("midi"),
           py::arg("automation"), py::arg("reset"), py::arg("tail_frames"), py::arg("keep_midi"),
           py::arg("tempo"), py::arg("start_beat"));

  m.def(
      "scan",
      [](const std::vector<std::string> &folders, const std::string &program, double timeout,
         int jobs, bool rescan) {
        plughost::ScanOptions options;
        options.program = program;
        options.timeout = timeout;
        options.jobs = jobs;
        options.rescan = rescan;
        std::vector<plughost::ScanEntry> entries;
        {
          py::gil_scoped_release release;
          entries = plughost::scan(folders, options);
        }
        py::list out;
        for (const auto &e : entries) {
          out.append(scanEntry(e));
        }
        return out;
      },
      py::arg("folders"), py::arg("program"), py::arg("timeout"), py::arg("jobs"),
      py::arg("rescan"));
  m.def(
      "validate",
      [](const std::string &plugin, const std::string &program, int level,
         std::optional<uint64_t> seed, const std::string &only, const std::string &skip,
         double timeout) {
        plughost::ValidateOptions options;
        options.program = program;
        options.level = level;
        options.seed = seed;
        options.only = only;
        options.skip = skip;
        options.timeout = timeout;
        plughost::ValidateReport report;
        {
          py::gil_scoped_release release;
          report = plughost::validatePlugin(plugin, options);
        }
        return validateReport(report);
      },
      py::arg("plugin"), py::arg("program"), py::arg("level"), py::arg("seed"), py::arg("only"),
      py::arg("skip"), py::arg("timeout"));
  m.def("render_file", &renderFile, py::arg("chain_file"), py::arg("input"), py::arg("output"),
        py::arg("format"), py::arg("sample_format"), py::arg("quality"), py::arg("no_clobber"),
        "Renders a file through a chain file's plug-ins (GIL released); the --json line.");
  m.def(
      "read_chain_file",
      [](const std::string &path) {
        return plughost::chainFileJson(plughost::readChainFile(path));
      },
      py::arg("path"), "A chain file's text as the engine reads and would write it.");
  m.def(
      "save_chain_file",
      [](const std::string &from, const std::string &to) {
        plughost::saveChainFile(to, plughost::readChainFile(from));
      },
      py::arg("from_path"), py::arg("to_path"),
      "Reads the chain file `from_path` and writes it to `to_path` as the engine writes them.");
}
