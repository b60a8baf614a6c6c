/*
 * Writes a render's BlockRecords as CSV text. timelineCsv builds a whole file from
 * timelineCsvHeader and one timelineCsvRow per block. A render that writes as it plays calls the
 * header once, then rows in block order. chainTimelineHeader and chainTimelineColumns add each
 * later chain plug-in's columns, in the same order as each other. listedChanges caps the
 * control-change list for both kinds of row.
 */
#include "render/Timeline.h"

#include <cstdio>

namespace plughost {

std::vector<int> Timeline::activeOutputs(const BlockRecord &block) {
  std::vector<int> active;
  for (std::size_t n = 0; n < block.outputPeaks.size(); ++n) {
    // Any peak above zero marks the output active, and index n is reported as output n+1.
    if (block.outputPeaks[n] > 0.0f) {
      active.push_back(static_cast<int>(n) + 1);
    }
  }
  return active;
}

std::string timelineCsvHeader(int outputs, const std::vector<int32_t> &automated) {
  std::string out = "block,start_frame,time_s,beat,frames,input_peak,input_mean,events,"
                    "control_changes,cc_value,active_outputs";
  // Rows write one column per outputPeaks entry and per paramValues entry, so each block must hold
  // outputs and automated.size() of them for the columns to line up.
  for (int n = 1; n <= outputs; ++n) {
    out += ",out" + std::to_string(n) + "_peak";
  }
  for (int32_t index : automated) {
    out += ",param" + std::to_string(index);
  }
  return out + "\n";
}

namespace {

// "controller=value" pairs separated by spaces, at most kListedChanges.
std::string listedChanges(const BlockRecord &block) {
  std::string changes;
  std::size_t listed = 0;
  for (const auto &change : block.controlChanges) {
    // For example, 130 changes list 128 pairs, then " +2 more".
    if (listed == kListedChanges) {
      changes += " +" + std::to_string(block.controlChanges.size() - listed) + " more";
      break;
    }
    // Pairs are joined by spaces, not commas, so the whole list stays in one CSV field.
    changes += (changes.empty() ? "" : " ") + std::to_string(change.controller) + "=" +
               std::to_string(change.value);
    ++listed;
  }
  return changes;
}

} // namespace

std::string chainTimelineHeader(int plugin, const std::vector<int32_t> &automated) {
  // For plugin 2 with automated {5}, this gives
  // ",p2_events,p2_control_changes,p2_cc_value,p2_param5".
  const std::string p = ",p" + std::to_string(plugin) + "_";
  std::string out = p + "events" + p + "control_changes" + p + "cc_value";
  for (int32_t index : automated) {
    out += p + "param" + std::to_string(index);
  }
  return out;
}

std::string chainTimelineColumns(const BlockRecord &block) {
  std::string out = "," + std::to_string(block.events) + "," + listedChanges(block) + ",";
  if (block.heldControlValue >= 0) {
    out += std::to_string(block.heldControlValue);
  }
  char buffer[32];
  for (float value : block.paramValues) {
    // %.6g keeps six significant digits, so 0.1234567 is written as 0.123457.
    std::snprintf(buffer, sizeof buffer, ",%.6g", static_cast<double>(value));
    out += buffer;
  }
  return out;
}

std::string timelineCsvRow(int64_t index, const BlockRecord &block) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%lld,%lld,%.6f,%.6f,%d,%.6g,%.6g,%d,",
                static_cast<long long>(index), static_cast<long long>(block.startFrame),
                block.seconds, block.beat, block.frames, static_cast<double>(block.inputPeak),
                static_cast<double>(block.inputMean), block.events);
  std::string out = buffer;
  // A row lists at most kListedChanges control changes, then how many more
  // came: a plug-in that floods its events cannot grow the timeline without
  // bound.
  out += listedChanges(block) + ",";
  // Before the first control change, heldControlValue is -1 and the field is left empty.
  if (block.heldControlValue >= 0) {
    out += std::to_string(block.heldControlValue);
  }
  out += ",";
  std::string active;
  for (int n : Timeline::activeOutputs(block)) {
    // Active outputs are separated by spaces, for example "1 3".
    active += (active.empty() ? "" : " ") + std::to_string(n);
  }
  out += active;
  for (float peak : block.outputPeaks) {
    std::snprintf(buffer, sizeof buffer, ",%.6g", static_cast<double>(peak));
    out += buffer;
  }
  for (float value : block.paramValues) {
    std::snprintf(buffer, sizeof buffer, ",%.6g", static_cast<double>(value));
    out += buffer;
  }
  return out + "\n";
}

std::string timelineCsv(const Timeline &timeline) {
  std::string out = timelineCsvHeader(timeline.outputs, timeline.automated);
  // Block numbers are positions in blocks, starting at 0.
  for (std::size_t b = 0; b < timeline.blocks.size(); ++b) {
    out += timelineCsvRow(static_cast<int64_t>(b), timeline.blocks[b]);
  }
  return out;
}

} // namespace plughost
