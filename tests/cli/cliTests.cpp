// The command line on its own: the render command's options as the files of
// a batch get them (parsing a child's arguments gives the render the batch
// was asked for), and the words of --sample-format.
#include "RenderCommand.h"
#include "render/Batch.h"

#include <doctest/doctest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using plughost::RenderOptions;

// Registers RenderCommand's options on a fresh CLI::App and parses the given words after a program
// name, so a bad value throws from the constructor; each test reads its results back through
// command.
struct Parsed {
  CLI::App app;
  plughost::cli::RenderCommand command;

  explicit Parsed(const std::vector<std::string> &args) {
    command.add(app, "Plug-in library");
    std::vector<std::string> words = {"plughost"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &word : words) {
      argv.push_back(word.data());
    }
    // argv points into words, which lives only in this constructor, so parsing must finish here
    // and nothing may keep those pointers.
    app.parse(static_cast<int>(argv.size()), argv.data());
  }
};

std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Every field, so that two renders compare as texts (and a difference shows).
std::string describe(const RenderOptions &r) {
  // Brackets keep each setting's bounds visible, so "b=c=d" as one setting differs from "b"
  // followed by "c=d".
  std::string settings;
  for (const auto &setting : r.settings) {
    settings += "[" + setting + "]";
  }
  std::string chain;
  for (const auto &link : r.chain) {
    // Each link of the chain is written with its own program, preset, force flag and settings, so
    // an option that lands on the wrong plug-in after a --then changes the text.
    chain += " then=" + link.plugin + " program=" + std::to_string(link.program) +
             " preset=" + link.preset + " force=" + std::to_string(link.presetForce) + " settings=";
    for (const auto &setting : link.settings) {
      chain += "[" + setting + "]";
    }
  }
  return "plugin=" + r.plugin + " input=" + r.input + " output=" + r.output +
         " split=" + std::to_string(r.split) + " block=" + std::to_string(r.block) +
         " tempo=" + number(r.tempo) + " tempoGiven=" + std::to_string(r.tempoGiven) +
         " startBeat=" + number(r.startBeat) + " program=" + std::to_string(r.program) +
         " settings=" + settings + " midi=" + r.midi + " csv=" + r.csv + " plot=" + r.plot +
         " plotLinear=" + std::to_string(r.plotLinear) + " quality=" + number(r.quality) +
         " format=" + r.format +
         " sampleFormat=" + std::to_string(static_cast<int>(r.sampleFormat)) +
         " channels=" + r.channels + " tail=" + r.tail +
         " latencyCompensation=" + std::to_string(r.latencyCompensation) +
         " noClobber=" + std::to_string(r.noClobber) + " progress=" + std::to_string(r.progress) +
         " midiIn=" + r.midiIn + " midiFileTempo=" + std::to_string(r.midiFileTempo) +
         " length=" + number(r.length) + " rate=" + number(r.rate) +
         " rateGiven=" + std::to_string(r.rateGiven) + " preset=" + r.preset +
         " force=" + std::to_string(r.presetForce) + chain;
}

} // namespace

