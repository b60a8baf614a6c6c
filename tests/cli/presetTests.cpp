// Preset files from the command line: preset save writes what --program,
// --preset and --set made of a plug-in; render --preset plays it as those
// options would. The real program on QERN and TRIM.
#include "ToolRun.h"

#include <doctest/doctest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/AudioFile.h"

namespace fs = std::filesystem;
using toolrun::describe;
using toolrun::readText;
using toolrun::Run;
using toolrun::Work;

namespace {

// Writes the fixed input for every render here: two identical channels of 8820 frames (0.2 s at
// 44100 Hz) in 32-bit float. Fixed content lets renders be compared byte for byte. A failed write
// stops the test and shows the error text.
void writeSwell(const std::string &path) {
  plughost::AudioData audio;
  audio.sampleRate = 44100.0;
  for (int c = 0; c < 2; ++c) {
    std::vector<float> samples(8820);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // A sine of 0.05 radians per frame under a ramp that rises linearly from 0 toward 1. Frame
      // 4410, for example, is 0.5 × sin(220.5).
      samples[i] = static_cast<float>(static_cast<double>(i) / 8820.0 * std::sin(0.05 * i));
    }
    audio.channels.push_back(std::move(samples));
  }
  std::string error;
  REQUIRE_MESSAGE(
      plughost::writeAudioFile(path, path, audio, plughost::SampleFormat::Float32, error), error);
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

} // namespace

TEST_CASE("preset save writes a program and a bank; render --preset plays them as the options "
          "that made them") {
  Work work("preset-save");
  writeSwell(work / "in.wav");
  // The same --set options make the presets and the reference render, so any difference in the
  // output comes from the preset path alone.
  const std::vector<std::string> settings{"--set", "controler=Volume", "--set", "gain=+3 dB"};
  std::vector<std::string> args{"preset", "save", "QERN", "-o", work / "volume.fxp"};
  args.insert(args.end(), settings.begin(), settings.end());
  const Run program = work.tool(args);
  REQUIRE_MESSAGE(program.status == 0, describe(program));
  // Without --program, the .fxp holds program 0 only, and the summary names it and the plug-in.
  CHECK(program.out == work / "volume.fxp" + ": program 0 ('Init 1') of Wendaro written\n");

  // With --program 3 and an .fxb name, the whole bank of 16 programs is written.
  args = {"preset", "save", "QERN", "--program", "3", "-o", work / "bank.fxb"};
  args.insert(args.end(), settings.begin(), settings.end());
  const Run bank = work.tool(args);
  REQUIRE_MESSAGE(bank.status == 0, describe(bank));
  CHECK(bank.out == work / "bank.fxb" + ": 16 programs of Wendaro written\n");
  // Loaded and saved again: the same bytes.
  const Run again = work.tool(
      {"preset", "save", "QERN", "--preset", work / "bank.fxb", "-o", work / "again.fxb"});
  // Loading the bank and saving it again must give identical bytes, so nothing in the bank is lost
  // or changed on the way through.
  REQUIRE_MESSAGE(again.status == 0, describe(again));
  CHECK(readText(work / "again.fxb") == readText(work / "bank.fxb"));
  // info shows the plug-in with the bank's settings.
  const Run info = work.tool({"info", "QERN", "--preset", work / "bank.fxb"});
  REQUIRE_MESSAGE(info.status == 0, describe(info));
  // The bank also records which program was current: 3, as --program chose when it was saved.
  CHECK(has(info.out, "Programs (16, current 3)"));
  CHECK(has(info.out, "Volume"));

  // The reference render, driven by --set alone. It writes audio and MIDI, and each preset render
  // below must match both files exactly.
  args = {"render", "QERN", work / "in.wav", "-o", work / "set.wav", "--midi", work / "set.mid"};
  args.insert(args.end(), settings.begin(), settings.end());
  const Run bySet = work.tool(args);
  REQUIRE_MESSAGE(bySet.status == 0, describe(bySet));
  // The single program (program 0) and the bank (current program 3) must each reproduce the --set
  // render.
  for (const std::string preset : {"volume.fxp", "bank.fxb"}) {
    CAPTURE(preset);
    const Run byPreset = work.tool({"render", "QERN", work / "in.wav", "-o", work / "preset.wav",
                                    "--midi", work / "preset.mid", "--preset", work / preset});
    REQUIRE_MESSAGE(byPreset.status == 0, describe(byPreset));
    CHECK(readText(work / "preset.wav") == readText(work / "set.wav"));
    CHECK(readText(work / "preset.mid") == readText(work / "set.mid"));
    // Guards the MIDI comparison: two empty files would compare equal and prove nothing.
    CHECK(!readText(work / "set.mid").empty());
  }
}

