// The tool in its own process against a plug-in that misbehaves on purpose
// (fixtures/RogueEffect.cpp): texts longer than the host's field, writes past
// the block, floods of events, absurd counts and not-a-number samples give
// errors or bounded results, in bounded time and memory.
#include "ToolRun.h"

#include "host/Guarded.h"

#include <doctest/doctest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

namespace {

using toolrun::describe;
using toolrun::Run;
using toolrun::Work;

// Every run ends within a minute whatever the tool does: `timeout` kills it.
Run rogue(Work &work, const std::string &mode, std::vector<std::string> args) {
  // Assigning replaces the whole list, so the mode of an earlier call in the same Work does not
  // carry over; the fixture reads its behaviour from this one variable.
  work.environment = {"ROGUE_MODE=" + mode};
  // The tool's own arguments become timeout's trailing ones: timeout sends KILL after 60 seconds
  // and otherwise runs PLUGHOST_EXE with args unchanged.
  args.insert(args.begin(), {"-s", "KILL", "60", PLUGHOST_EXE});
  return work.run("/usr/bin/timeout", args);
}

// The largest resident size any finished child of this test program reached.
long childPeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes; it is the largest
  // single waited-for child, not a sum over children.
  return usage.ru_maxrss / 1024;
}

nlohmann::json parsed(const Run &run) {
  // With exceptions turned off, parse returns a discarded value instead of throwing on text that
  // is not JSON, and the next line fails the test with the whole run described.
  const auto j = nlohmann::json::parse(run.out, nullptr, false);
  REQUIRE_MESSAGE(!j.is_discarded(), describe(run));
  return j;
}

} // namespace

TEST_CASE("a 301-byte effect name is cut at the host's field and reported, never a crash") {
  Work work("rogue-long-name");
  // The expected name is exactly kTextField - 1 letters. The check for cut + "N" below proves that
  // nothing past that prefix reached the output.
  const std::string cut(host::kTextField - 1, 'N');
  SUBCASE("info") {
    const Run run = rogue(work, "long-name", {"info", ROGUE_LIBRARY});
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    CHECK(run.out.find("Effect name     " + cut + "\n") != std::string::npos);
    CHECK(run.out.find(cut + "N") == std::string::npos);
    // Besides the cut name, the text output must carry a note giving the length the plug-in
    // actually wrote.
    CHECK_MESSAGE(run.out.find("(first its effect name: 301 bytes)") != std::string::npos, run.out);
  }
  SUBCASE("info --json") {
    const Run run = rogue(work, "long-name", {"info", ROGUE_LIBRARY, "--json"});
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    const auto j = parsed(run);
    CHECK(j["effectName"] == cut);
    // Exactly one warning: the cut name is reported once, with no other warnings.
    REQUIRE(j["warnings"].size() == 1);
  }
  SUBCASE("render") {
    const Run run = rogue(work, "long-name",
                          {"render", ROGUE_LIBRARY, "--length", "0.1", "-o", work / "out.wav"});
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    CHECK(run.out.find("through " + cut + ":") != std::string::npos);
    // The render summary counts the texts written beyond the field, here one, against the field's
    // size of 256 bytes.
    CHECK(run.out.find("warning: the plug-in wrote 1 text beyond the 256 bytes") !=
          std::string::npos);
  }
}

TEST_CASE("a write past the output block stops the render, named as such, and writes nothing") {
  Work work("rogue-past-block");
  // Blocks shorter than the buffer (2205 frames in one of 4096), and full ones.
  for (const char *block : {"4096", "100"}) {
    CAPTURE(block);
    const Run run = rogue(work, "past-block",
                          {"render", ROGUE_LIBRARY, "--length", "0.05", "--block", block, "-o",
                           work / "out.wav", "--csv", work / "t.csv"});
    // Status 1, not 0: the write past the block must end the render as a failure.
    CHECK_MESSAGE(run.status == 1, describe(run));
    CHECK_MESSAGE(run.err.find("wrote 3 samples past the end of its output 2 in block 1") !=
                      std::string::npos,
                  run.err);
    CHECK(run.err.find("a write past the block") != std::string::npos);
    // Not even the WAV or the CSV exists afterwards, so a failed render leaves no partial output.
    CHECK(work.listing().empty());
  }
}

