// What a Plugin holds: a plug-in loaded into this process, or one served by
// a plughost in a child process. Each call has Plugin's contract (Plugin.h).
#pragma once

#include "plughost/Plugin.h"

namespace plughost {

struct Plugin::Impl {
  virtual ~Impl() = default;
  virtual const std::string &path() const = 0;
  virtual std::string name() = 0;
  virtual std::string vendor() = 0;
  virtual std::string product() = 0;
  virtual std::string uniqueId() = 0;
  virtual int version() = 0;
  virtual int inputs() = 0;
  virtual int outputs() = 0;
  virtual bool isInstrument() = 0;
  virtual bool acceptsMidi() = 0;
  virtual int latency() = 0;
  virtual int tailFrames() = 0;
  virtual double sampleRate() const = 0;
  virtual int blockSize() const = 0;
  virtual int parameterCount() = 0;
  virtual ParameterInfo parameter(int index) = 0;
  virtual int findParameter(const std::string &nameOrIndex) = 0;
  virtual void setRaw(int index, float raw) = 0;
  virtual float raw(int index) = 0;
  virtual std::string display(int index) = 0;
  virtual void setDisplay(int index, const std::string &text) = 0;
  virtual int programCount() = 0;
  virtual std::string programName(int index) = 0;
  virtual int program() = 0;
  virtual void setProgram(int index) = 0;
  virtual void loadPreset(const std::string &path, bool force) = 0;
  virtual void savePreset(const std::string &path, bool bank) = 0;
  virtual void process(const float *const *inputs, float *const *outputs, int frames,
                       const std::vector<MidiEvent> &midiIn, std::vector<MidiEvent> *midiOut,
                       const std::vector<ParameterChange> &changes) = 0;
  virtual void reset() = 0;
  virtual void rewind() = 0;
  virtual void setTransport(double tempo, double startBeat) = 0;
  virtual double tempo() = 0;
  virtual double startBeat() = 0;
  virtual bool isolated() const { return false; }
  virtual void reopen() { throw Error("only an isolated plug-in is reopened"); }
};

// A plug-in served by a plughost in a child process (ChildPlugin.cpp).
std::unique_ptr<Plugin::Impl> openChildPlugin(const std::string &path, double sampleRate,
                                              int blockSize, const IsolationOptions &options);
// A plug-in loaded into this process, whatever its library's kind (Plugin.cpp).
std::unique_ptr<Plugin::Impl> openLocalPlugin(const std::string &path, double sampleRate,
                                              int blockSize);
// Whether the library at `path` is of a kind this build cannot load itself.
bool isForeignLibrary(const std::string &path);

} // namespace plughost
