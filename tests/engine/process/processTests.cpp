// Starting other programs: every argument reaches the program exactly as
// given, and a render's plot starts the plotter with nothing from outside on
// its command line. Built for every target; on Windows the arguments go
// through a command line that the started program splits again.
#include "audio/AudioFile.h"
#include "files/SearchPaths.h"
#include "process/ChildPool.h"
#include "process/Process.h"

#include "host/PluginHost.h"

#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Program names are appended straight to this directory's text.
const std::string kBin = host::executableDirectory();
#if defined(_WIN32)
// The recorder is named gnuplot, so a plot run that finds gnuplot on PATH starts it instead of a
// real plotter.
const std::string kRecorder = kBin + "fakeplotter\\gnuplot.exe";
const std::string kPlughost = kBin + "plughost.exe";
#else
const std::string kRecorder = kBin + "fakeplotter/gnuplot";
const std::string kPlughost = kBin + "plughost";
#endif

// Sets an environment variable in this process, replacing any earlier value. Programs started
// afterwards inherit it, which is how the recorder and the tool get their settings.
void setVariable(const char *name, const std::string &value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Decodes two hex digits per byte. An odd final digit is ignored, and a non-hex pair makes
// std::stoi throw.
std::string fromHex(const std::string &hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// What the recorder wrote: the folder it ran in, then its arguments.
std::vector<std::string> readRecord(const fs::path &file) {
  // Each line is hex, so arguments holding tabs, quotes or line breaks still come back one per
  // line. The first decoded line is the working folder.
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(fromHex(line));
  }
  return lines;
}

// Each test's folder under process-work beside the executables is emptied first, so no earlier
// record or marker file remains.
fs::path freshFolder(const std::string &name) {
  const fs::path folder = fs::path(kBin) / "process-work" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

} // namespace

TEST_CASE("a Windows command line splits back into the arguments it was made of") {
  struct Case {
    std::vector<std::string> args;
    const char *line;
  };
  // The splitting rules these cases fix: an argument is quoted only when it is empty or holds a
  // space or tab, and an inner quote becomes \". Backslashes are doubled only where they come
  // before a quote or the closing quote, e.g. a\"b becomes "a\\\"b". A lone backslash elsewhere,
  // and ; $() or backticks, stay as they are.
  const Case cases[] = {
      {{"plain", "two"}, R"(plain two)"},
      {{""}, R"("")"},
      {{"with space"}, R"("with space")"},
      {{"tab\there"}, "\"tab\there\""},
      {{"say \"hi\""}, R"("say \"hi\"")"},
      {{R"(C:\dir\file)"}, R"(C:\dir\file)"},
      {{R"(C:\dir with space\)"}, R"("C:\dir with space\\")"},
      {{R"(a\"b)"}, R"("a\\\"b")"},
      {{R"(a\\"b)"}, R"("a\\\\\"b")"},
      {{R"(a\\b c)"}, R"("a\\b c")"},
      {{"-o", "x;y", "$(z)", "`w`"}, R"(-o x;y $(z) `w`)"},
  };
  for (const auto &c : cases) {
    CAPTURE(c.line);
    CHECK(plughost::windowsCommandLine(c.args) == c.line);
  }
}

TEST_CASE("a runProgram status reads as the way the program ended") {
  using Kind = plughost::ChildOutcome::Kind;
  struct Case {
    int status;
    Kind kind;
    unsigned long code;
  };
  // As the cases show, statuses 0 to 128 are exit codes. A status above 128 is a crash whose code
  // is the status less 128 (139 gives 11). The negative statuses here mean the program did not
  // start, and kTimedOut has its own kind.
  const Case cases[] = {
      {0, Kind::Exited, 0},
      {1, Kind::Exited, 1},
      {128, Kind::Exited, 128},
      {129, Kind::Crashed, 1},
      {139, Kind::Crashed, 11},
      {-1, Kind::NotStarted, 0},
      {-1073741819, Kind::NotStarted, 0},
      {plughost::kTimedOut, Kind::TimedOut, 0},
  };
  for (const Case &c : cases) {
    CAPTURE(c.status);
    const plughost::ChildOutcome outcome = plughost::outcomeOfStatus(c.status);
    CHECK(outcome.kind == c.kind);
    CHECK(outcome.code == c.code);
  }
}

TEST_CASE("a folder list splits at the system's separator, empty entries left out") {
  const std::string s(1, plughost::kFolderListSeparator);
  struct Case {
    std::string list;
    std::vector<std::string> folders;
  };
  // Empty entries vanish wherever they fall, duplicates stay in order, and spaces inside a folder
  // name are kept.
  const Case cases[] = {
      {"", {}},
      {s + s, {}},
      {"/a", {"/a"}},
      {"/a" + s + "b c" + s + "/a", {"/a", "b c", "/a"}},
      {s + "/a" + s + s + "/b" + s, {"/a", "/b"}},
  };
  for (const Case &c : cases) {
    CAPTURE(c.list);
    CHECK(plughost::splitFolderList(c.list) == c.folders);
  }
}

TEST_CASE("a child pool runs every job once on at most its workers, each child with its own logs") {
  // The pool's children run the tool named when it is made.
  const std::string previous = plughost::setToolProgramPath(kPlughost);
  plughost::ChildPool pool;
  std::string error;
  REQUIRE_MESSAGE(pool.create(6, error), error);
  plughost::setToolProgramPath(previous);
  CHECK(pool.program() == kPlughost);
  for (const int workers : {1, 2, 3}) {
    CAPTURE(workers);
    std::vector<int> calls(6, 0);
    std::atomic<int> running{0}, most{0};
    // Each job counts itself in running and raises most to the highest count seen with a
    // compare-and-swap loop, so overlapping jobs are measured without a lock.
    pool.run(workers, [&](std::size_t job) {
      const int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      // The sleep keeps jobs alive long enough to overlap when more than one worker is allowed.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Each job writes only its own slot, so no two threads touch the same element.
      ++calls[job];
      --running;
    });
    CHECK(calls == std::vector<int>(6, 1));
    CHECK(most.load() <= workers);
    // With more than one worker at least two jobs must have run at once; with one worker, at least
    // one must have run.
    CHECK(most.load() > (workers > 1 ? 1 : 0)); // side by side when it may be
  }

  // Children of the tool, side by side: each job's answer in its own files.
  std::vector<int> status(6, -1);
  pool.run(3, [&](std::size_t job) {
    // Even jobs ask for the version and odd ones pass an unknown option, so successes and failures
    // run side by side, and logs mixed up between children would fail the checks below.
    status[job] = pool.runTool(job, {job % 2 == 0 ? "--version" : "--no-such-option"}, 60.0);
  });
  for (std::size_t job = 0; job < 6; ++job) {
    CAPTURE(job);
    std::ifstream out(pool.outputLog(job), std::ios::binary), err(pool.errorLog(job));
    const std::string said((std::istreambuf_iterator<char>(out)), {});
    const std::string complained((std::istreambuf_iterator<char>(err)), {});
    if (job % 2 == 0) {
      CHECK(status[job] == 0);
      CHECK(said.rfind("plughost ", 0) == 0);
    } else {
      CHECK(status[job] != 0);
      CHECK(said.empty());
      CHECK(complained.find("error") != std::string::npos);
    }
  }
}

TEST_CASE("a started program receives each argument whole, in the folder it is given") {
  const fs::path folder = freshFolder("arguments");
  const fs::path runIn = folder / "run here";
  fs::create_directories(runIn);
  const fs::path record = folder / "record.txt";
  // The recorder writes to the file named by ARGV_RECORD_FILE.
  setVariable("ARGV_RECORD_FILE", record.string());
  // The empty, spaced, quoted and backslash-ended arguments test how the command line is split.
  // The shell constructs test that no shell runs the program: if one did, touch would leave a
  // marker file.
  const std::vector<std::string> args = {"",
                                         "two words",
                                         "say \"hi\"",
                                         "back\\slash",
                                         "trailing\\",
                                         "\\\\\"mixed",
                                         "-o",
                                         "semi;colon",
                                         "$(touch marker)",
                                         "`touch marker`",
                                         "%PATH%",
                                         "^&|<>",
                                         "tab\tin",
                                         "system(\"touch marker\")"};
  const int status =
      plughost::runProgram(kRecorder, args, runIn.string(), (folder / "log.txt").string());
  REQUIRE(status == 0);
  const auto lines = readRecord(record);
  // One line for the folder plus one per argument, so a dropped empty argument or a split one
  // changes the count.
  REQUIRE(lines.size() == args.size() + 1);
  // equivalent is used rather than text equality, since the recorded folder may be spelled
  // differently, for instance resolved through links.
  CHECK(fs::equivalent(fs::path(lines[0]), runIn));
  for (std::size_t i = 0; i < args.size(); ++i) {
    CAPTURE(i);
    CHECK(lines[i + 1] == args[i]);
  }
  CHECK(!fs::exists(folder / "marker"));
  CHECK(!fs::exists(runIn / "marker"));

  // A program that cannot be started gives -1, the status that reads as NotStarted.
  CHECK(plughost::runProgram((folder / "no-such-program").string(), {}, runIn.string()) == -1);
}

TEST_CASE("the plotter sees only its own fixed file names, in a private folder, whatever the "
          "output is called") {
  const fs::path folder = freshFolder("plot");
  const fs::path temporary = folder / "tmp";
  fs::create_directories(temporary);
  const fs::path record = folder / "record.txt";
  setVariable("ARGV_RECORD_FILE", record.string());
  // PATH is replaced by the recorder's folder alone, so the only gnuplot found is the recorder;
  // this holds for the rest of the test run.
  setVariable("PATH", fs::path(kRecorder).parent_path().string());
  // All three temporary-folder variables point into the test folder, so the plot's private folder
  // is made where it can be inspected.
  for (const char *variable : {"TMP", "TEMP", "TMPDIR"}) {
    setVariable(variable, temporary.string());
  }

  plughost::AudioData input;
  input.sampleRate = 44100.0;
  input.channels.assign(1, std::vector<float>(4096));
  for (std::size_t i = 0; i < 4096; ++i) {
    input.channels[0][i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
  }
  const std::string in = (folder / "in.wav").string();
  std::string error;
  REQUIRE(plughost::writeAudioFile(in, in, input, plughost::SampleFormat::Float32, error));

  // Names that are legal on every system, each meaning something to a shell
  // or to gnuplot.
  for (const std::string name : {"-p.png", "a'b;c.png", "$(touch marker).png", "`x` %PATH%.png",
                                 "system('touch marker').png"}) {
    CAPTURE(name);
    // The record is removed first, so the lines read come from this run only.
    fs::remove(record);
    const fs::path png = folder / name;
    const int status = plughost::runProgram(kPlughost,
                                            {"render", "-q", kBin + QERN_LIBRARY, in, "-o",
                                             (folder / "out.wav").string(), "--plot", png.string()},
                                            folder.string(), (folder / "stderr.txt").string());
    CHECK(status == 0);
    const auto lines = readRecord(record);
    REQUIRE(lines.size() == 2);
    // The plotter ran in a folder inside the temporary one whose name starts with plughost-. The
    // comparison uses the canonical path, since the recorded one is resolved.
    CHECK(fs::path(lines[0]).parent_path() == fs::canonical(temporary));
    CHECK(fs::path(lines[0]).filename().string().rfind("plughost-", 0) == 0);
    // The plotter's single argument is the fixed script name, never the output's name.
    CHECK(lines[1] == "plot.gp");
    std::ifstream picture(png, std::ios::binary);
    std::stringstream bytes;
    bytes << picture.rdbuf();
    // The recorder's output, copied to the requested name, shows that the picture reached the odd
    // file name.
    CHECK(bytes.str() == "not really a picture\n");
    CHECK(fs::is_empty(temporary)); // the private folder is gone
    CHECK(!fs::exists(folder / "marker"));
  }
}

TEST_CASE("the picture covers the whole output, tail included, in dBFS; no input level without an "
          "input; automated parameters drawn") {
  const fs::path folder = freshFolder("plot-data");
  const fs::path copies = folder / "copies";
  fs::create_directories(copies);
  setVariable("ARGV_RECORD_FILE", (folder / "record.txt").string());
  // PLOT_COPY_DIR makes the recorder leave copies of the plot files in copies, where the lambda
  // reads plot.gp and the test reads timeline.csv.
  setVariable("PLOT_COPY_DIR", copies.string());
  setVariable("PATH", fs::path(kRecorder).parent_path().string());
  plughost::AudioData input;
  input.sampleRate = 44100.0;
  input.channels.assign(2, std::vector<float>(4410, 0.25f));
  const std::string in = (folder / "in.wav").string();
  std::string error;
  REQUIRE(plughost::writeAudioFile(in, in, input, plughost::SampleFormat::Float32, error));
  // Each render runs TRIM quietly with the given arguments, writes out.wav and out.png in the test
  // folder, and returns the plot script it produced.
  const auto render = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"render", "-q", std::string(TRIM_LIBRARY)});
    args.insert(args.end(),
                {"-o", (folder / "out.wav").string(), "--plot", (folder / "out.png").string()});
    REQUIRE(plughost::runProgram(kPlughost, args, folder.string(),
                                 (folder / "stderr.txt").string()) == 0);
    std::ifstream script(copies / "plot.gp", std::ios::binary);
    std::stringstream text;
    text << script.rdbuf();
    return text.str();
  };
  // 0.1 s of input and 1 s of tail: the axis and the data reach 1.1 s.
  const std::string tail = render({in, "--tail", "1", "--set", "level=raw:1"});
  CHECK(tail.find("set xrange [0:1.1]") != std::string::npos);
  std::ifstream timeline(copies / "timeline.csv", std::ios::binary);
  std::string row, last;
  while (std::getline(timeline, row)) {
    last = row;
  }
  // block,start_frame,time_s,beat,frames,...: the last block ends at 1.1 s.
  std::vector<std::string> cells;
  std::stringstream fields(last);
  for (std::string cell; std::getline(fields, cell, ',');) {
    cells.push_back(cell);
  }
  REQUIRE(cells.size() > 4);
  // The last row's start time plus its frames over 44100 gives the end of the output, 1.1 s.
  CHECK(std::stod(cells[2]) + std::stod(cells[4]) / 44100.0 == doctest::Approx(1.1).epsilon(1e-6));
  // log10 appears when levels are drawn in dBFS; --plot-linear below removes it.
  CHECK(tail.find("log10") != std::string::npos);
  CHECK(tail.find("set arrow 1 from graph 0, first 0 to graph 1, first 0") != std::string::npos);
  CHECK(tail.find("'input level (peak)'") != std::string::npos);
  // TRIM at its top (+6 dB) takes 0.25 to 0.5: nothing over full scale.
  CHECK(tail.find("over full scale") == std::string::npos);

  // No input: no input level. Automation: a strip with the parameter's name.
  const std::string silent =
      render({"--length", "0.5", "--set", "level=-20 dB@0,+6 dB@0.4", "--plot-linear"});
  // Without an input file the render runs for the --length given. The level automation jumps from
  // -20 dB to +6 dB at 0.4 s and is drawn as steps.
  CHECK(silent.find("input level") == std::string::npos);
  CHECK(silent.find("log10") == std::string::npos);
  CHECK(silent.find("'param0' with steps lw 2 title 'Level'") != std::string::npos);
  CHECK(silent.find("set xrange [0:0.5]") != std::string::npos);

  // Over full scale: 0.9 raised by 6 dB is about 1.8.
  plughost::AudioData loud = input;
  // The same 0.1 s as before, but at 0.9.
  loud.channels.assign(2, std::vector<float>(4410, 0.9f));
  REQUIRE(plughost::writeAudioFile(in, in, loud, plughost::SampleFormat::Float32, error));
  const std::string over = render({in, "--set", "level=+6 dB"});
  CHECK(over.find("over full scale") != std::string::npos);
}