TEST_CASE("floods of events and absurd event counts are bounded in the MIDI file and memory") {
  Work work("rogue-events");
  struct Case {
    const char *mode;
    double droppedPerBlock; // declared entries the host never reads, at least
  };
  // flood declares 1e6 events a block and count declares 5e7; the host reads 65536 of them, so at
  // least 934464 and 49934464 a block are dropped.
  for (const Case c : {Case{"flood", 1e6 - 65536}, Case{"count", 5e7 - 65536}}) {
    const std::string mode = c.mode;
    CAPTURE(mode);
    const Run run = rogue(work, c.mode,
                          {"render", ROGUE_LIBRARY, "--length", "1", "--midi", work / "out.mid",
                           "-o", work / "out.wav", "--csv", work / "out.csv", "--json"});
    REQUIRE_MESSAGE(run.status == 0, describe(run));
    const auto j = parsed(run);
    const double blocks = j["blocks"].get<double>();
    // 44100 / 512 is 86.13, so 86 full blocks and one partial one make 87.
    CHECK(blocks == 87.0); // 44100 frames in blocks of 512
    CHECK(j["eventsSent"].get<double>() == 65536.0 * blocks);
    CHECK(j["eventsDropped"].get<double>() >= c.droppedPerBlock * blocks);
    // Only 4096 events a block go into the MIDI file, so 61440 a block, 5345280 over the 87
    // blocks, are counted as left out.
    CHECK(j["eventsLeftOutOfMidiFile"].get<double>() == (65536.0 - 4096.0) * blocks);
    // 4096 control changes a block, a few bytes each.
    const auto midiBytes = std::filesystem::file_size(work / "out.mid");
    // Between 2 and 8 bytes for each of the 356352 control changes: 712704 to 2850816 bytes.
    CHECK(midiBytes > 4096 * 87 * 2);
    CHECK(midiBytes < 4096 * 87 * 8);
    // The timeline lists 128 control changes a row and counts the rest.
    CHECK(std::filesystem::file_size(work / "out.csv") < 87 * 128 * 8 + 100000);
    std::ifstream csv(work / "out.csv");
    std::string header, row;
    std::getline(csv, header);
    std::getline(csv, row);
    // 65536 events sent minus 128 listed leaves 65408 counted in the first row.
    CHECK(row.find(" +65408 more") != std::string::npos);
  }
  // Checked after both modes have run: however many events are declared, no child's peak resident
  // size reaches 300 MB.
  CHECK(childPeakMegabytes() < 300);
}

TEST_CASE("info on a plug-in that declares 2^31 - 1 parameters lists the first 16384 and says so") {
  Work work("rogue-params");
  const Run text = rogue(work, "params", {"info", ROGUE_LIBRARY});
  REQUIRE_MESSAGE(text.status == 0, describe(text));
  // The text heading gives both the declared count and the cap.
  CHECK(text.out.find("Parameters (2147483647, the first 16384 listed)") != std::string::npos);
  CHECK(text.out.find("declares 2147483647 parameters: only the first 16384 are listed") !=
        std::string::npos);
  const Run json = rogue(work, "params", {"info", ROGUE_LIBRARY, "--json"});
  REQUIRE_MESSAGE(json.status == 0, describe(json));
  const auto j = parsed(json);
  // The declared count passes through unclipped even though the listing stops at 16384.
  CHECK(j["parameterCount"] == 2147483647);
  CHECK(j["parameters"].size() == 16384);
  // A name is looked for among the listed parameters only; an index reaches any.
  const Run byName = rogue(
      work, "params",
      {"render", ROGUE_LIBRARY, "--length", "0.01", "--set", "nothing=0.5", "-o", work / "a.wav"});
  // 'nothing' is not among the 16384 listed names, so the render fails with status 1.
  CHECK_MESSAGE(byName.status == 1, describe(byName));
  CHECK(byName.err.find("unknown parameter 'nothing'") != std::string::npos);
  const Run byIndex = rogue(work, "params",
                            {"render", ROGUE_LIBRARY, "--length", "0.01", "--set",
                             "123456789=raw:0.5", "-o", work / "b.wav"});
  CHECK_MESSAGE(byIndex.status == 0, describe(byIndex));
  // Reaching an index that large must not make memory grow with the declared count.
  CHECK(childPeakMegabytes() < 300);
}

TEST_CASE("one not-a-number a block is counted apart; the levels are the finite samples'") {
  Work work("rogue-nan");
  const Run json = rogue(work, "nan",
                         {"render", ROGUE_LIBRARY, "--length", "1", "-o", work / "out.wav",
                          "--sample-format", "pcm16", "--json"});
  REQUIRE_MESSAGE(json.status == 0, describe(json));
  const auto j = parsed(json);
  REQUIRE(j["outputs"].size() == 2);
  // Output 1 carries one not-a-number a block, so its count equals the number of blocks.
  CHECK(j["outputs"][0]["nonFinite"] == j["blocks"]);
  // A not-a-number sample is not counted as clipped, even when written as 16-bit PCM.
  CHECK(j["outputs"][0]["clipped"] == 0);
  // The peak comes from the finite samples alone.
  CHECK(j["outputs"][0]["peak"] == doctest::Approx(0.25));
  CHECK(j["outputs"][1]["nonFinite"] == 0);
  const Run text = rogue(work, "nan",
                         {"render", ROGUE_LIBRARY, "--length", "1", "-o", work / "out.wav",
                          "--sample-format", "pcm16"});
  REQUIRE_MESSAGE(text.status == 0, describe(text));
  // 87 blocks: one second at 44100 frames in blocks of 512, as for the events above.
  CHECK(text.out.find("outputs carrying signal: 1 (87 blocks) 2 (87 blocks)") != std::string::npos);
  CHECK(text.out.find("output 1: 87 samples are not finite") != std::string::npos);
  // The word never appears, so the not-a-number samples do not show up as clipping in the text
  // either.
  CHECK(text.out.find("clipped") == std::string::npos);
}
