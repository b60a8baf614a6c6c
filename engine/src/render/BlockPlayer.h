// The third stage of a render: playing blocks to the plug-in. Each call
// takes one block of the file (or silence, for the tail), maps its channels
// onto the plug-in's inputs, processes it on cleared outputs, and records
// what the plug-in sent and how loud each output was. It also watches the
// plug-in's delay: read after resume and again whenever the plug-in tells
// the host that its inputs and outputs changed. Every buffer the plug-in
// gets has guard samples around it, checked after each call: a write
// outside a buffer ends the render.
#pragma once

#include "midi/MidiFileWriter.h"
#include "plughost/RenderTypes.h"
#include "render/Automation.h"
#include "render/Timeline.h"

#include "host/Guarded.h"
#include "host/PluginHost.h"

#include <cstdint>
#include <vector>

namespace plughost {

class BlockPlayer {
public:
  BlockPlayer(host::PluginInstance &instance, const RenderOptions &options, RenderResult &result,
              const std::vector<int> &channelMap, int fileChannels, bool overwriting);
  ~BlockPlayer();
  BlockPlayer(const BlockPlayer &) = delete;
  BlockPlayer &operator=(const BlockPlayer &) = delete;

  // Events sent to the plug-in, at frames from the start of the render, in
  // time order: each goes through the events request before the block in
  // which it falls, with its frame within the block. Call before start().
  void setIncoming(std::vector<TimedMidiMessage> events);
  // In a chain: this plug-in's outputs are `next`'s input channels (mapped
  // as its channel map says, the file's frames not used), and the events it
  // sends in a block go to `next`'s MIDI in for the same block, at the same
  // frames (at most kMidiPerBlock of a block; the rest are counted as
  // dropped). `next` plays each block after this one and takes no other
  // events. Call before start().
  void forwardTo(BlockPlayer &next);
  // With a sidechain: the file's frames hold `main` channels of the input,
  // then the sidechain's (the timeline measures the input's alone).
  void setMainChannels(int main) { mainChannels_ = main; }
  // Parameters set again before each block, to their value at its start.
  void setAutomation(std::vector<ParamSetting> automation) { automation_ = std::move(automation); }
  // Sample rate, block size, resume; answers the delay the plug-in reports.
  int32_t start(double sampleRate);
  // Plays `frames` interleaved frames of the file (null: silence) starting
  // at `startFrame`; `block` gets the block's timeline record. False with
  // `error` when the plug-in wrote outside the buffers it was given.
  bool play(const float *file, int32_t frames, int64_t startFrame, BlockRecord &block,
            std::string &error);
  // The plug-in's outputs of the last block.
  const float *const *outputs() { return out_.pointers(); }
  // True once after a block in which the plug-in reported a new delay.
  bool delayChanged(int32_t &delay);
  // Suspends and stops watching the plug-in's requests (call it before the
  // instance closes); answers whether the plug-in sends MIDI.
  bool stop();

  // Events sent, in order (with --midi only): at most kMidiPerBlock of a
  // block and kMidiInAll in all; the rest are counted in the result.
  static constexpr std::size_t kMidiPerBlock = 4096;
  static constexpr std::size_t kMidiInAll = std::size_t{1} << 20;
  std::vector<TimedMidiMessage> midi;

private:
  // The steps of play(), in order.
  void measureInput(const float *file, int32_t n, int64_t startFrame, BlockRecord &block) const;
  void applyAutomation(BlockRecord &block);
  void process(const float *file, int32_t n, int64_t startFrame);
  bool buffersIntact(int32_t n, std::string &error);
  void collectEvents(BlockRecord &block);
  void measureOutputs(int32_t n, BlockRecord &block);
  void sendIncoming(int64_t startFrame, int32_t frames);
  static void onRequest(void *context, const host::RecordedRequest &request, void *ptr);

  host::PluginInstance &instance_;
  const RenderOptions &options_;
  RenderResult &result_;
  const std::vector<int> &channelMap_;
  int fileChannels_;
  int mainChannels_;
  bool overwriting_;
  bool withTimeline_; // the input's levels are measured only for the timeline
  bool keepMidi_;     // events are kept only for a MIDI file
  double beatsPerFrame_ = 0.0;
  double sampleRate_ = 44100.0;
  host::GuardedChannels in_, out_;
  int held_ = -1;
  int lastLoudest_ = 0;
  int32_t delay_ = 0;
  volatile bool ioChanged_ = false;
  bool stopped_ = false;
  std::vector<ParamSetting> automation_; // `value`: the value last set
  std::vector<TimedMidiMessage> incoming_;
  std::size_t nextIncoming_ = 0;
  std::vector<fw::MidiEventRecord> inRecords_; // one per incoming event, filled in place
  std::vector<fw::IntPtr> inList_;             // an event list with room for every event
  BlockPlayer *next_ = nullptr;                // the next plug-in of a chain
  BlockPlayer *previous_ = nullptr;            // the one whose outputs are our inputs
  bool forwarded_ = false;  // incoming_ holds the block's events from the last one
  int32_t blockFrames_ = 0; // frames of the block being played
  void receive(int64_t frame, const uint8_t bytes[3]);
};

} // namespace plughost
