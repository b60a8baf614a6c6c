#include "plot/Plot.h"

#include "files/FileNames.h"
#include "files/OutputFiles.h"
#include "process/Process.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace plughost {

namespace {

// A text as a gnuplot string expression on one line. Inside a single-quoted
// string gnuplot substitutes nothing (no backquotes, no macros, no escapes);
// only a quote would end it, and a line break would end the command. Quotes
// are not doubled inside one, because gnuplot 5.4 misreads runs of doubled
// quotes ('a''''b' is an error): the text is cut at its quotes into
// single-quoted pieces joined by the string operator, each quote given as "'"
// (a string holding nothing gnuplot substitutes). Control characters become
// spaces and bytes that are not UTF-8 become '?'.
std::string quoted(const std::string &text) {
  std::string out = "'";
  bool open = true; // inside a single-quoted piece
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\'') {
      out += open ? "'.\"'\"" : ".\"'\"";
      open = false;
      continue;
    }
    if (!open) {
      out += ".'";
      open = true;
    }
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const std::size_t n = utf8Length(text, i)) {
      out.append(text, i, n);
      i += n - 1;
    } else {
      out += '?';
    }
  }
  return open ? out + "'" : out;
}

std::vector<std::string> splitRow(const std::string &line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    cells.push_back(
        line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) {
      return cells;
    }
    start = comma + 1;
  }
}

enum class Merge { First, Sum, Max, Mean, Last, Drop };

Merge mergeOf(const std::string &column) {
  if (column == "frames" || column == "events") {
    return Merge::Sum;
  }
  if (column == "input_peak" || (column.rfind("out", 0) == 0 && column.size() > 5 &&
                                 column.compare(column.size() - 5, 5, "_peak") == 0)) {
    return Merge::Max;
  }
  if (column == "input_mean") {
    return Merge::Mean;
  }
  if (column == "cc_value" || column.rfind("param", 0) == 0) {
    return Merge::Last;
  }
  if (column == "control_changes" || column == "active_outputs") {
    return Merge::Drop;
  }
  return Merge::First;
}

} // namespace

std::string reduceTimeline(std::istream &csv, int64_t blocks, int points) {
  std::string header;
  std::getline(csv, header);
  std::string out = header + "\n";
  if (blocks <= points || points < 1) {
    for (std::string line; std::getline(csv, line);) {
      out += line + "\n";
    }
    return out;
  }
  const auto columns = splitRow(header);
  std::vector<Merge> merges;
  for (const auto &column : columns) {
    merges.push_back(mergeOf(column));
  }
  const int64_t group = (blocks + points - 1) / points;
  std::vector<std::string> first;
  std::vector<double> sums(columns.size(), 0.0);
  std::vector<std::string> last(columns.size());
  int64_t inGroup = 0;
  const auto flush = [&]() {
    if (inGroup == 0) {
      return;
    }
    char number[32];
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) {
        out += ',';
      }
      switch (merges[c]) {
      case Merge::First:
        out += c < first.size() ? first[c] : std::string();
        break;
      case Merge::Sum:
      case Merge::Max:
        std::snprintf(number, sizeof number, "%.6g", sums[c]);
        out += number;
        break;
      case Merge::Mean:
        std::snprintf(number, sizeof number, "%.6g", sums[c] / static_cast<double>(inGroup));
        out += number;
        break;
      case Merge::Last:
        out += last[c];
        break;
      case Merge::Drop:
        break;
      }
    }
    out += '\n';
    inGroup = 0;
    std::fill(sums.begin(), sums.end(), 0.0);
  };
  for (std::string line; std::getline(csv, line);) {
    const auto cells = splitRow(line);
    if (inGroup == 0) {
      first = cells;
    }
    for (std::size_t c = 0; c < columns.size() && c < cells.size(); ++c) {
      const double v = std::atof(cells[c].c_str());
      switch (merges[c]) {
      case Merge::Sum:
      case Merge::Mean:
        sums[c] += v;
        break;
      case Merge::Max:
        sums[c] = std::max(sums[c], v);
        break;
      case Merge::Last:
        if (!cells[c].empty()) {
          last[c] = cells[c];
        }
        break;
      default:
        break;
      }
    }
    if (++inGroup == group) {
      flush();
    }
  }
  flush();
  return out;
}

std::string findPlotter(std::string &error) {
  std::string program = findOnPath("gnuplot");
#if defined(_WIN32)
  if (program.empty()) {
    for (const char *candidate : {"C:\\Program Files\\gnuplot\\bin\\gnuplot.exe",
                                  "C:\\Program Files (x86)\\gnuplot\\bin\\gnuplot.exe"}) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        program = candidate;
        break;
      }
    }
  }
  if (program.empty()) {
    error = "plotting needs gnuplot, which was not found on the PATH (install gnuplot for "
            "Windows, or plot the --csv timeline elsewhere)";
  }
#else
  if (program.empty()) {
    error = "plotting needs gnuplot, which was not found on the PATH (apt-get install "
            "gnuplot-nox)";
  }
#endif
  return program;
}

