// Pictures of a render's timeline, drawn by gnuplot from the timeline CSV.
#pragma once

#include <string>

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
};

// The gnuplot program, or empty with a one-line reason when there is none.
std::string findPlotter(std::string &error);

// The gnuplot script for the request (exposed for tests and debugging). It
// reads the timeline from "timeline.csv" and writes "plot.png", both in the
// folder gnuplot runs in: the only texts from outside in it are the titles,
// as single-quoted strings on one line, which gnuplot never interprets.
std::string plotScript(const PlotRequest &request);

// Draws the timeline `csv` (the text of the CSV file) into the PNG file
// `pngPath`. gnuplot runs in a private temporary folder and sees no file name
// but its own fixed ones; the picture is then copied to `pngPath`. False
// with a one-line reason on failure.
bool drawPlot(const std::string &plotter, const PlotRequest &request, const std::string &csv,
              const std::string &pngPath, std::string &error);

} // namespace plughost