TEST_CASE("preset files refused from the command line: nothing written, a one-line reason") {
  Work work("preset-refused");
  writeSwell(work / "in.wav");
  // Presets made for other plug-ins, later given to QERN to check that it refuses them. These
  // saves must succeed because they are fixtures.
  for (const auto &[plugin, file] : {std::pair<std::string, std::string>{TRIM_LIBRARY, "trim.fxp"},
                                     {PROBE_LIBRARY, "probe.fxp"}}) {
    const Run saved = work.tool({"preset", "save", plugin, "-o", work / file});
    REQUIRE_MESSAGE(saved.status == 0, describe(saved));
  }

  // One refused command: its arguments, the exit status it must end with (2 for a bad file name, 1
  // for a refusal at run time) and a part of the one error line.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {{"preset", "save", "QERN", "-o", work / "qern.txt"}, 2, "a preset file ends in .fxp"},
      {{"preset", "save", "QERN", "--set", "nope=1", "-o", work / "qern.fxp"},
       1,
       "--set nope=1: unknown parameter 'nope'"},
      {{"preset", "save", "QERN", "--preset", work / "trim.fxp", "-o", work / "qern.fxp"},
       1,
       "is for plug-in 'Trim', not Wendaro (QER2) (--force loads it anyway)"},
      {{"info", "QERN", "--preset", work / "trim.fxp"}, 1, "is for plug-in 'Trim'"},
      {{"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--preset", work / "trim.fxp"},
       1,
       "is for plug-in 'Trim'"},
      // Forced past the identifier, the parameter count still refuses it.
      {{"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--preset", work / "probe.fxp",
        "--force"},
       1,
       "the program has 4 parameters, Wendaro (QER2) 2"},
      {{"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--preset", work / "none.fxp"},
       1,
       "cannot read preset '" + work / "none.fxp" + "'"},
  };
  // The arguments are joined into one command line so that a failing case shows what was run.
  for (const Case &c : cases) {
    std::string command;
    for (const std::string &arg : c.args) {
      command += arg + " ";
    }
    CAPTURE(command);
    const Run run = work.tool(c.args);
    CHECK(run.status == c.status);
    CHECK(has(run.err, c.error));
    // Every refusal is one line on standard error, however it comes about.
    CHECK(toolrun::lines(run.err).size() == 1);
  }
  // No refused command left any file behind: not qern.txt, qern.fxp, out.wav or none.fxp.
  CHECK(work.listing() == std::set<std::string>{"in.wav", "probe.fxp", "trim.fxp"});

  // TRIM's two parameters fit QERN's two: forced, its preset loads.
  const Run forced = work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav",
                                "--preset", work / "trim.fxp", "--force"});
  // --force skips only the identifier check. probe.fxp still failed on its parameter count, but
  // this preset gets through.
  CHECK_MESSAGE(forced.status == 0, describe(forced));
}

