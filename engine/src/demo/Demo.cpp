/*
 * Writes a synthesized drum loop into a folder and renders it through the QERN and GAIN plug-ins,
 * then answers a text with both render summaries and a list of the files made. The order is fixed:
 * both plug-ins are found and the folder is made before any file is written, the plotter is looked
 * up once, then the loop is written and QERN and GAIN are rendered from it. Every failure throws
 * Error, and the files already written stay in the folder.
 */
#include "plughost/Demo.h"

#include "demo/DrumLoop.h"
#include "files/OutputFiles.h"
#include "plot/Plot.h"
#include "plugin/LoadedPlugin.h"
#include "render/Render.h"
#include "render/Report.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace plughost {

namespace {

// Joined as a filesystem path, so the separator is the platform's and a folder given with a
// trailing separator gets no doubled one.
std::string inFolder(const std::string &folder, const char *name) {
  return (fs::path(folder) / name).string();
}

// The input: two bars of drums, 16-bit like most loops on disk.
bool writeLoop(const std::string &loop, std::string &error) {
  // OutputFiles shows the loop at its name only on commit; if the write fails, commit is never
  // reached and the destructor discards the uncommitted temporary.
  OutputFiles files;
  const int index = files.open(loop, false, error);
  return index >= 0 &&
         writeAudioFile(files.descriptor(index), loop, makeDrumLoop(), SampleFormat::Pcm16,
                        error) &&
         files.commit(error);
}

// QERN: the loop's level as control changes on controller 74 (cut-off);
// its gain parameter (index 1) at 0.17 keeps the loudest blocks below 127.
RenderOptions qernRender(const std::string &qern, const std::string &loop,
                         const std::string &folder, bool canPlot) {
  RenderOptions q;
  q.plugin = qern;
  q.input = loop;
  q.output = inFolder(folder, "qern-output.wav");
  q.midi = inFolder(folder, "qern-control-changes.mid");
  q.csv = inFolder(folder, "qern-timeline.csv");
  // With no plotter the plot path stays empty, and filesWritten leaves the picture out of its list
  // too.
  q.plot = canPlot ? inFolder(folder, "qern-plot.png") : std::string();
  q.tempo = kDrumLoopTempo;
  q.settings = {"1=raw:0.17"};
  return q;
}

// GAIN at 120 BPM: a fast attack (index 0) and a decay (index 1) that
// closes the envelope just before the next tick, an output every eighth.
RenderOptions gainRender(const std::string &gain, const std::string &loop,
                         const std::string &folder, bool canPlot) {
  RenderOptions g;
  g.plugin = gain;
  g.input = loop;
  g.output = inFolder(folder, "gain-output.wav");
  g.csv = inFolder(folder, "gain-timeline.csv");
  g.plot = canPlot ? inFolder(folder, "gain-plot.png") : std::string();
  g.tempo = kDrumLoopTempo;
  g.settings = {"0=raw:1", "1=raw:0.6"};
  g.tempoGiven = true; // its clock follows the tempo: the picture in beats
  return g;
}

// What the demo wrote, file by file.
std::string filesWritten(const std::string &folder, bool canPlot, const std::string &plotError) {
  // A name counts as a picture when it contains "plot", so only those entries drop out when
  // nothing can plot.
  std::string text = "Files in " + folder + ":\n";
  const struct {
    const char *name;
    const char *what;
  } kFiles[] = {
      {"drum-loop.wav", "the input: two bars of drums, mono, 16-bit"},
      {"qern-output.wav", "QERN's output (stereo; its audio passes through unchanged)"},
      {"qern-control-changes.mid", "the control changes QERN sent, as a Standard MIDI File"},
      {"qern-timeline.csv", "QERN block by block: input level, events, control-change values"},
      {"qern-plot.png", "picture: input level with the control-change values"},
      {"gain-output.wav", "GAIN's output: eight channels, one per output"},
      {"gain-timeline.csv", "GAIN block by block: input level, which output carries signal"},
      {"gain-plot.png", "picture: input level and the active output over time"},
  };
  for (const auto &file : kFiles) {
    const bool isPlot = std::string(file.name).find("plot") != std::string::npos;
    if (canPlot || !isPlot) {
      char line[160];
      // Padded to 26 columns so the descriptions line up; the longest name,
      // qern-control-changes.mid, is 24 characters, so every name fits.
      std::snprintf(line, sizeof line, "  %-26s ", file.name);
      text += line + std::string(file.what) + "\n";
    }
  }
  if (!canPlot) {
    text += "No pictures: " + plotError + "\n";
  }
  return text;
}

} // namespace

std::string runDemo(const std::string &folder) {
  std::string error;
  const std::string qern = findPluginLibrary("QERN");
  const std::string gain = findPluginLibrary("GAIN");
  // When both are missing, only QERN is named.
  if (qern.empty() || gain.empty()) {
    throw Error(std::string(qern.empty() ? "QERN" : "GAIN") + " was not found (" +
                kPluginSearchOrder + "): build the plug-ins first");
  }
  std::error_code ec;
  // The error_code overload never throws; an existing folder is accepted, while a path taken by a
  // regular file fails the is_directory check.
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    throw Error("cannot create the folder '" + folder + "'");
  }
  std::string plotError;
  // Decided once, so the render options and the file list agree on whether pictures exist.
  const bool canPlot = !findPlotter(plotError).empty();

  const std::string loop = inFolder(folder, "drum-loop.wav");
  if (!writeLoop(loop, error)) {
    throw Error(error);
  }
  // QERN goes first; if it fails, GAIN is never rendered.
  const RenderOptions q = qernRender(qern, loop, folder, canPlot);
  RenderResult qResult;
  if (!renderFile(q, qResult, error)) {
    throw Error("QERN: " + error);
  }
  const RenderOptions g = gainRender(gain, loop, folder, canPlot);
  RenderResult gResult;
  if (!renderFile(g, gResult, error)) {
    throw Error("GAIN: " + error);
  }

  char heading[128];
  // The length comes from QERN's result: the loop is 16 eighths of 0.25 s at 120 BPM, so a render
  // covering 176400 frames at 44100 Hz shows 4.0 s.
  std::snprintf(heading, sizeof heading,
                "Demo: a %.1f s drum loop at %g BPM through QERN and GAIN\n\n",
                static_cast<double>(qResult.frames) / qResult.sampleRate, kDrumLoopTempo);
  return heading + summaryText(q, qResult) + "\n" + summaryText(g, gResult) + "\n" +
         filesWritten(folder, canPlot, plotError);
}

} // namespace plughost
