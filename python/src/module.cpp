// _plughost: the engine's public API for Python. The package plughost
// (python/plughost/__init__.py) builds its classes on this module; this file
// holds what must run without the interpreter: the block loop of a render,
// with the GIL released, and the claim that keeps a plug-in to one thread.
#include "plughost/Error.h"
#include "plughost/Plugin.h"
#include "plughost/Scan.h"
#include "plughost/Validate.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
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

// Runs `call`, raising what the engine throws as `Kind` (same message).
template <class Kind, class Call> auto rethrowAs(Call &&call) {
  try {
    return call();
  } catch (const Busy &) {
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
                                     int blockSize) {
  try {
    return std::make_unique<PyPlugin>(plughost::Plugin::open(pathOrName, sampleRate, blockSize));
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

// A parameter's automation: its index and (seconds, raw) points in time
// order, as the tool plays --set NAME=V1@T1,...
struct Automated {
  int index = 0;
  std::vector<std::pair<double, float>> points;
  float value = 0.0f; // the value last set
};

// The value at `seconds`: linear between points, held before the first and
// after the last (the tool's rule).
float valueAt(const std::vector<std::pair<double, float>> &points, double seconds) {
  if (seconds <= points.front().first) {
    return points.front().second;
  }
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto &a = points[i - 1];
    const auto &b = points[i];
    if (seconds < b.first) {
      const double share = (seconds - a.first) / (b.first - a.first);
      return static_cast<float>(a.second + share * (b.second - a.second));
    }
  }
  return points.back().second;
}

constexpr int kSilence = -1;
constexpr int kMixdown = -2;

// Which row of the caller's array feeds each input, by the tool's rule: the
// same number of channels one to one; mono feeds the first two inputs;
// several channels into one input are mixed down (their mean); inputs beyond
// the rows get silence; rows beyond the inputs are left out.
std::vector<int> channelMap(int rows, int inputs) {
  std::vector<int> map(static_cast<std::size_t>(inputs), kSilence);
  if (rows == 0) {
    return map;
  }
  if (inputs == 1 && rows > 1) {
    map[0] = kMixdown;
    return map;
  }
  for (int c = 0; c < inputs; ++c) {
    if (c < rows) {
      map[static_cast<std::size_t>(c)] = c;
    } else if (rows == 1 && c == 1) {
      map[1] = 0;
    }
  }
  return map;
}

using MidiIn = std::vector<std::pair<int64_t, py::bytes>>;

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
py::tuple render(PyPlugin &self, py::object audioObject, int64_t frames, const MidiIn &midiIn,
                 std::vector<Automated> automation, bool reset, int64_t tailFrames, bool keepMidi,
                 double tempo, double startBeat) {
  if (frames < 0 || tailFrames < 0) {
    throw plughost::Error("the frames and the tail must not be negative");
  }
  const float *audio = nullptr;
  int rows = 0;
  py::array_t<float, py::array::c_style> array;
  if (!audioObject.is_none()) {
    array = py::array_t<float, py::array::c_style>::ensure(audioObject);
    if (!array || array.ndim() != 2 || array.shape(1) < frames) {
      throw plughost::Error("audio must be a float32 array of (channels, frames)");
    }
    audio = array.data();
    rows = static_cast<int>(array.shape(0));
  }
  const int64_t stride = audio ? static_cast<int64_t>(array.shape(1)) : 0;
  std::vector<plughost::MidiEvent> events;
  events.reserve(midiIn.size());
  std::vector<int64_t> eventFrames;
  eventFrames.reserve(midiIn.size());
  for (const auto &[frame, data] : midiIn) {
    const std::string bytes = data;
    plughost::MidiEvent event;
    std::copy_n(bytes.begin(), std::min<std::size_t>(3, bytes.size()), event.bytes);
    events.push_back(event);
    eventFrames.push_back(frame);
  }

  Claim claim(self);
  plughost::Plugin &plugin = self.plugin;
  rethrowAs<Refused>([&] { plugin.setTransport(tempo, startBeat); });
  if (reset) {
    plugin.reset();
    plugin.rewind();
  }
  for (auto &a : automation) {
    rethrowAs<Refused>([&] { plugin.setRaw(a.index, a.points.front().second); });
    a.value = a.points.front().second;
  }
  const int inputs = plugin.inputs(), outputs = plugin.outputs(), block = plugin.blockSize();
  const double rate = plugin.sampleRate();
  // A delay beyond ten seconds is reported but not made up for; the tool
  // follows the first thousand changes (its rules).
  const int64_t maxDelay = static_cast<int64_t>(rate * 10.0);
  int delay = plugin.latency();
  int64_t skip = delay <= maxDelay ? delay : 0; // output frames to drop in all
  int64_t skipped = 0, written = 0;
  int changes = 0;
  const int64_t total = frames + tailFrames;

  py::array_t<float> out(
      {static_cast<py::ssize_t>(std::max(0, outputs)), static_cast<py::ssize_t>(total)});
  float *outData = out.mutable_data();
  const std::vector<int> map = channelMap(rows, std::max(0, inputs));
  const auto blockFloats = static_cast<std::size_t>(block);
  std::vector<float> silence(blockFloats, 0.0f), mix(blockFloats, 0.0f);
  std::vector<float> scratch(blockFloats * static_cast<std::size_t>(std::max(1, outputs)));
  std::vector<const float *> in(static_cast<std::size_t>(std::max(1, inputs)), silence.data());
  std::vector<float *> outPointers(static_cast<std::size_t>(std::max(1, outputs)), nullptr);
  std::vector<plughost::MidiEvent> blockEvents;
  blockEvents.reserve(std::min<std::size_t>(events.size(), 4096));
  std::vector<plughost::MidiEvent> sent;
  std::vector<int64_t> sentAt; // the first frame of the block each was sent in

  {
    py::gil_scoped_release release;
    std::size_t nextEvent = 0;
    int64_t position = 0; // frames played
    // Plays n frames: of the input while position < frames, else silence.
    const auto play = [&](int n) {
      for (auto &a : automation) {
        const float value = valueAt(a.points, static_cast<double>(position) / rate);
        if (value != a.value) {
          plugin.setRaw(a.index, value);
          a.value = value;
        }
      }
      for (std::size_t c = 0; c < map.size(); ++c) {
        const int source = map[c];
        if (position >= frames || source == kSilence) {
          in[c] = silence.data();
        } else if (source == kMixdown) {
          const float scale = 1.0f / static_cast<float>(rows);
          for (int i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < rows; ++k) {
              sum += audio[k * stride + position + i];
            }
            mix[static_cast<std::size_t>(i)] = sum * scale;
          }
          in[c] = mix.data();
        } else {
          in[c] = audio + source * stride + position;
        }
      }
      // The block goes to the output from `written` on, less its first
      // frames while some of the delay is still to drop.
      const bool direct = skip == skipped && written + n <= total;
      for (int c = 0; c < outputs; ++c) {
        outPointers[static_cast<std::size_t>(c)] =
            direct ? outData + c * total + written
                   : scratch.data() + static_cast<std::size_t>(c) * blockFloats;
      }
      blockEvents.clear();
      for (; nextEvent < events.size() && eventFrames[nextEvent] < position + n; ++nextEvent) {
        plughost::MidiEvent event = events[nextEvent];
        event.frame = static_cast<int>(std::max<int64_t>(0, eventFrames[nextEvent] - position));
        blockEvents.push_back(event);
      }
      plugin.process(in.data(), outPointers.data(), n, blockEvents, keepMidi ? &sent : nullptr);
      sentAt.resize(sent.size(), position);
      // A delay changed in this block counts from this block on.
      const int now = plugin.latency();
      if (now != delay) {
        delay = now;
        if (changes++ < 1000 && now <= maxDelay) {
          skip = std::max<int64_t>(now, skipped);
        }
      }
      const int64_t drop = std::min<int64_t>(n, skip - skipped);
      if (direct && drop > 0) {
        for (int c = 0; c < outputs; ++c) {
          float *at = outData + c * total + written;
          std::copy(at + drop, at + n, at);
        }
      } else if (!direct) {
        for (int64_t i = drop; i < n && written + i - drop < total; ++i) {
          for (int c = 0; c < outputs; ++c) {
            outData[c * total + written + i - drop] =
                scratch[static_cast<std::size_t>(c) * blockFloats + static_cast<std::size_t>(i)];
          }
        }
      }
      skipped += drop;
      written = std::min(total, written + n - drop);
      position += n;
    };
    const auto upTo = [&](int64_t end) { // plays until `end` frames are written
      for (int64_t left; (left = end - written + skip - skipped) > 0 && written < end;) {
        play(static_cast<int>(std::min<int64_t>(block, left)));
      }
    };
    for (int64_t left; (left = frames - position) > 0;) {
      play(static_cast<int>(std::min<int64_t>(block, left)));
    }
    upTo(frames);
    for (int64_t left = tailFrames; left > 0; left -= block) {
      play(static_cast<int>(std::min<int64_t>(block, left)));
    }
    upTo(total);
  }
  py::list midi;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    midi.append(py::make_tuple(sentAt[i] + sent[i].frame,
                               py::bytes(reinterpret_cast<const char *>(sent[i].bytes), 3)));
  }
  return py::make_tuple(out, midi);
}

// The Python classes of the failures, made when the module loads.
PyObject *baseError, *notFoundError, *notAPluginError, *refusedError, *unknownError, *busyError;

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

  py::class_<Automated>(m, "_Automated")
      .def(py::init([](int index, std::vector<std::pair<double, float>> points) {
        if (points.empty()) {
          throw Refused("an automation needs at least one (seconds, value) point");
        }
        for (std::size_t i = 0; i < points.size(); ++i) {
          const auto &[seconds, raw] = points[i];
          if (!(seconds >= 0.0) || (i > 0 && seconds < points[i - 1].first)) {
            throw Refused("automation times must be seconds from 0, in order (not " +
                          std::to_string(seconds) + ")");
          }
          if (!(raw >= 0.0f && raw <= 1.0f)) {
            throw Refused("automation values must be raw values from 0 to 1 (not " +
                          std::to_string(raw) + ")");
          }
        }
        return Automated{index, std::move(points), 0.0f};
      }));

  using plughost::Plugin;
  py::class_<PyPlugin>(m, "_Plugin")
      .def_static("open", &openPlugin, py::arg("path_or_name"), py::arg("sample_rate"),
                  py::arg("block_size"))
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
}
