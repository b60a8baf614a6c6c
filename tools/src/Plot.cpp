#include "Plot.h"

#include "FileNames.h"
#include "OutputFiles.h"
#include "Process.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace plughost {

namespace {

// A text as a gnuplot single-quoted string on one line. Inside such a string
// gnuplot substitutes nothing (no backquotes, no macros, no escapes); only a
// quote would end it, and a line break would end the command. So quotes are
// doubled, control characters become spaces and bytes that are not UTF-8
// become '?'.
std::string quoted(const std::string &text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\'') {
      out += "''";
    } else if (c < 0x20 || c == 0x7F) {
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
  return out + "'";
}

} // namespace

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
  const double end = request.seconds > 0.0 ? request.seconds : 1.0;
  s << "set terminal pngcairo size 1200," << (request.kind == PlotKind::Controller ? 520 : 680)
    << " font 'Sans,10'\n"
    << "set output 'plot.png'\n"
    << "set datafile separator ','\n"
    << "set key top right opaque box\n"
    << "set grid\n"
    << "set xrange [0:" << end << "]\n"
    << "set xlabel 'time (s)'\n"
    << "rate = " << request.sampleRate << "\n";
  const std::string title = quoted(request.title) + " noenhanced";
  const std::string inputLevel = "plot " + csv +
                                 " using 'time_s':'input_peak' with filledcurves y1=0 "
                                 "lc rgb '#8fb3d9' title 'input level (block peak)'";
  switch (request.kind) {
  case PlotKind::Controller:
    s << "set title " << title << "\n"
      << "set ylabel 'input level (block peak)'\n"
      << "set yrange [0:*]\n"
      << "set ytics nomirror\n"
      << "set y2label 'control-change value'\n"
      << "set y2range [0:130]\n"
      << "set y2tics 0,16,127\n"
      << inputLevel << ", \\\n"
      << "  " << csv
      << " using (column('time_s') + column('frames') / rate):'cc_value' axes x1y2 "
         "with steps lw 2 lc rgb '#c0392b' title "
      << quoted(request.controlLabel) << " noenhanced"
      << "\n";
    break;
  case PlotKind::Routing:
    s << "set multiplot layout 2,1 title " << title << "\n"
      << "set lmargin 10\n"
      << "set size 1,0.38\nset origin 0,0.58\n"
      << "set ylabel 'input level'\n"
      << "set yrange [0:*]\n"
      << "unset xlabel\n"
      << inputLevel << "\n"
      << "set size 1,0.58\nset origin 0,0\n"
      << "set xlabel 'time (s)'\n"
      << "set ylabel 'active output'\n"
      << "set yrange [0.5:" << request.outputs + 0.5 << "]\n"
      << "set ytics 1\n"
      << "unset key\n"
      << "plot for [i=1:" << request.outputs << "] " << csv
      << " using 'time_s':(column(sprintf('out%d_peak', i)) > 0 ? i : NaN) "
         "with points pt 5 ps 0.6 lc i\n"
      << "unset multiplot\n";
    break;
  case PlotKind::Levels:
    s << "set title " << title << "\n"
      << "set ylabel 'level (block peak)'\n"
      << "set yrange [0:*]\n"
      << inputLevel << ", \\\n"
      << "  for [i=1:" << request.outputs << "] " << csv
      << " using 'time_s':(column(sprintf('out%d_peak', i))) with lines lw 1.5 "
         "title sprintf('output %d', i)\n";
    break;
  }
  return s.str();
}

bool drawPlot(const std::string &plotter, const PlotRequest &request, const std::string &csv,
              const std::string &pngPath, std::string &error) {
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
  std::filesystem::copy_file(picture, pngPath, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) {
    error = "cannot write the plot: " + ec.message();
    return false;
  }
  return true;
}

} // namespace plughost