TEST_CASE("render --save-preset keeps each plug-in's state as the render left it") {
  Work work("preset-from-render");
  writeSwell(work / "in.wav");
  // Automation ends at -12 dB: the preset holds that, as --set would make it.
  const Run run = work.tool({"render", "QERN", work / "in.wav", "-o", work / "out.wav", "--set",
                             "gain=0dB@0,-12dB@0.05", "--save-preset", work / "end.fxp", "--then",
                             "GAIN", "--program", "2", "--save-preset", work / "gain.fxb"});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  // The summary names the preset file it wrote.
  CHECK(has(run.out, work / "end.fxp"));
  const Run direct =
      work.tool({"preset", "save", "QERN", "--set", "gain=-12dB", "-o", work / "direct.fxp"});
  REQUIRE_MESSAGE(direct.status == 0, describe(direct));
  // The gain automation ends at -12 dB at 0.05 s, before the 0.2 s input ends, so the state after
  // the render equals a static --set of -12 dB.
  CHECK(readText(work / "end.fxp") == readText(work / "direct.fxp"));
  const Run bank = work.tool({"preset", "save", "GAIN", "--program", "2", "-o", work / "g.fxb"});
  REQUIRE_MESSAGE(bank.status == 0, describe(bank));
  // GAIN's bank saved by the render equals one saved directly with the same --program.
  CHECK(readText(work / "gain.fxb") == readText(work / "g.fxb"));

  // Refused before anything is written: a name that is no preset file, a
  // batch, and the same file for two plug-ins.
  const Run wrong = work.tool(
      {"render", "QERN", work / "in.wav", "-o", work / "x.wav", "--save-preset", work / "end.txt"});
  // A wrong extension is a usage error (status 2), caught before the render starts.
  CHECK(wrong.status == 2);
  CHECK(has(wrong.err, "a preset file ends in .fxp"));
  const Run batch = work.tool({"render", "QERN", work / "in.wav", "--out-dir", work / "outs",
                               "--save-preset", work / "b.fxp"});
  CHECK(batch.status == 2);
  // One preset file cannot hold the states of several files in a batch.
  CHECK(has(batch.err, "--save-preset names one file: not with --out-dir"));
  const Run twice =
      work.tool({"render", "QERN", work / "in.wav", "-o", work / "x.wav", "--save-preset",
                 work / "same.fxp", "--then", "QERN", "--save-preset", work / "same.fxp"});
  // The same file named for two plug-ins is refused. The checks below show that no audio, preset
  // or --out-dir folder from this test was created.
  CHECK(twice.status != 0);
  CHECK_FALSE(fs::exists(work / "x.wav"));
  CHECK_FALSE(fs::exists(work / "same.fxp"));
  CHECK_FALSE(fs::exists(work / "outs"));
}

TEST_CASE("a Debian plug-in that hands over state blocks: saved, loaded and saved again, the same "
          "bytes and the same sound") {
  // LSP's plug-ins declare state blocks (the record's flag 0x20) and have no programs.
  const std::string lsp = "/usr/lib/vst/lsp-plugins/compressor-stereo.so";
  // The plug-in is optional: the test passes with a message when it is missing.
  if (!fs::exists(lsp)) {
    MESSAGE("skipped: " << lsp << " is not installed (apt-get install lsp-plugins-vst)");
    return;
  }
  Work work("preset-state-block");
  writeSwell(work / "in.wav");
  // raw: values set the parameters directly, in the form the --set option takes them.
  const std::vector<std::string> settings = {"--set", "at=raw:0.3", "--set", "cr=raw:0.6"};
  std::vector<std::string> args = {"preset", "save", lsp, "-o", work / "a.fxp"};
  args.insert(args.end(), settings.begin(), settings.end());
  const Run saved = work.tool(args, "", true);
  REQUIRE_MESSAGE(saved.status == 0, describe(saved));
  // With no programs, the summary says the settings were written.
  CHECK(saved.out == work / "a.fxp" + ": the settings (it has no programs) of Compressor Stereo "
                                      "written\n");
  const std::string bytes = readText(work / "a.fxp");
  // The size check keeps substr from reading past the end of a short file.
  REQUIRE(bytes.size() > 60);
  // A .fxp file puts its form tag at offset 8, after its four-byte magic and four-byte size.
  CHECK(bytes.substr(8, 4) == "FPCh"); // the state-block form
  const Run again = work.tool(
      {"preset", "save", lsp, "--preset", work / "a.fxp", "-o", work / "b.fxp"}, "", true);
  REQUIRE_MESSAGE(again.status == 0, describe(again));
  // Loaded and saved again, the state block comes back byte for byte.
  CHECK(readText(work / "b.fxp") == bytes);

  args = {"render", lsp, work / "in.wav", "-o", work / "set.wav"};
  args.insert(args.end(), settings.begin(), settings.end());
  REQUIRE(work.tool(args, "", true).status == 0);
  REQUIRE(work.tool({"render", lsp, work / "in.wav", "-o", work / "preset.wav", "--preset",
                     work / "a.fxp"},
                    "", true)
              .status == 0);
  // The preset render and the --set render must write identical audio files.
  CHECK(readText(work / "preset.wav") == readText(work / "set.wav"));
}
