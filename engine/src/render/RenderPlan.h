// A render's options resolved once, before the plug-in is opened: the output
// type, the input opened (at the rate the plug-in runs at), the MIDI file's
// events at their frames, the length and the tail. The stages after it read
// the plan, not the options again.
#pragma once

#include "audio/AudioFile.h"
#include "midi/MidiFileReader.h"
#include "plughost/RenderTypes.h"
#include "render/Tail.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

struct RenderPlan {
  OutputFormat format; // the output's type and sample format, with --quality
  std::string plotter; // gnuplot's path when a picture is asked for
  bool withInput = false;
  AudioStreamInfo input; // the input as played (its rate converted), or the rate alone
  std::vector<TimedMidiMessage> incoming; // the --midi-in file's events at their frames
  int64_t length = -1;                    // frames to play; -1: to the input's end
  TailRequest tail;
};

// Checks the options, opens the input into `reader` and fills `plan` and the
// parts of `result` known before the plug-in is opened (the rate note, the
// output type). False with a one-line reason; nothing is written.
bool planRender(const RenderOptions &options, AudioReader &reader, RenderPlan &plan,
                RenderResult &result, std::string &error);

} // namespace plughost
