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
  const auto endsWith = [&column](const std::string &end) {
    return column.size() >= end.size() &&
           column.compare(column.size() - end.size(), end.size(), end) == 0;
  };
  if (endsWith("control_changes") || column == "active_outputs") {
    return Merge::Drop;
  }
  return Merge::First;
}

// Rows of the timeline merged group by group into one row each.
class RowMerger {
public:
  explicit RowMerger(const std::string &header) {
    for (const auto &column : splitRow(header)) {
      merges_.push_back(mergeOf(column));
    }
    sums_.assign(merges_.size(), 0.0);
    last_.resize(merges_.size());
  }

  int64_t rows() const { return inGroup_; }

  void add(const std::string &line) {
    const auto cells = splitRow(line);
    if (inGroup_ == 0) {
      first_ = cells;
    }
    for (std::size_t c = 0; c < merges_.size() && c < cells.size(); ++c) {
      const double v = std::atof(cells[c].c_str());
      switch (merges_[c]) {
      case Merge::Sum:
      case Merge::Mean:
        sums_[c] += v;
        break;
      case Merge::Max:
        sums_[c] = std::max(sums_[c], v);
        break;
      case Merge::Last:
        if (!cells[c].empty()) {
          last_[c] = cells[c];
        }
        break;
      default:
        break;
      }
    }
    ++inGroup_;
  }

  // Appends the group's row to `out` and starts the next group.
  void flush(std::string &out) {
    if (inGroup_ == 0) {
      return;
    }
    char number[32];
    for (std::size_t c = 0; c < merges_.size(); ++c) {
      if (c > 0) {
        out += ',';
      }
      switch (merges_[c]) {
      case Merge::First:
        out += c < first_.size() ? first_[c] : std::string();
        break;
      case Merge::Sum:
      case Merge::Max:
        std::snprintf(number, sizeof number, "%.6g", sums_[c]);
        out += number;
        break;
      case Merge::Mean:
        std::snprintf(number, sizeof number, "%.6g", sums_[c] / static_cast<double>(inGroup_));
        out += number;
        break;
      case Merge::Last:
        out += last_[c];
        break;
      case Merge::Drop:
        break;
      }
    }
    out += '\n';
    inGroup_ = 0;
    std::fill(sums_.begin(), sums_.end(), 0.0);
  }

private:
  std::vector<Merge> merges_;
  std::vector<std::string> first_;
  std::vector<double> sums_;
  std::vector<std::string> last_;
  int64_t inGroup_ = 0;
};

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
  const int64_t group = (blocks + points - 1) / points;
  RowMerger merger(header);
  for (std::string line; std::getline(csv, line);) {
    merger.add(line);
    if (merger.rows() == group) {
      merger.flush(out);
    }
  }
  merger.flush(out);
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

namespace {

// What the panels of one picture share: the time axis, the level axis and
// the curves every level panel draws.
struct PlotFrame {
  std::string csv = "'timeline.csv'";
  std::string x;                        // the time column
  std::string xlabel;                   // the time axis's label, a gnuplot string
  std::string blockEnd;                 // where each block ends, for the steps of a value
  std::string levelLabel;               // the level axis's label
  std::string levelRange;               // "set yrange ...", fixed from the loudest output
  std::string fullScale;                // the line at full scale
  std::string title;                    // the picture's title, quoted
  std::vector<std::string> levelCurves; // the input's level, when there is an input
  std::string clipMarks;                // blocks over full scale, when there are any
  double from = 0.0, to = 0.0;          // the time axis's range
  int mainHeight = 0, automationHeight = 0;
  double share = 1.0; // the main plot's share of the picture's height
  double below = 0.0; // the automation strip's share
};

std::string plotOf(const std::vector<std::string> &parts) {
  std::string line = "plot ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    line += (i == 0 ? "" : ", \\\n  ") + parts[i];
  }
  return line + "\n";
}