std::string plotScript(const PlotRequest &request) {
  std::ostringstream s;
  const std::string csv = "'timeline.csv'";
  const double seconds = request.seconds > 0.0 ? request.seconds : 1.0;
  // The time axis: beats of the song when a tempo is given, else seconds.
  const std::string x = request.beats ? "'beat'" : "'time_s'";
  const double from = request.beats ? request.startBeat : 0.0;
  const double to = request.beats ? request.startBeat + seconds * request.tempo / 60.0 : seconds;
  char xlabel[96];
  if (request.beats) {
    std::snprintf(xlabel, sizeof xlabel, "'beat (quarter notes at %g BPM)'", request.tempo);
  } else {
    std::snprintf(xlabel, sizeof xlabel, "'time (s)'");
  }
  // Where each block ends, for the steps of the control-change value.
  const std::string blockEnd = request.beats ? "(column('beat') + column('frames') / rate * " +
                                                   std::to_string(request.tempo) + " / 60)"
                                             : "(column('time_s') + column('frames') / rate)";
  // Heights: the main plot, and a strip below it for automated parameters.
  const int mainHeight = request.kind == PlotKind::Controller ? 560 : 720;
  const int automationHeight = request.automated.empty() ? 0 : 240;
  const double share = static_cast<double>(mainHeight) / (mainHeight + automationHeight);
  const double below = 1.0 - share; // the strip's share of the picture
  // The legend goes above the plot, clear of the data.
  s << "set terminal pngcairo size " << kPlotWidth << "," << mainHeight + automationHeight
    << " font 'Sans,10'\n"
    << "set output 'plot.png'\n"
    << "set datafile separator ','\n"
    << "set key outside top center horizontal box\n"
    << "set grid\n"
    << "set xrange [" << from << ":" << to << "]\n"
    << "set xlabel " << xlabel << "\n"
    << "rate = " << request.sampleRate << "\n";
  if (request.beats && to - from >= 8.0 && to - from <= 400.0) {
    s << "set xtics 4\n"; // a tic a bar of 4/4
  }
  // Levels in dBFS (a tail or a reduction shows) with a line at full scale,
  // or linear; a block over full scale is marked on that line.
  const bool db = request.decibels;
  s << (db ? "level(v) = v > 0 ? 20 * log10(v) : -1000\n" : "level(v) = v\n");
  const std::string levelLabel = db ? "'level (dBFS, peak)'" : "'level (peak)'";
  // A fixed range, from the loudest output: gnuplot refuses to scale an axis
  // to data that is all silence.
  const double loudest = std::isfinite(request.peak) ? std::max(0.0, request.peak) : 0.0;
  char levelRange[64];
  if (db) {
    const double top = loudest > 0.0 ? std::ceil(20.0 * std::log10(loudest)) + 3.0 : 3.0;
    std::snprintf(levelRange, sizeof levelRange, "set yrange [-90:%g]\n", std::max(3.0, top));
  } else {
    std::snprintf(levelRange, sizeof levelRange, "set yrange [0:%g]\n",
                  std::max(1.05, 1.05 * loudest));
  }
  const std::string fullScale = std::string("set arrow 1 from graph 0, first ") + (db ? "0" : "1") +
                                " to graph 1, first " + (db ? "0" : "1") +
                                " nohead dt 2 lw 1.5 lc rgb '#555555' front\n";
  const std::string floor = db ? "-90" : "0";
  std::vector<std::string> levelCurves;
  if (request.hasInput) {
    levelCurves.push_back(csv + " using " + x +
                          ":(level(column('input_peak'))) with filledcurves y1=" + floor +
                          " lc rgb '#8fb3d9' title 'input level (peak)'");
  }
  std::string clipMarks;
  if (request.clipped) {
    clipMarks =
        "for [i=1:" + std::to_string(request.outputs) + "] " + csv + " using " + x +
        ":(column(sprintf('out%d_peak', i)) > 1 ? " + (db ? "0" : "1") +
        " : NaN) with points pt 7 ps 0.9 lc rgb '#e00000' title (i == 1 ? 'output over full "
        "scale' : '')";
  }
  const auto plotOf = [](const std::vector<std::string> &parts) {
    std::string line = "plot ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      line += (i == 0 ? "" : ", \\\n  ") + parts[i];
    }
    return line + "\n";
  };

  const std::string title = quoted(request.title) + " noenhanced";
  if (automationHeight > 0 || request.kind == PlotKind::Routing) {
    s << "set multiplot title " << title << "\n"
      << "set lmargin 10\n";
  } else {
    s << "set title " << title << "\n";
  }
  if (automationHeight > 0) {
    s << "unset xlabel\n";
  }
  switch (request.kind) {
  case PlotKind::Controller: {
    if (automationHeight > 0) {
      s << "set size 1," << share * 0.94 << "\nset origin 0," << below << "\n";
    }
    s << "set ylabel " << levelLabel << "\n"
      << levelRange << fullScale << "set ytics nomirror\n"
      << "set y2label 'control-change value'\n"
      << "set y2range [0:130]\n"
      << "set y2tics 0,16,127\n";
    std::vector<std::string> parts = levelCurves;
    parts.push_back(csv + " using " + blockEnd +
                    ":'cc_value' axes x1y2 with steps lw 2 lc rgb '#c0392b' title " +
                    quoted(request.controlLabel) + " noenhanced");
    if (!clipMarks.empty()) {
      parts.push_back(clipMarks);
    }
    s << plotOf(parts) << "unset y2label\nunset y2tics\nset ytics mirror\n";
    break;
  }
  case PlotKind::Routing: {
    s << "set size 1," << share * 0.38 << "\nset origin 0," << below + share * 0.56 << "\n"
      << "set ylabel " << levelLabel << "\n"
      << levelRange << fullScale << "unset xlabel\n";
    std::vector<std::string> parts = levelCurves;
    if (!clipMarks.empty()) {
      parts.push_back(clipMarks);
    }
    if (parts.empty()) { // no input and nothing over full scale: the outputs' levels
      parts.push_back("for [i=1:" + std::to_string(request.outputs) + "] " + csv + " using " + x +
                      ":(level(column(sprintf('out%d_peak', i)))) with lines lw 1 lc i title "
                      "sprintf('output %d', i)");
    }
    s << plotOf(parts) << "unset arrow 1\n"
      << "set size 1," << share * 0.56 << "\nset origin 0," << below << "\n";
    if (automationHeight == 0) {
      s << "set xlabel " << xlabel << "\n";
    }
    s << "set ylabel 'active output'\n"
      << "set yrange [0.5:" << request.outputs + 0.5 << "]\n"
      << "set ytics 1\n"
      << "unset key\n"
      << "plot for [i=1:" << request.outputs << "] " << csv << " using " << x
      << ":(column(sprintf('out%d_peak', i)) > 0 ? i : NaN) "
         "with points pt 5 ps 0.6 lc i\n"
      << "set ytics autofreq\nset key\n";
    break;
  }
  case PlotKind::Levels: {
    if (automationHeight > 0) {
      s << "set size 1," << share * 0.94 << "\nset origin 0," << below << "\n";
    }
    s << "set ylabel " << levelLabel << "\n" << levelRange << fullScale;
    std::vector<std::string> parts = levelCurves;
    parts.push_back("for [i=1:" + std::to_string(request.outputs) + "] " + csv + " using " + x +
                    ":(level(column(sprintf('out%d_peak', i)))) with lines lw 1.5 "
                    "title sprintf('output %d', i)");
    if (!clipMarks.empty()) {
      parts.push_back(clipMarks);
    }
    s << plotOf(parts);
    break;
  }
  }
  if (automationHeight > 0) {
    // Each automated parameter's raw value, block by block, named as the
    // plug-in names it.
    s << "unset arrow 1\n"
      << "set size 1," << below << "\nset origin 0,0\n"
      << "set xlabel " << xlabel << "\n"
      << "set ylabel 'parameter (raw 0 to 1)'\n"
      << "set yrange [-0.05:1.05]\n"
      << "set ytics 0,0.25,1\n";
    std::vector<std::string> parts;
    for (const auto &[index, name] : request.automated) {
      parts.push_back(csv + " using " + x + ":'param" + std::to_string(index) +
                      "' with steps lw 2 title " + quoted(name) + " noenhanced");
    }
    s << plotOf(parts);
  }
  if (automationHeight > 0 || request.kind == PlotKind::Routing) {
    s << "unset multiplot\n";
  }
  return s.str();
}

