// Starting other programs: every argument reaches the program exactly as
// given, and a render's plot starts the plotter with nothing from outside on
// its command line. Built for every target; on Windows the arguments go
// through a command line that the started program splits again.
#include "AudioFile.h"
#include "Process.h"

#include "host/PluginHost.h"

#include <doctest/doctest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Both program paths are formed by appending to this directory, so it must end with a separator.
const std::string kBin = host::executableDirectory();
#if defined(_WIN32)
// The recorder is named gnuplot and lives in a folder of its own; the plot test puts only that
// folder on PATH so plughost starts it as the plotter.
const std::string kRecorder = kBin + "fakeplotter\\gnuplot.exe";
const std::string kPlughost = kBin + "plughost.exe";
#else
const std::string kRecorder = kBin + "fakeplotter/gnuplot";
const std::string kPlughost = kBin + "plughost";
#endif

// The third argument of setenv replaces any value already set; the tests rely on the started
// programs seeing these variables.
void setVariable(const char *name, const std::string &value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Turns each pair of hexadecimal digits back into one byte, ignoring a trailing odd digit; hex
// keeps newlines, tabs and any other byte inside a value from splitting the record's lines.
std::string fromHex(const std::string &hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// What the recorder wrote: the folder it ran in, then its arguments.
std::vector<std::string> readRecord(const fs::path &file) {
  // Read in binary so no newline translation changes the record.
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(fromHex(line));
  }
  return lines;
}

// Removes whatever an earlier run left, so the record and the marker checks start from an empty
// folder.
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
  // The rules shown: quotes only for empty arguments or ones with a space or tab; a quote inside
  // gets a backslash; backslashes are doubled only where a quote follows them, the closing quote
  // included; shell characters are left as they are.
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

TEST_CASE("a started program receives each argument whole, in the folder it is given") {
  const fs::path folder = freshFolder("arguments");
  const fs::path runIn = folder / "run here";
  fs::create_directories(runIn);
  const fs::path record = folder / "record.txt";
  // The recorder writes its record to the file this variable names.
  setVariable("ARGV_RECORD_FILE", record.string());
  // Each argument would be changed by a shell, by Windows command-line splitting or by cmd if it
  // were not passed whole; the empty one must still arrive as an argument.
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
  // One line for the folder, then one per argument.
  REQUIRE(lines.size() == args.size() + 1);
  // equivalent compares the folders themselves, so a differently spelled path to the same folder
  // still matches.
  CHECK(fs::equivalent(fs::path(lines[0]), runIn));
  for (std::size_t i = 0; i < args.size(); ++i) {
    CAPTURE(i);
    CHECK(lines[i + 1] == args[i]);
  }
  // A shell that ran any of the arguments would have left a marker file in one of these folders.
  CHECK(!fs::exists(folder / "marker"));
  CHECK(!fs::exists(runIn / "marker"));

  // A program that cannot be started gives -1; no log file is passed here.
  CHECK(plughost::runProgram((folder / "no-such-program").string(), {}, runIn.string()) == -1);
}

TEST_CASE("the plotter sees only its own fixed file names, in a private folder, whatever the "
          "output is called") {
  const fs::path folder = freshFolder("plot");
  const fs::path temporary = folder / "tmp";
  fs::create_directories(temporary);
  const fs::path record = folder / "record.txt";
  setVariable("ARGV_RECORD_FILE", record.string());
  // PATH holds only the recorder's folder, so the plotter found by name is the recorder.
  setVariable("PATH", fs::path(kRecorder).parent_path().string());
  // All three variables point at one folder, whichever of them the platform reads for temporary
  // files.
  for (const char *variable : {"TMP", "TEMP", "TMPDIR"}) {
    setVariable(variable, temporary.string());
  }

  plughost::AudioData input;
  input.sampleRate = 44100.0;
  // One channel of 4096 frames, a sine at half scale, as the render's input.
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
    fs::remove(record);
    const fs::path png = folder / name;
    const int status = plughost::runProgram(kPlughost,
                                            {"render", "-q", kBin + QERN_LIBRARY, in, "-o",
                                             (folder / "out.wav").string(), "--plot", png.string()},
                                            folder.string(), (folder / "stderr.txt").string());
    CHECK(status == 0);
    const auto lines = readRecord(record);
    // The folder the plotter ran in, then a single argument.
    REQUIRE(lines.size() == 2);
    // The plotter ran in a folder of its own, named with the plughost- prefix, directly inside the
    // temporary folder.
    CHECK(fs::path(lines[0]).parent_path() == fs::canonical(temporary));
    CHECK(fs::path(lines[0]).filename().string().rfind("plughost-", 0) == 0);
    // The only argument is the fixed script name, so the output's name never reaches the plotter's
    // command line.
    CHECK(lines[1] == "plot.gp");
    std::ifstream picture(png, std::ios::binary);
    std::stringstream bytes;
    bytes << picture.rdbuf();
    // The plotter's output reaches the requested name unchanged.
    CHECK(bytes.str() == "not really a picture\n");
    CHECK(fs::is_empty(temporary)); // the private folder is gone
    CHECK(!fs::exists(folder / "marker"));
  }
}