// The time axis: beats of the song when a tempo is given, else seconds.
void frameTime(const PlotRequest &request, PlotFrame &f) {
  const double seconds = request.seconds > 0.0 ? request.seconds : 1.0;
  f.x = request.beats ? "'beat'" : "'time_s'";
  f.from = request.beats ? request.startBeat : 0.0;
  f.to = request.beats ? request.startBeat + seconds * request.tempo / 60.0 : seconds;
  char xlabel[96];
  if (request.beats) {
    std::snprintf(xlabel, sizeof xlabel, "'beat (quarter notes at %g BPM)'", request.tempo);
  } else {
    std::snprintf(xlabel, sizeof xlabel, "'time (s)'");
  }
  f.xlabel = xlabel;
  f.blockEnd = request.beats ? "(column('beat') + column('frames') / rate * " +
                                   std::to_string(request.tempo) + " / 60)"
                             : "(column('time_s') + column('frames') / rate)";
}

// Levels in dBFS (a tail or a reduction shows) with a line at full scale, or
// linear; a block over full scale is marked on that line.
void frameLevels(const PlotRequest &request, PlotFrame &f) {
  const bool db = request.decibels;
  f.levelLabel = db ? "'level (dBFS, peak)'" : "'level (peak)'";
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
  f.levelRange = levelRange;
  f.fullScale = std::string("set arrow 1 from graph 0, first ") + (db ? "0" : "1") +
                " to graph 1, first " + (db ? "0" : "1") +
                " nohead dt 2 lw 1.5 lc rgb '#555555' front\n";
  const std::string floor = db ? "-90" : "0";
  if (request.hasInput) {
    f.levelCurves.push_back(f.csv + " using " + f.x +
                            ":(level(column('input_peak'))) with filledcurves y1=" + floor +
                            " lc rgb '#8fb3d9' title 'input level (peak)'");
  }
  if (request.clipped) {
    f.clipMarks =
        "for [i=1:" + std::to_string(request.outputs) + "] " + f.csv + " using " + f.x +
        ":(column(sprintf('out%d_peak', i)) > 1 ? " + (db ? "0" : "1") +
        " : NaN) with points pt 7 ps 0.9 lc rgb '#e00000' title (i == 1 ? 'output over full "
        "scale' : '')";
  }
}

PlotFrame plotFrame(const PlotRequest &request) {
  PlotFrame f;
  frameTime(request, f);
  // Heights: the main plot, and a strip below it for automated parameters.
  f.mainHeight = request.kind == PlotKind::Controller ? 560 : 720;
  f.automationHeight = request.automated.empty() ? 0 : 240;
  f.share = static_cast<double>(f.mainHeight) / (f.mainHeight + f.automationHeight);
  f.below = 1.0 - f.share;
  frameLevels(request, f);
  f.title = quoted(request.title) + " noenhanced";
  return f;
}

void writeHeader(const PlotRequest &request, const PlotFrame &f, std::ostringstream &s) {
  // The legend goes above the plot, clear of the data.
  s << "set terminal pngcairo size " << kPlotWidth << "," << f.mainHeight + f.automationHeight
    << " font 'Sans,10'\n"
    << "set output 'plot.png'\n"
    << "set datafile separator ','\n"
    << "set key outside top center horizontal box\n"
    << "set grid\n"
    << "set xrange [" << f.from << ":" << f.to << "]\n"
    << "set xlabel " << f.xlabel << "\n"
    << "rate = " << request.sampleRate << "\n";
  if (request.beats && f.to - f.from >= 8.0 && f.to - f.from <= 400.0) {
    s << "set xtics 4\n"; // a tic a bar of 4/4
  }
  s << (request.decibels ? "level(v) = v > 0 ? 20 * log10(v) : -1000\n" : "level(v) = v\n");
  if (f.automationHeight > 0 || request.kind == PlotKind::Routing) {
    s << "set multiplot title " << f.title << "\n"
      << "set lmargin 10\n";
  } else {
    s << "set title " << f.title << "\n";
  }
  if (f.automationHeight > 0) {
    s << "unset xlabel\n";
  }
}

// The input's level with the control-change values sent.
void controllerPanel(const PlotRequest &request, const PlotFrame &f, std::ostringstream &s) {
  if (f.automationHeight > 0) {
    s << "set size 1," << f.share * 0.94 << "\nset origin 0," << f.below << "\n";
  }
  s << "set ylabel " << f.levelLabel << "\n"
    << f.levelRange << f.fullScale << "set ytics nomirror\n"
    << "set y2label 'control-change value'\n"
    << "set y2range [0:130]\n"
    << "set y2tics 0,16,127\n";
  std::vector<std::string> parts = f.levelCurves;
  parts.push_back(f.csv + " using " + f.blockEnd +
                  ":'cc_value' axes x1y2 with steps lw 2 lc rgb '#c0392b' title " +
                  quoted(request.controlLabel) + " noenhanced");
  if (!f.clipMarks.empty()) {
    parts.push_back(f.clipMarks);
  }
  s << plotOf(parts) << "unset y2label\nunset y2tics\nset ytics mirror\n";
}