bool drawPlot(const std::string &plotter, const PlotRequest &request, const std::string &csv,
              int pngFd, const std::string &shownName, std::string &error) {
  // The descriptor is closed on every way out.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) {
        closeDescriptor(fd);
      }
    }
  } closer{pngFd};
  if (pngFd < 0) {
    error = "cannot write '" + shownName + "'";
    return false;
  }
  TemporaryFolder folder;
  if (!folder.create(error)) {
    return false;
  }
  const std::string data = folder.file("timeline.csv");
  const std::string script = folder.file("plot.gp");
  const std::string picture = folder.file("plot.png");
  const std::string log = folder.file("gnuplot.log");
  for (const auto &[path, text] : {std::pair{data, csv}, std::pair{script, plotScript(request)}}) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
      error = "cannot write the plot's data in the temporary folder '" + folder.path() + "'";
      return false;
    }
  }
  const int status = runProgram(plotter, {"plot.gp"}, folder.path(), log);
  std::string firstLine;
  {
    std::ifstream in(log);
    std::string line;
    while (firstLine.empty() && std::getline(in, line)) {
      firstLine = trimmed(line);
    }
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(picture, ec);
  if (status != 0 || ec || size == 0) {
    error = "gnuplot could not draw the plot" +
            (firstLine.empty() ? std::string() : ": " + printable(firstLine));
    return false;
  }
  std::ifstream in(picture, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool written = writeAll(pngFd, png.data(), png.size());
  const int reason = errno;
  closer.fd = -1;
  if (!closeDescriptor(pngFd) || !written || png.size() != size) {
    error = "cannot write '" + shownName + "': " + std::strerror(written ? errno : reason);
    return false;
  }
  return true;
}

} // namespace plughost
