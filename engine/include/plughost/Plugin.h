// Hosting one plug-in of the binary interface: finding its library, opening
// an instance, reading what it is, setting its parameters and programs, and
// processing audio and MIDI through it.
//
// Thread safety: one Plugin is used from one thread at a time (calls on
// different Plugins may run at once). Every failure is thrown as
// plughost::Error.
#pragma once

#include "plughost/Error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plughost {

// The folders searched for a bare plug-in name before the program's own:
// those of VST_PATH and LXVST_PATH, then (not on Windows) ~/.vst, ~/.lxvst,
// /usr/lib/vst, /usr/lib/lxvst and /usr/local/lib/vst.
std::vector<std::string> pluginFolders();

// The library file for `pathOrName`, found as the tool finds it: a path
// (anything with a folder in it, such as ./x.so) is taken as it is; a bare
// name ("QERN" finds QERN.so or QERN.dll) is looked up in pluginFolders()
// with their subfolders, then beside the running program and in its
// ../lib/vst, then as NAME-vst in pluginFolders(); never in the current
// folder. When no file goes by that name, it is the name a plug-in shows in
// `plughost list` (its effect name or product, case and surrounding spaces
// aside: "Wendaro" finds QERN), the libraries of those folders probed by
// the plughost program through the user's scan cache; only when the running
// program is plughost (see the overload below for other hosts). Throws Error
// when nothing is found (naming the nearest shown names) or several plug-ins
// show the name (naming their paths).
std::string findPlugin(const std::string &pathOrName);
// That order in a few words, for help texts.
const char *pluginSearchOrder();
// The same as the plughost program in `programFolder` finds it: that folder
// and its ../lib/vst take the place of the running program's, and that
// program probes the libraries for a shown name. For hosts that are not that
// program (a scripting language's interpreter, whose own folder holds other
// programs).
std::string findPlugin(const std::string &pathOrName, const std::string &programFolder);

// A parameter as the plug-in shows it; texts with surrounding spaces removed.
struct ParameterInfo {
  int index = 0;
  std::string name;
  std::string label;   // its unit, such as "dB"
  std::string display; // what it shows at its current value
  float raw = 0.0f;    // its current value, 0 to 1
};

// One short MIDI message (note, control change, ...) at a frame of a block.
struct MidiEvent {
  int frame = 0; // from the block's first frame
  uint8_t bytes[3] = {0, 0, 0};
};

// A parameter's new raw value from a frame of a block on.
struct ParameterChange {
  int frame = 0;
  int index = 0;
  float raw = 0.0f; // 0 to 1
};

// How a plug-in is hosted in a child process (Plugin::openIsolated).
struct IsolationOptions {
  // The plughost program that serves a library of this build's own kind;
  // empty: the running program when it is plughost, else the one
  // findChildHost (ChildHost.h) finds. A library of another kind is always
  // served by the build for its kind, found by findChildHost.
  std::string program;
  // A call the child does not answer within this many seconds ends it: the
  // call throws PluginCrashed. Opening may take `openTimeoutSeconds` (a
  // first start of wine in a new prefix takes minutes). 0: no limit.
  double timeoutSeconds = 60.0;
  double openTimeoutSeconds = 600.0;
  // The whole command that serves, in place of the program found above
  // (for a server that is not plughost, such as a test's).
  std::vector<std::string> command;
};

class Plugin {
public:
  struct Impl; // in this process, or in a child
  // Finds the library (findPlugin(pathOrName)), loads it, opens an instance and gets it
  // ready to process blocks of up to `blockSize` frames (1 to 65536) at
  // `sampleRate` (1000 to 768000 Hz). Throws Error with the tool's reason
  // when any step fails.
  // A library of a kind this build cannot load (a Windows DLL on Linux, a
  // library of the other width) is opened as openIsolated opens it.
  static Plugin open(const std::string &pathOrName, double sampleRate = 44100, int blockSize = 512);
  // The same, the plug-in hosted by a plughost in a child process (under
  // wine for a Windows DLL), driven through this same API: whatever the
  // plug-in does there ends at most the child. A call during which the
  // child crashes, hangs past the time limit or breaks the protocol throws
  // PluginCrashed, and so does every call after it until reopen(). Paths
  // given to the preset calls are read and written by the child.
  static Plugin openIsolated(const std::string &pathOrName, double sampleRate = 44100,
                             int blockSize = 512, const IsolationOptions &options = {});

  Plugin(Plugin &&other) noexcept;
  Plugin &operator=(Plugin &&other) noexcept;
  ~Plugin(); // closes the instance, then unloads the library
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;

