// What a render is asked to do (RenderOptions, the options of `plughost
// render`) and what it did (RenderResult): the render's plain types, shared
// by the engine's rooms and its callers. The calls are in plughost/Render.h.
#pragma once

#include "plughost/SampleFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// A plug-in after the first in a chain, with its own settings (as the
// first plug-in's fields of RenderOptions).
struct ChainLink {
  std::string plugin;
  int32_t program = -1;
  std::string preset;
  bool presetForce = false;
  std::vector<std::string> settings; // "NAME=VALUE" or "INDEX=VALUE", automation too
  std::string savePreset;            // its state after the render, as .fxp or .fxb; empty: none
};

struct RenderOptions {
  std::string plugin;
  std::string input; // empty: no audio input (a MIDI file or --length gives the length)
  std::string output;
  bool split = false; // one file per output: OUTPUT-1.wav, OUTPUT-2.wav, ...
  int32_t block = 512;
  double tempo = 120.0;     // quarter notes per minute
  bool tempoGiven = false;  // --tempo named: the picture's time axis in beats
  double startBeat = 0.0;   // song position of the first frame
  int32_t program = -1;     // -1: keep the plug-in's own
  std::string preset;       // a .fxp or .fxb loaded after --program; empty: none
  bool presetForce = false; // load it whatever plug-in identifier it names
  std::string savePreset;   // the plug-in's state after the render written as a .fxp or .fxb
  std::vector<std::string> settings; // "NAME=VALUE" or "INDEX=VALUE"
  std::string midi, csv, plot;       // empty: not written
  bool plotLinear = false;           // the picture's levels on a linear scale, not in dBFS
  double quality = -1.0;             // --quality for lossy outputs, 0 to 10; below 0: default
  std::string format;                // output type; empty: from the extension
  SampleFormat sampleFormat = SampleFormat::Default;
  std::string channels; // --channels: "1", "2,1", "1,1,0"; empty: the default rule
  std::string tail;     // --tail: seconds, or "auto"; empty: none
  bool latencyCompensation = true;
  bool noClobber = false; // refuse outputs that exist
  bool progress = true;   // a progress bar when standard error is a terminal
  std::string midiIn;     // a Standard MIDI File played to the plug-in; empty: none
  // An audio file whose channels feed the first plug-in's inputs past its
  // main ones (those matching its outputs), alongside the input: the key of
  // a compressor. Empty: none.
  std::string sidechain;
  bool midiFileTempo = false; // the MIDI file's own tempo map instead of --tempo
  double length = 0.0;        // seconds rendered; 0: the input's (or the MIDI file's)
  double rate = 44100.0;      // sample rate without an audio input; with one, when rateGiven,
  bool rateGiven = false;     // the rate the input is converted to
  // The plug-ins that follow `plugin`, in order: each one's audio outputs
  // feed the next one's inputs (by the channel rule without --channels) and
  // its MIDI out the next one's MIDI in, at the same frames. The last one's
  // outputs are written, and the events it sends go to `midi`.
  std::vector<ChainLink> chain;
};

// A parameter's value at a time, in seconds from the render's start.
struct AutomationPoint {
  double seconds;
  float value;
};

struct AppliedSetting {
  int32_t index;
  std::string name;
  float value;
  std::string display;                    // the plug-in's display text after setting it
  std::vector<AutomationPoint> points;    // automation; empty for one value
  std::string label;                      // the parameter's unit
  std::vector<std::string> pointDisplays; // what each automation point displays
};

struct OutputLevel {
  float peak = 0.0f;     // largest absolute finite sample written
  int64_t clipped = 0;   // finite samples beyond full scale, clipped in an integer format
  int64_t nonFinite = 0; // not-a-number and infinite samples written
};

struct RenderResult {
  std::string effectName;
  std::string productName; // the product text, when the plug-in answers one
  std::string pluginFile;
  int32_t inputs = 0, outputs = 0;
  int inputChannels = 0;
  int sidechainChannels = 0; // the --sidechain file's (0: none)
  bool overwriting = false;
  double sampleRate = 0.0;
  int64_t frames = 0;        // input frames played
  int64_t framesWritten = 0; // per output file: the input's length and the tail
  int64_t tailFrames = 0;
  int64_t blocks = 0;
  int64_t events = 0;
  int64_t eventsIn = 0; // events of the MIDI file sent to the plug-in
  int64_t controlChanges = 0;
  std::vector<int> controllers; // controller numbers used, in order of first use
  int lowestValue = 127, highestValue = 0;
  std::vector<int64_t> blocksPerOutput; // blocks in which each output carried signal
  int64_t outputMoves = 0;              // blocks whose loudest output differs from the last one's
  int skippedMidi = 0;                  // events a MIDI file cannot hold
  int64_t droppedEvents = 0;            // beyond the host's records in one block
  int64_t midiNotKept = 0;              // events sent beyond what the MIDI file keeps
  std::vector<AppliedSetting> settings;
  std::vector<std::string> channelNotes; // how file channels reach the plug-in's inputs
  std::string rateNote;                  // the rate conversion, when there was one
  double resampledFrom = 0.0;            // the input file's rate when it was converted, else 0
  int32_t latency = 0;                   // the plug-in's delay, as last reported
  int32_t latencyAtResume = 0;           // the delay it reported after resume
  bool latencyCompensated = false;
  std::vector<int32_t> latencyChanges; // delays reported while playing
  std::string outputType;              // "WAV, 16-bit", ...
  bool integerOutput = false;
  std::vector<OutputLevel> levels;    // per output
  double seconds = 0.0;               // time the render took
  std::vector<std::string> files;     // written, in order
  std::vector<std::string> rf64Files; // WAV files past 4 GiB, written as RF64
  std::vector<std::string> warnings;  // about the plug-in (texts cut)
  // In a chain: the plug-ins after the first, each with its own figures
  // (name, file, inputs and outputs, channel notes, settings, latency,
  // events received and sent, blocks per output, warnings). The fields
  // above then describe the first plug-in, except those of the files
  // written (levels, framesWritten, tailFrames, files), which are the last
  // one's, and `chainLatency`.
  std::vector<RenderResult> chain;
  int32_t chainLatency = 0; // the delays of every plug-in added up (`latency` alone)
};

} // namespace plughost
