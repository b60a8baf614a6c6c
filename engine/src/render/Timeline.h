// The per-block timeline of a render: when each block played, what came in
// and what the plug-in did with it. Written as CSV and drawn by Plot.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

struct ControlChange {
  int controller;
  int value;
};

struct BlockRecord {
  int64_t startFrame = 0;
  int32_t frames = 0;
  double seconds = 0.0; // time of the block's first frame
  double beat = 0.0;    // song position of the block's first frame, in quarter notes
  float inputPeak = 0.0f;
  float inputMean = 0.0f; // mean absolute sample over the inputs' channels
  int events = 0;         // events the plug-in sent during the block
  std::vector<ControlChange> controlChanges;
  int heldControlValue = -1; // latest control-change value so far, -1 before any
  std::vector<float> outputPeaks;
  std::vector<float> paramValues; // each automated parameter's value during the block
};

struct Timeline {
  double sampleRate = 44100.0;
  int outputs = 0;
  std::vector<BlockRecord> blocks;
  std::vector<int32_t> automated; // indices of the automated parameters

  // 1-based numbers of the outputs whose block carries signal (a sample
  // other than zero).
  static std::vector<int> activeOutputs(const BlockRecord &block);
};

// The CSV text: a header line, then one line per block.
//   block,start_frame,time_s,beat,frames,input_peak,input_mean,events,
//   control_changes,cc_value,active_outputs,out1_peak,...,param<index>,...
// (a column for each automated parameter, named by its index, with the
// value it had during the block)
// control_changes lists "controller=value" pairs and active_outputs the
// output numbers, each separated by spaces; cc_value is empty before the
// first control change.
std::string timelineCsv(const Timeline &timeline);
// The same a line at a time, for a render that writes it as it plays.
std::string timelineCsvHeader(int outputs, const std::vector<int32_t> &automated = {});
std::string timelineCsvRow(int64_t index, const BlockRecord &block);
// In a chain the row's out columns are the outputs written (the last
// plug-in's) and the rest the first plug-in's; each later plug-in K adds its
// own columns after them: pK_events, pK_control_changes, pK_cc_value and a
// pK_param<INDEX> for each parameter automated on it.
std::string chainTimelineHeader(int plugin, const std::vector<int32_t> &automated);
std::string chainTimelineColumns(const BlockRecord &block); // ",..." without a newline
// The control changes a row lists; past them it says "+N more".
constexpr std::size_t kListedChanges = 128;

} // namespace plughost
