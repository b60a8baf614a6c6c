/*
 * Turns a render's per-block CSV timeline into a PNG chart drawn by gnuplot. reduceTimeline first
 * thins the rows to about a given number of points, merging each column by a rule chosen from its
 * name. findPlotter locates the gnuplot program, and plotScript writes a script that reads
 * timeline.csv and writes plot.png by those relative names. drawPlot puts the CSV and the script
 * under fixed names in a private temporary folder, runs gnuplot on plot.gp there, and copies the
 * picture to the caller's descriptor.
 */
#include "Plot.h"

#include "FileNames.h"
#include "OutputFiles.h"
#include "Process.h"

#include <algorithm>
#include <cerrno>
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
  // Example: a'b becomes 'a'."'".'b', three pieces joined by the dot operator; an empty text gives
  // ''.
  std::string out = "'";
  bool open = true; // inside a single-quoted piece
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\'') {
      // A quote closes the open piece before the quote string is joined; right after another
      // quote, only the join is added, so a'' gives 'a'."'"."'".
      out += open ? "'.\"'\"" : ".\"'\"";
      open = false;
      continue;
    }
    if (!open) {
      // The first ordinary character after a quote reopens a single-quoted piece.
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
  // A text ending in a quote is already complete; any other text needs its closing quote.
  return open ? out + "'" : out;
}