// Levels above, and below them the output that is active block by block.
void routingPanels(const PlotRequest &request, const PlotFrame &f, std::ostringstream &s) {
  s << "set size 1," << f.share * 0.38 << "\nset origin 0," << f.below + f.share * 0.56 << "\n"
    << "set ylabel " << f.levelLabel << "\n"
    << f.levelRange << f.fullScale << "unset xlabel\n";
  std::vector<std::string> parts = f.levelCurves;
  if (!f.clipMarks.empty()) {
    parts.push_back(f.clipMarks);
  }
  if (parts.empty()) { // no input and nothing over full scale: the outputs' levels
    parts.push_back("for [i=1:" + std::to_string(request.outputs) + "] " + f.csv + " using " + f.x +
                    ":(level(column(sprintf('out%d_peak', i)))) with lines lw 1 lc i title "
                    "sprintf('output %d', i)");
  }
  s << plotOf(parts) << "unset arrow 1\n"
    << "set size 1," << f.share * 0.56 << "\nset origin 0," << f.below << "\n";
  if (f.automationHeight == 0) {
    s << "set xlabel " << f.xlabel << "\n";
  }
  s << "set ylabel 'active output'\n"
    << "set yrange [0.5:" << request.outputs + 0.5 << "]\n"
    << "set ytics 1\n"
    << "unset key\n"
    << "plot for [i=1:" << request.outputs << "] " << f.csv << " using " << f.x
    << ":(column(sprintf('out%d_peak', i)) > 0 ? i : NaN) "
       "with points pt 5 ps 0.6 lc i\n"
    << "set ytics autofreq\nset key\n";
}

// The input's and every output's level.
void levelsPanel(const PlotRequest &request, const PlotFrame &f, std::ostringstream &s) {
  if (f.automationHeight > 0) {
    s << "set size 1," << f.share * 0.94 << "\nset origin 0," << f.below << "\n";
  }
  s << "set ylabel " << f.levelLabel << "\n" << f.levelRange << f.fullScale;
  std::vector<std::string> parts = f.levelCurves;
  parts.push_back("for [i=1:" + std::to_string(request.outputs) + "] " + f.csv + " using " + f.x +
                  ":(level(column(sprintf('out%d_peak', i)))) with lines lw 1.5 "
                  "title sprintf('output %d', i)");
  if (!f.clipMarks.empty()) {
    parts.push_back(f.clipMarks);
  }
  s << plotOf(parts);
}

// Each automated parameter's raw value, block by block, named as the plug-in
// names it.
void automationStrip(const PlotRequest &request, const PlotFrame &f, std::ostringstream &s) {
  s << "unset arrow 1\n"
    << "set size 1," << f.below << "\nset origin 0,0\n"
    << "set xlabel " << f.xlabel << "\n"
    << "set ylabel 'parameter (raw 0 to 1)'\n"
    << "set yrange [-0.05:1.05]\n"
    << "set ytics 0,0.25,1\n";
  std::vector<std::string> parts;
  for (const auto &[index, name] : request.automated) {
    parts.push_back(f.csv + " using " + f.x + ":'param" + std::to_string(index) +
                    "' with steps lw 2 title " + quoted(name) + " noenhanced");
  }
  s << plotOf(parts);
}

} // namespace

std::string plotScript(const PlotRequest &request) {
  const PlotFrame f = plotFrame(request);
  std::ostringstream s;
  writeHeader(request, f, s);
  switch (request.kind) {
  case PlotKind::Controller:
    controllerPanel(request, f, s);
    break;
  case PlotKind::Routing:
    routingPanels(request, f, s);
    break;
  case PlotKind::Levels:
    levelsPanel(request, f, s);
    break;
  }
  if (f.automationHeight > 0) {
    automationStrip(request, f, s);
  }
  if (f.automationHeight > 0 || request.kind == PlotKind::Routing) {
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