  // Identity, as the plug-in answers (texts without surrounding spaces). A
  // moved-from Plugin throws Error on every call.
  const std::string &path() const; // the library file loaded
  std::string name() const;        // its effect name
  std::string vendor() const;
  std::string product() const;
  std::string uniqueId() const; // four characters ("QER2"), or 0x... when not printable
  int version() const;
  int inputs() const;  // audio inputs
  int outputs() const; // audio outputs
  bool isInstrument() const;
  bool acceptsMidi() const; // an instrument, or says it receives events
  int latency() const;      // frames of delay it reports now (0 when none)
  int tailFrames() const;   // its answer to the tail request (0: it does not say)
  double sampleRate() const;
  int blockSize() const;

  // Parameters, indices from 0. An index out of range throws Error.
  int parameterCount() const;
  ParameterInfo parameter(int index) const;
  // The index of the parameter named `nameOrIndex`: an index as digits, or a
  // name matched without regard to case or surrounding spaces (as --set
  // does); throws Error naming the known parameters when none or several
  // match.
  int findParameter(const std::string &nameOrIndex) const;
  void setRaw(int index, float raw); // raw outside 0 to 1 (or not a number) throws
  float raw(int index) const;
  std::string display(int index) const;
  // Sets the parameter to the value that shows `text`, as --set NAME=TEXT
  // does: a display ("-6 dB", "Cut-off"), a number to the display's
  // precision, or "raw:V" for the raw value V. Throws Error naming the
  // nearest displays when the parameter never shows it; the value is then
  // unchanged.
  void setDisplay(int index, const std::string &text);

  // Programs, indices from 0. An index out of range throws Error.
  int programCount() const;
  std::string programName(int index) const;
  int program() const;
  void setProgram(int index);

  // Presets in the interface's own files: a program (.fxp) or a bank of all
  // the programs (.fxb), each holding parameter values or, for a plug-in that
  // declares state blocks and hands one over, its opaque state block.
  // loadPreset reads either kind, told by its content: a program goes to the
  // current program, a bank to the programs from the first (the current
  // program then the bank's, or the one selected before). It refuses, with
  // the plug-in unchanged, a file that is not whole and consistent (sizes
  // that disagree with its length, cut short, a state block past 64 MiB), a
  // parameter count that is not the plug-in's, more programs than it has, a
  // state block for a plug-in that declares none, and a file made for
  // another plug-in identifier unless `force` (an identifier renamed).
  void loadPreset(const std::string &path, bool force = false);
  // Write the current program or the bank (every program selected in turn,
  // then the current one again) to `path`, replacing a file there; written
  // whole or not at all. Saved, loaded into a fresh instance and saved again
  // gives the same bytes.
  void savePreset(const std::string &path);
  void saveBank(const std::string &path);

  // Processes one block of `frames` frames (0 to blockSize()). `inputs`
  // holds inputs() channels of `frames` samples (null when there are
  // none); `outputs` gets outputs() channels, overwritten (they may be the
  // input buffers). `midiIn` is sent to the plug-in before the block;
  // `midiOut`, when given, gets what the plug-in sent during it, appended,
  // at frames from the block's start. `changes` are applied at their
  // frames: the block is processed in parts split there. Events and changes
  // must lie within the block in frame order. Throws Error on a misuse
  // (nothing is processed then) and when the plug-in wrote outside the
  // buffers it was given (the outputs are then left as they were).
  // Allocates only when midiOut grows or midiIn holds more events than any
  // block before.
  void process(const float *const *inputs, float *const *outputs, int frames,
               const std::vector<MidiEvent> &midiIn = {}, std::vector<MidiEvent> *midiOut = nullptr,
               const std::vector<ParameterChange> &changes = {});
  // Suspends and resumes the plug-in, which clears what it holds of the
  // audio so far (delay lines, envelopes, levels).
  void reset();
  // Moves the host's song position back to the first frame, where it stands
  // when the Plugin is opened (it advances with every frame processed).
  void rewind();
  // The host's transport as the plug-in reads it, as render's --tempo and
  // --start-beat set it: `tempo` quarter notes per minute (4 to 999) and
  // `startBeat`, the song position of the first frame in quarter notes (any
  // finite number). Both hold until set again; a Plugin opens at 120 and 0.
  // Throws Error, nothing changed, for values out of range.
  void setTransport(double tempo, double startBeat);
  double tempo() const;
  double startBeat() const;

  // Whether the plug-in runs in a child process.
  bool isolated() const;
  // Starts a new child for an isolated plug-in (after PluginCrashed) and
  // opens the plug-in there with the program, parameter values and
  // transport it last had; throws Error for a plug-in in this process, and
  // PluginCrashed when the new child fails too.
  void reopen();

private:
  explicit Plugin(std::unique_ptr<Impl> impl);
  Impl &impl() const;
  std::unique_ptr<Impl> impl_;
};

} // namespace plughost