std::vector<std::string> splitRow(const std::string &line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    // Cells are cut at every comma with no quoting rules: a,,b gives a, an empty cell and b, and
    // an empty line gives one empty cell.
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

// Example: frames is summed over a group, out3_peak takes the largest value, param2 keeps the last
// nonempty value and control_changes is left empty; time_s, or any unknown column, keeps the
// group's first row.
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
  // With no more blocks than points, or a point count below 1, the rows are copied through
  // unchanged.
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
  // Rows per point, rounded up: 1000 blocks for 300 points gives groups of 4, and so 250 rows.
  const int64_t group = (blocks + points - 1) / points;
  std::vector<std::string> first;
  // sums holds the running sum for Sum and Mean columns, and the running maximum, starting at 0,
  // for Max columns.
  std::vector<double> sums(columns.size(), 0.0);
  // last is never cleared, so a group with no value in a Last column repeats the previous group's
  // value.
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
      // Every column still gets its comma, so a dropped column keeps its header entry and gets
      // empty cells.
      switch (merges[c]) {
      case Merge::First:
        // A first row shorter than the header gives empty cells.
        out += c < first.size() ? first[c] : std::string();
        break;
      case Merge::Sum:
      case Merge::Max:
        std::snprintf(number, sizeof number, "%.6g", sums[c]);
        out += number;
        break;
      case Merge::Mean:
        // The mean divides by the group's row count, which includes rows that lack the cell.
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
    // Resetting inGroup makes the next row the new group's first.
    inGroup = 0;
    std::fill(sums.begin(), sums.end(), 0.0);
  };
  for (std::string line; std::getline(csv, line);) {
    const auto cells = splitRow(line);
    if (inGroup == 0) {
      first = cells;
    }
    for (std::size_t c = 0; c < columns.size() && c < cells.size(); ++c) {
      // A cell that is not a number reads as 0 through atof.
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
    // A group closes after exactly group rows. The flush after the loop emits a shorter last
    // group, and does nothing when the rows divided evenly.
    if (++inGroup == group) {
      flush();
    }
  }
  flush();
  return out;
}

std::string findPlotter(std::string &error) {
  // An empty answer means gnuplot is not on the PATH. On Windows the two Program Files folders
  // listed below are then checked, and an empty result carries the reason in error.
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
  // A zero or negative length is drawn as one second, so the range is not empty.
  const double seconds = request.seconds > 0.0 ? request.seconds : 1.0;
  // The time axis: beats of the song when a tempo is given, else seconds.
  const std::string x = request.beats ? "'beat'" : "'time_s'";
  const double from = request.beats ? request.startBeat : 0.0;
  // Example: 10 seconds at 120 BPM from beat 4 spans beats 4 to 24.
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
  // The legend goes above the plot, clear of the data.
  s << "set terminal pngcairo size " << kPlotWidth << ","
    << (request.kind == PlotKind::Controller ? 560 : 720) << " font 'Sans,10'\n"
    << "set output 'plot.png'\n"
    << "set datafile separator ','\n"
    << "set key outside top center horizontal box\n"
    << "set grid\n"
    << "set xrange [" << from << ":" << to << "]\n"
    << "set xlabel " << xlabel << "\n"
    << "rate = " << request.sampleRate << "\n";
  // A tic every 4 beats is used only for spans between 8 and 400 beats; other spans keep gnuplot's
  // own tics.
  if (request.beats && to - from >= 8.0 && to - from <= 400.0) {
    s << "set xtics 4\n"; // a tic a bar of 4/4
  }
  // noenhanced keeps gnuplot from reading ^, _ and braces in the title as enhanced-text markup.
  const std::string title = quoted(request.title) + " noenhanced";
  // Every plot starts with the input peak drawn as an area filled down to zero.
  const std::string inputLevel = "plot " + csv + " using " + x +
                                 ":'input_peak' with filledcurves y1=0 "
                                 "lc rgb '#8fb3d9' title 'input level (peak)'";
  switch (request.kind) {
  case PlotKind::Controller:
    // The controller value uses the right axis, running from 0 to 130 so that 127 sits below the
    // top, with tics every 16.
    s << "set title " << title << "\n"
      << "set ylabel 'input level (peak)'\n"
      << "set yrange [0:*]\n"
      << "set ytics nomirror\n"
      << "set y2label 'control-change value'\n"
      << "set y2range [0:130]\n"
      << "set y2tics 0,16,127\n"
      << inputLevel << ", \\\n"
      << "  " << csv << " using " << blockEnd
      << ":'cc_value' axes x1y2 "
         "with steps lw 2 lc rgb '#c0392b' title "
      << quoted(request.controlLabel) << " noenhanced"
      << "\n";
    break;
  case PlotKind::Routing:
    // The chart has two panels: the input level in the upper 38 percent, and below it, in 58
    // percent, a point at height i for each block where output i's peak is above zero. NaN leaves
    // the other blocks empty.
    s << "set multiplot layout 2,1 title " << title << "\n"
      << "set lmargin 10\n"
      << "set size 1,0.38\nset origin 0,0.58\n"
      << "set ylabel 'input level (peak)'\n"
      << "set yrange [0:*]\n"
      << "unset xlabel\n"
      << "unset key\n"
      << inputLevel << "\n"
      << "set size 1,0.58\nset origin 0,0\n"
      << "set xlabel " << xlabel << "\n"
      << "set ylabel 'active output'\n"
      << "set yrange [0.5:" << request.outputs + 0.5 << "]\n"
      << "set ytics 1\n"
      << "unset key\n"
      << "plot for [i=1:" << request.outputs << "] " << csv << " using " << x
      << ":(column(sprintf('out%d_peak', i)) > 0 ? i : NaN) "
         "with points pt 5 ps 0.6 lc i\n"
      << "unset multiplot\n";
    break;
  case PlotKind::Levels:
    // One line per output, out1_peak to outN_peak, shares the axis with the input level.
    s << "set title " << title << "\n"
      << "set ylabel 'level (peak)'\n"
      << "set yrange [0:*]\n"
      << inputLevel << ", \\\n"
      << "  for [i=1:" << request.outputs << "] " << csv << " using " << x
      << ":(column(sprintf('out%d_peak', i))) with lines lw 1.5 "
         "title sprintf('output %d', i)\n";
    break;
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
  // A negative descriptor fails with the shown name, and Closer skips it.
  if (pngFd < 0) {
    error = "cannot write '" + shownName + "'";
    return false;
  }
  TemporaryFolder folder;
  if (!folder.create(error)) {
    return false;
  }
  // Each name is noted with the folder, so the destructor and an interrupt remove these files; the
  // script refers only to these fixed names.
  const std::string data = folder.file("timeline.csv");
  const std::string script = folder.file("plot.gp");
  const std::string picture = folder.file("plot.png");
  const std::string log = folder.file("gnuplot.log");
  // Both files are written in binary so their bytes go out unchanged, and each stream is closed
  // before the check so that a failed flush is caught.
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
    // Only the first nonblank line of gnuplot's log is kept, for the error message.
    while (firstLine.empty() && std::getline(in, line)) {
      firstLine = trimmed(line);
    }
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(picture, ec);
  // A zero exit status is not enough on its own: a missing or empty plot.png also counts as
  // failure.
  if (status != 0 || ec || size == 0) {
    error = "gnuplot could not draw the plot" +
            (firstLine.empty() ? std::string() : ": " + printable(firstLine));
    return false;
  }
  std::ifstream in(picture, std::ios::binary);
  // The whole picture is read into memory before it is written to the descriptor.
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool written = writeAll(pngFd, png.data(), png.size());
  // errno is saved at once, since the close below may change it. The message uses the write's
  // errno when the write failed, and the close's otherwise.
  const int reason = errno;
  closer.fd = -1;
  // A read shorter than the file size measured above also counts as a failure.
  if (!closeDescriptor(pngFd) || !written || png.size() != size) {
    error = "cannot write '" + shownName + "': " + std::strerror(written ? errno : reason);
    return false;
  }
  return true;
}

} // namespace plughost
