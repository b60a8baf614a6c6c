// Pictures of a render's timeline, drawn by gnuplot from the timeline CSV.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace plughost {

enum class PlotKind {
  Controller, // input level with the control-change values (a plug-in that sends MIDI)
  Routing,    // input level and the active output over time (more than two outputs)
  Levels,     // input and output levels
};

struct PlotRequest {
  std::string title;        // any text: shown as it is, never read as a command
  std::string controlLabel; // legend of the control-change line
  PlotKind kind = PlotKind::Levels;
  int outputs = 0;
  double seconds = 0.0;
  double sampleRate = 44100.0;
  bool beats = false;     // the time axis in beats at `tempo` (else seconds)
  double tempo = 120.0;   // quarter notes per minute
  double startBeat = 0.0; // song position of the first frame
  bool hasInput = true;   // an input level to draw (none for a render without input)
  bool decibels = true;   // levels in dBFS with a line at full scale (else linear)
  bool clipped = false;   // some output went over full scale: its blocks are marked
  double peak = 1.0;      // the loudest output sample, for the level axis
  // The automated parameters, by index (their timeline column param<index>)
  // and name: drawn over time in a strip below the levels.
  std::vector<std::pair<int32_t, std::string>> automated;
};

// The picture's width in pixels, and how many points across it the plot
// data keeps at most.
constexpr int kPlotWidth = 1200;
constexpr int kPlotPoints = 1000;

// The timeline CSV of `blocks` blocks reduced to at most `points` rows, one
// per group of consecutive blocks: each group keeps its first block's time,
// beat and block number, the sum of its frames and events, the largest peak
// of the input and of each output, the mean of the input's means, and the
// last control-change and parameter values; the lists of control changes
// and active outputs are left empty. A timeline of `points` blocks or fewer
// comes back as it is. Read a line at a time: memory follows `points`.
std::string reduceTimeline(std::istream &csv, int64_t blocks, int points = kPlotPoints);

// The gnuplot program, or empty with a one-line reason when there is none.
std::string findPlotter(std::string &error);

// The gnuplot script for the request (exposed for tests and debugging). It
// reads the timeline from "timeline.csv" and writes "plot.png", both in the
// folder gnuplot runs in: the only texts from outside in it are the titles,
// as single-quoted strings on one line, which gnuplot never interprets.
std::string plotScript(const PlotRequest &request);

// Draws the timeline `csv` (the text of the CSV file) as a PNG picture into
// the descriptor `pngFd` (closed here), named `shownName` in messages.
// gnuplot runs in a private temporary folder and sees no file name but its
// own fixed ones; the picture is then copied to `pngFd`. False with a
// one-line reason on failure.
bool drawPlot(const std::string &plotter, const PlotRequest &request, const std::string &csv,
              int pngFd, const std::string &shownName, std::string &error);

} // namespace plughost
