// The timeline reduced for a picture, and the picture's script.
#include "plot/Plot.h"
#include "render/Timeline.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

// Builds 4999 blocks of 100 frames at 1000 frames per second, writes them as CSV and reduces them
// to 1000 rows. Since 4999 = 999 × 5 + 4, that is 999 groups of five and a last group of four.
// Each reduced row is checked against values recomputed here from the kept records.
TEST_CASE("a long timeline is reduced for the picture to its envelope, a row per group of blocks") {
  const int outputs = 2;
  const int64_t blocks = 4999; // groups of 5, the last of 4
  std::ostringstream csv;
  // The {3} gives the header one parameter column, named param3.
  csv << plughost::timelineCsvHeader(outputs, {3});
  std::vector<plughost::BlockRecord> records;
  for (int64_t b = 0; b < blocks; ++b) {
    plughost::BlockRecord r;
    r.startFrame = b * 100;
    r.frames = 100;
    r.seconds = static_cast<double>(r.startFrame) / 1000.0;
    r.beat = r.seconds * 2.0;
    // (b * 37) % 101 / 100 spreads peaks over 0 to 1 in no simple order, so a group's maximum is
    // not always its first or last block.
    r.inputPeak = static_cast<float>((b * 37) % 101) / 100.0f;
    r.inputMean = 0.25f;
    r.events = static_cast<int>(b % 3);
    // A controller change comes every seventh block; heldControlValue follows the value set at the
    // latest multiple of seven, e.g. blocks 14 to 20 hold 14.
    if (b % 7 == 0) {
      r.controlChanges.push_back({7, static_cast<int>(b % 128)});
    }
    r.heldControlValue = static_cast<int>((b / 7 * 7) % 128);
    // Output 2 is silent except block 2222 at 0.99, to check that a single loud block survives the
    // reduction.
    r.outputPeaks = {r.inputPeak / 2.0f, b == 2222 ? 0.99f : 0.0f};
    r.paramValues = {static_cast<float>(b) / blocks};
    csv << plughost::timelineCsvRow(b, r);
    records.push_back(r);
  }
  std::istringstream in(csv.str());
  const std::string reduced = plughost::reduceTimeline(in, blocks, 1000);
  std::istringstream rows(reduced);
  std::string line;
  std::getline(rows, line);
  CHECK(line == "block,start_frame,time_s,beat,frames,input_peak,input_mean,events,"
                "control_changes,cc_value,active_outputs,out1_peak,out2_peak,param3");
  int64_t group = 0, loudOut2 = -1;
  for (; std::getline(rows, line); ++group) {
    CAPTURE(line);
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) {
      cells.push_back(cell);
    }
    // resize gives exactly 14 cells, padding with empty strings, since getline yields no cell
    // after a trailing comma.
    cells.resize(14);
    // Group g covers blocks 5g to 5g+4, cut at the last block: group 999 covers 4995 to 4998.
    const int64_t first = group * 5, last = std::min<int64_t>(first + 5, blocks) - 1;
    float inPeak = 0.0f, out1 = 0.0f;
    int events = 0;
    for (int64_t b = first; b <= last; ++b) {
      inPeak = std::max(inPeak, records[b].inputPeak);
      out1 = std::max(out1, records[b].outputPeaks[0]);
      events += records[b].events;
    }
    // The expected rule: the first block's number, time and beat; summed frames and events; the
    // highest peaks; and the controller and parameter values of the group's last block.
    CHECK(std::stoll(cells[0]) == first);
    CHECK(std::stod(cells[2]) == doctest::Approx(records[first].seconds));
    CHECK(std::stod(cells[3]) == doctest::Approx(records[first].beat));
    CHECK(std::stoi(cells[4]) == (last - first + 1) * 100);
    CHECK(std::stof(cells[5]) == doctest::Approx(inPeak));
    CHECK(std::stof(cells[6]) == doctest::Approx(0.25));
    CHECK(std::stoi(cells[7]) == events);
    CHECK(cells[9] == std::to_string(records[last].heldControlValue));
    CHECK(std::stof(cells[11]) == doctest::Approx(out1));
    CHECK(std::stod(cells[13]) == doctest::Approx(static_cast<double>(last) / blocks));
    if (std::stof(cells[12]) > 0.0f) {
      loudOut2 = group;
    }
  }
  CHECK(group == 1000);
  CHECK(loudOut2 == 2222 / 5); // one loud block is kept, in its group

  // A timeline as short as the picture is wide comes back as it was.
  std::istringstream again(csv.str());
  // With a width of 5000 and only 4999 blocks no reduction is needed, so the text must come back
  // byte for byte.
  CHECK(plughost::reduceTimeline(again, blocks, 5000) == csv.str());
}

TEST_CASE("the picture's time axis: beats when a tempo is given, seconds otherwise; the legend "
          "above the plot") {
  // All three plot kinds must follow the same axis rules.
  for (const auto kind :
       {plughost::PlotKind::Controller, plughost::PlotKind::Routing, plughost::PlotKind::Levels}) {
    plughost::PlotRequest request;
    request.kind = kind;
    request.outputs = 3;
    request.seconds = 20.0;
    request.tempo = 90.0;
    request.startBeat = 2.0;
    // Without beats set, the tempo and start beat must not show: the axis runs over the 20 seconds
    // from 0.
    const std::string seconds = plughost::plotScript(request);
    CHECK(seconds.find("set xrange [0:20]") != std::string::npos);
    CHECK(seconds.find("set xlabel 'time (s)'") != std::string::npos);
    CHECK(seconds.find("'beat'") == std::string::npos);
    CHECK(seconds.find("set key outside top center horizontal") != std::string::npos);
    request.beats = true;
    const std::string beats = plughost::plotScript(request);
    // 20 s at 90 BPM is 30 quarter notes, so from beat 2 the axis runs to 32, with a tick every 4
    // beats.
    CHECK(beats.find("set xrange [2:32]") != std::string::npos);
    CHECK(beats.find("set xlabel 'beat (quarter notes at 90 BPM)'") != std::string::npos);
    CHECK(beats.find("'time_s'") == std::string::npos);
    CHECK(beats.find("set xtics 4") != std::string::npos);
  }
}