TEST_CASE("a batch child's arguments parse as the render the batch was asked for") {
  // Each set of options with --out-dir and two inputs; every option here
  // differs from its default, so that one a child did not get would show.
  const std::vector<std::vector<std::string>> optionSets = {
      {},
      {"--tempo", "120"}, // named at its default: the picture in beats
      {"--rate", "44100", "--sample-format", "float", "--format", "wav"},
      {"--tempo", "97.123456789012", "--start-beat", "-3.25", "--rate", "48000", "--length", "1e-3",
       "--quality", "0"},
      {"--tempo=0.1", "--quality", "7.3", "--length", "86399.99999999999"},
      {"--block", "0x40", "--program", "3", "--split", "-n", "--no-latency-compensation",
       "--midi-file-tempo", "--plot-linear"},
      {"--set", "gain=-3dB", "--set", "-x=raw:0.5", "--set", "a=1@0,2@4b", "--set", "b=c=d",
       "--channels", "2,1", "--tail", "auto", "--format", "FLAC", "--sample-format", "pcm24",
       "--midi-in", "-song.mid"},
      {"-qj3", "--timeout", "5", "--json", "--sample-format", "pcm16"}, // the batch's own
      // A chain: the options after each --then are its plug-in's.
      {"--set", "a=1", "--then", "-second.so", "--set", "b=2", "--preset", "p.fxp", "--program",
       "0", "--then=third", "--force", "--set", "c=3@0,4@1", "--preset", "-q.fxp", "--then",
       "fourth"},
  };
  for (const auto &options : optionSets) {
    // "out dir" holds a space, so a child must get it as one word.
    std::vector<std::string> args = {"render", "--out-dir", "out dir"};
    args.insert(args.end(), options.begin(), options.end());
    // After "--" the plug-in and inputs that start with '-' are taken as names, not options; the
    // first word is the plug-in and the rest are inputs.
    args.insert(args.end(), {"--", "-odd plugin.so", "a.wav", "-b.flac"});
    const Parsed parent(args);
    const plughost::BatchOptions batch = parent.command.batch();
    REQUIRE(batch.inputs == std::vector<std::string>{"a.wav", "-b.flac"});
    for (const auto &input : batch.inputs) {
      // The child's output is whatever name the batch gives this input in "out dir", so
      // expected.output below takes the same value.
      const std::string output = plughost::batchOutputName(input, "out dir", batch.render.format);
      std::vector<std::string> childArgs = plughost::batchChildArguments(batch, input, output);
      CAPTURE(describe(parent.command.options()));
      REQUIRE(childArgs.front() == "render");
      // The child's words go through the same parser as the parent's, so the check covers the way
      // options are written out and the way they are read back.
      const Parsed child(std::vector<std::string>(childArgs.begin(), childArgs.end()));
      const plughost::cli::RenderValues &values = child.command.values();
      CHECK(values.inputs == std::vector<std::string>{input});
      CHECK(values.outDir.empty());
      // The batch's own options (-qj3, --timeout) must not reach a child: each child runs one job
      // with no timeout, is not quiet, and always has --json.
      CHECK(values.jobs == 1);
      CHECK(values.timeout == 0.0);
      CHECK(!values.quiet);
      CHECK(values.json); // the batch reads each file's JSON
      // Apart from its output, and progress, which --json turns off, a child's render must equal
      // the parent's option for option.
      RenderOptions expected = parent.command.options();
      expected.output = output;
      expected.progress = false; // --json
      CHECK(describe(child.command.options()) == describe(expected));
    }
  }
}

TEST_CASE("--sample-format takes its words and no other") {
  const std::pair<const char *, plughost::SampleFormat> words[] = {
      {"default", plughost::SampleFormat::Default},
      {"float", plughost::SampleFormat::Float32},
      {"pcm16", plughost::SampleFormat::Pcm16},
      {"pcm24", plughost::SampleFormat::Pcm24},
      {"pcm32", plughost::SampleFormat::Pcm32}};
  // Each accepted word must map to its enum value.
  for (const auto &[word, format] : words) {
    CHECK(Parsed({"render", "P", "--sample-format", word}).command.options().sampleFormat ==
          format);
  }
  // With no --sample-format given, the option stays at Default.
  CHECK(Parsed({"render", "P"}).command.options().sampleFormat == plughost::SampleFormat::Default);
  // The numbers the words stand for are not words.
  for (const char *refused : {"2", "PCM16", "pcm"}) {
    CAPTURE(refused);
    // A refused word makes the Parsed constructor throw CLI::ValidationError; if it returns, FAIL
    // records the word as accepted.
    try {
      Parsed({"render", "P", "--sample-format", refused});
      FAIL("accepted");
    } catch (const CLI::ValidationError &e) {
      // The whole message is compared, so the error must name the option, the refused word and the
      // allowed words in this order.
      CHECK(std::string(e.what()) == "--sample-format: " + std::string(refused) +
                                         " not in {default,float,pcm16,pcm24,pcm32}");
    }
  }
}
