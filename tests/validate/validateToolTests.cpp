// plughost validate from outside: exit codes, the JSON report read back by a
// JSON parser, the seed, the repeat command, and crashes and hangs that do
// not end the run.
#include "ToolRun.h"
#include "hostileTexts.h"

#include <doctest/doctest.h>

#include <chrono>
#include <string>

namespace {

using toolrun::Run;
using toolrun::Work;

// What python's json module makes of a report: "plug-in test status" lines.
std::string parsedJson(const Work &work, const std::string &file) {
  // The script fails on a parse error or a malformed field and prints one line per test as
  // plug-in, name and status, spaces in a status turned to dashes so "timed out" reads
  // "timed-out"; repro must be null exactly when the status is pass, warn or skip.
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "assert isinstance(d['seed'],int) and d['tool']=='plughost validate'\n"
      "for p in d['plugins']:\n"
      "  for t in p['tests']:\n"
      "    assert t['duration']>=0 and isinstance(t['level'],int)\n"
      "    assert (t['repro'] is None)==(t['status'] in ('pass','warn','skip'))\n"
      "    print(p['plugin'],t['name'],t['status'].replace(' ','-'))\n";
  // A status other than 0, from a failed assert or a file that is not JSON, ends the test case
  // with the run's description.
  const Run run = work.run("/usr/bin/python3", {"-c", script, file});
  REQUIRE_MESSAGE(run.status == 0, toolrun::describe(run));
  return run.out;
}

// Returns the first line holding part, or an empty string when none does; callers test empty() for
// absence.
std::string lineWith(const std::string &text, const std::string &part) {
  for (const auto &line : toolrun::lines(text)) {
    if (line.find(part) != std::string::npos) {
      return line;
    }
  }
  return std::string();
}

} // namespace

TEST_CASE("exit status: 0 clean, 1 on a failure, 2 for usage errors and unloadable plug-ins") {
  Work work("exit-status");
  { std::ofstream(work / "not-a-library.so") << "text, not a library\n"; }
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *output; // part of standard output or error
  };
  // Usage and loading errors give 2 even beside a plug-in that would fail, as in the case with
  // three plug-ins.
  const Case cases[] = {
      {{"validate", "BrokenNone", "--seed", "3"}, 0, "passed, 0 failed"},
      {{"validate", "BrokenNan", "--seed", "3", "--level", "3"}, 1, "passed, 1 failed"},
      {{"validate", "no-such-plugin"}, 2, "no library of that name"},
      {{"validate", work / "not-a-library.so"}, 2, "cannot load plug-in"},
      {{"validate", "BrokenNone", "BrokenNan", "no-such-plugin", "--level", "3"},
       2,
       "no library of that name"},
      {{"validate", "BrokenNone", "--level", "11"}, 2, "--level"},
      {{"validate", "BrokenNone", "--only", "("}, 2, "regular expression"},
      {{"validate", "BrokenNone", "--only", "tpyo"}, 2, "no test's name matches"},
      {{"validate"}, 2, "at least one PLUGIN"},
      {{"validate", "BrokenNone", "--timeout", "0"}, 2, "--timeout"},
  };
  for (const Case &c : cases) {
    const Run run = work.tool(c.args);
    // The last argument tells most cases apart in a failure report.
    CAPTURE(c.args.back());
    CHECK_MESSAGE(run.status == c.status, toolrun::describe(run));
    // The expected text may be in either stream.
    CHECK_MESSAGE((run.out + run.err).find(c.output) != std::string::npos, toolrun::describe(run));
  }
}

TEST_CASE("texts past the interface's field: a note up to the framework's allowance, then a "
          "warning") {
  Work work("texts");
  struct Case {
    const char *plugin;
    const char *status; // of the texts test
    const char *line;   // part of the line under it, or "" for no line
  };
  // QERN's and GAIN's names are given (9 characters, GAIN's longest label
  // 10), longer than the interface's 8: a note, no warning.
  const Case cases[] = {
      {"QERN", "pass",
       "(1 text longer than the interface's field, e.g. parameter name 0 "
       "\"Controler\" (10 bytes; field 9, at most 16): shown whole by hosts that "
       "pass larger buffers (plughost passes 64 bytes), cut by hosts"},
      {"GAIN", "pass",
       "(5 texts longer than the interface's field, e.g. parameter name 0 "
       "\" attack  \" (10 bytes; field 9, at most 16)"},
      {"TRIM", "pass", ""},
      {"BrokenLongName", "warn",
       "1 text longer than advised, e.g. parameter name 0 \"Gain of both the left and right "
       "side\" (37 bytes; field 9, at most 16): hosts that pass only the field's size get it "
       "written past"},
  };
  // Each plug-in runs the texts test alone; all four leave the status at 0, BrokenLongName's
  // warning included.
  for (const Case &c : cases) {
    CAPTURE(c.plugin);
    const Run run = work.tool({"validate", c.plugin, "--only", "^texts$", "--seed", "1"});
    CHECK_MESSAGE(run.status == 0, toolrun::describe(run));
    const std::string head = lineWith(run.out, " texts ");
    // A test's line starts with two spaces, its status and a space.
    CHECK(head.find(std::string("  ") + c.status + " ") == 0);
    // The note or warning is the first line holding "longer than"; TRIM must have none.
    const std::string next = lineWith(run.out, "longer than");
    if (*c.line == '\0') {
      CHECK(next.empty());
    } else {
      CHECK_MESSAGE(next.find(c.line) != std::string::npos, next);
    }
  }
}

TEST_CASE("a warning fails the run only with --warnings-as-errors") {
  Work work("warnings");
  // Without the option the warning is counted and the status stays 0.
  const Run plain = work.tool({"validate", "BrokenLongName", "--only", "^texts$", "--seed", "1"});
  CHECK_MESSAGE(plain.status == 0, toolrun::describe(plain));
  // Status words are padded to a fixed width before the test's name.
  CHECK(plain.out.find("warn      texts") != std::string::npos);
  CHECK(plain.out.find("1 passed, 0 failed, 1 warning") != std::string::npos);
  const Run strict = work.tool(
      {"validate", "BrokenLongName", "--only", "^texts$", "--seed", "1", "--warnings-as-errors"});
  // With it the same warning counts as a failure and the status is 1.
  CHECK_MESSAGE(strict.status == 1, toolrun::describe(strict));
  CHECK(strict.out.find("0 passed, 1 failed") != std::string::npos);
  // Quiet: the passing test is left out, the warning keeps its reason.
  const Run quiet =
      work.tool({"validate", "BrokenLongName", "--only", "^(texts|record)$", "--seed", "1", "-q"});
  CHECK_MESSAGE(quiet.status == 0, toolrun::describe(quiet));
  CHECK(quiet.out.find("pass      record") == std::string::npos);
  CHECK(quiet.out.find("warn      texts") != std::string::npos);
  CHECK(quiet.out.find("1 text longer than advised") != std::string::npos);
}

TEST_CASE("the JSON report reads back with every test, its status and a repeat command") {
  Work work("json");
  // One of the two plug-ins fails, so the status is 1, but the report is written all the same.
  const Run run = work.tool({"validate", "BrokenNone", "BrokenDisplayOverrun", "--seed", "11",
                             "--level", "2", "--json", work / "report.json"});
  CHECK_MESSAGE(run.status == 1, toolrun::describe(run));
  const std::string parsed = parsedJson(work, work / "report.json");
  CHECK(parsed.find("BrokenNone texts pass") != std::string::npos);
  CHECK(parsed.find("BrokenDisplayOverrun texts fail") != std::string::npos);
  CHECK(parsed.find("BrokenDisplayOverrun parameters pass") != std::string::npos);
  CHECK(toolrun::lines(parsed).size() == 10); // five tests up to level 2, for each

  // With '-', standard output holds the JSON alone.
  const Run toStdout =
      work.tool({"validate", "BrokenCrash", "--seed", "11", "--level", "4", "--json", "-"});
  CHECK(toStdout.status == 1);
  { std::ofstream(work / "stdout.json") << toStdout.out; }
  const std::string fromStdout = parsedJson(work, work / "stdout.json");
  CHECK(fromStdout.find("BrokenCrash block-sizes crashed") != std::string::npos);
  CHECK(toStdout.err.find("crashed") != std::string::npos);
}

TEST_CASE("the seed decides each test's values, whatever else runs") {
  Work work("seed");
  // Runs BrokenNone up to level 4 with the extra options and returns the line on which a test
  // shows its random sizes.
  const auto sizes = [&work](std::vector<std::string> extra) {
    std::vector<std::string> args{"validate", "BrokenNone", "--level", "4"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Run run = work.tool(args);
    REQUIRE_MESSAGE(run.status == 0, toolrun::describe(run));
    const std::string line = lineWith(run.out, "random sizes");
    REQUIRE(!line.empty());
    return line;
  };
  const std::string all = sizes({"--seed", "42"});
  // Leaving tests out with --only or --skip does not change the sizes, so each test's values
  // depend on the seed alone and not on the tests that drew values before it.
  CHECK(sizes({"--seed", "42", "--only", "block"}) == all);
  CHECK(sizes({"--seed", "42", "--skip", "^(texts|load)$"}) == all);
  // Another seed gives other sizes.
  CHECK(sizes({"--seed", "43"}) != all);
  // Without --seed one is drawn, printed, and repeats the run when given.
  const Run drawn = work.tool({"validate", "BrokenNone", "--level", "4", "--only", "block"});
  const std::string header = lineWith(drawn.out, "seed ");
  const auto at = header.find("seed ");
  REQUIRE(at != std::string::npos);
  // The seed is the text after "seed " up to the next ")"; 5 is the length of "seed ".
  const std::string seed = header.substr(at + 5, header.find(')', at) - at - 5);
  CHECK(sizes({"--seed", seed, "--only", "block"}) == lineWith(drawn.out, "random sizes"));
}

TEST_CASE("a crash and a hang end neither the run nor the report") {
  Work work("crash-and-hang");
  // The limit leaves the tests that do not hang room on a loaded machine.
  const Run run = work.tool({"validate", "BrokenCrash", "BrokenHang", "BrokenNone", "--level", "4",
                             "--seed", "5", "--timeout", "10"});
  CHECK_MESSAGE(run.status == 1, toolrun::describe(run));
  const std::string crash = lineWith(run.out, "crashed   block-sizes");
  CHECK_MESSAGE(!crash.empty(), run.out);
  // The signal, or in a sanitizer build the sanitizer's own exit, and the step.
  CHECK(run.out.find("last step: zero frames after blocks of 1: overwriting, 0 frames") !=
        std::string::npos);
  CHECK((run.out.find("signal 8 (SIGFPE)") != std::string::npos ||
         run.out.find("before the test did") != std::string::npos));
  // The hang is reported as a timed out test, with the step it was killed in.
  CHECK(!lineWith(run.out, "timed out transport").empty());
  CHECK(run.out.find("killed after 10 s; last step: with no transport") != std::string::npos);
  // The tests after each, and the next plug-ins, still ran.
  CHECK(!lineWith(run.out, "pass      sample-rates").empty());
  CHECK(!lineWith(run.out, "pass      midi-in").empty());
  // Across the three plug-ins the crash and the hang are the 2 failures; the other 34 tests
  // passed.
  CHECK(run.out.find("all 3 plug-ins: 34 passed, 2 failed") != std::string::npos);
}

TEST_CASE("after one hang, the plug-in's next tests wait less than the whole timeout") {
  Work work("hang-twice");
  const auto start = std::chrono::steady_clock::now();
  // Both chosen tests hang, so the second meets the shorter limit.
  const Run run = work.tool({"validate", "BrokenHangAlways", "--only",
                             "^(process-basic|block-sizes)$", "--seed", "5", "--timeout", "10"});
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CHECK_MESSAGE(run.status == 1, toolrun::describe(run));
  CHECK(run.out.find("killed after 10 s") != std::string::npos);
  // The second is stopped at the shorter limit and skipped, not failed: a
  // slow test is never made a failure by another's hang.
  CHECK(run.out.find("stopped after 5 s, a shorter limit since an earlier test hung") !=
        std::string::npos);
  // The skipped test gets a repeat command of its own.
  CHECK(run.out.find("--only '^block-sizes$'") != std::string::npos);
  CHECK(run.out.find("0 passed, 1 failed, 1 skipped") != std::string::npos);
  CHECK(elapsed < 18.0); // two whole timeouts would take 20 s
}

TEST_CASE("the repeat command, pasted into a shell, repeats the failure and runs nothing else") {
  Work work("repeat");
  // A folder whose name a shell would act on if it were not quoted.
  const std::string folder = work / "it's $(touch PWNED) `touch PWNED2`; x";
  toolrun::fs::create_directories(folder);
  const std::string plugin = folder + "/broken.so";
  // The plug-in is copied into that folder, so its path, and the folder's name with it, must
  // appear in the repeat command.
  toolrun::fs::copy_file(std::string(FIXTURE_DIR "BrokenSharedParams.so"), plugin);
  const Run run = work.tool({"validate", plugin, "--level", "2", "--seed", "9"});
  CHECK_MESSAGE(run.status == 1, toolrun::describe(run));
  const std::string line = lineWith(run.out, "repeat: ");
  REQUIRE(!line.empty());
  // 8 is the length of "repeat: "; the rest of the line is the command.
  const std::string command = line.substr(line.find("repeat: ") + 8);
  CHECK(command.find("--only '^parameters$' --seed 9 --level 2") != std::string::npos);
  Work shell("repeat-shell");
  // The shell runs in shell.files, so listing() afterwards shows whether the command left anything
  // behind.
  shell.folder = shell.files;
  const Run again = shell.run("/bin/sh", {"-c", command});
  CHECK_MESSAGE(again.status == 1, toolrun::describe(again));
  CHECK(again.out.find("fail      parameters") != std::string::npos);
  CHECK(again.out.find("0 passed, 1 failed") != std::string::npos);
  CHECK(shell.listing().empty());
  // No marker file, so no part of the folder name was run by the shell.
  CHECK(!toolrun::fs::exists(work / "PWNED"));
}

TEST_CASE("a path with a newline: escaped in the text report, whole in the JSON's command") {
  Work work("repeat-newline");
  const std::string folder = work / "two\nlines 'and' $(touch PWNED)";
  toolrun::fs::create_directories(folder);
  const std::string plugin = folder + "/broken.so";
  toolrun::fs::copy_file(std::string(FIXTURE_DIR "BrokenSharedParams.so"), plugin);
  const Run run = work.tool(
      {"validate", plugin, "--level", "2", "--seed", "9", "--json", work / "report.json"});
  CHECK_MESSAGE(run.status == 1, toolrun::describe(run));
  const std::string line = lineWith(run.out, "repeat: ");
  // The text report shows the newline as \n and says so, since a command with a real newline
  // cannot stay on one line.
  CHECK(line.find("two\\nlines") != std::string::npos);
  CHECK(line.find("shown here as escapes") != std::string::npos);
  // The command from the JSON report, run by a shell as it stands.
  Work shell("repeat-newline-shell");
  // The script takes the single repro in the JSON, runs it with /bin/sh in shell.files, and prints
  // its status and whether its output shows the failing test and the summary.
  const Run again = shell.run(
      "/usr/bin/python3",
      {"-c",
       "import json,subprocess,sys\n"
       "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
       "r=[t['repro'] for t in d['plugins'][0]['tests'] if t['repro']]\n"
       "assert len(r)==1\n"
       "p=subprocess.run(['/bin/sh','-c',r[0]],cwd=sys.argv[2],capture_output=True,text=True)\n"
       "print(p.returncode, 'fail      parameters' in p.stdout, '0 passed, 1 failed' in "
       "p.stdout)\n",
       work / "report.json", shell.files.string()});
  // Status 1 and both texts found.
  CHECK_MESSAGE(again.out == "1 True True\n", toolrun::describe(again));
  CHECK(shell.listing().empty());
}

TEST_CASE("--list names every test with its level; --only and --skip choose") {
  Work work("list");
  const Run all = work.tool({"validate", "--list"});
  CHECK(all.status == 0);
  // 18 tests in all, one per line.
  CHECK(toolrun::lines(all.out).size() == 18);
  CHECK(!lineWith(all.out, "lifecycle       level 8").empty());
  const Run some = work.tool({"validate", "--list", "--only", "^p", "--skip", "fuzz"});
  // ^p picks the tests whose names start with p, and --skip removes any of them that also match
  // fuzz.
  CHECK(toolrun::lines(some.out).size() == 3); // parameters, programs, process-basic
}

#if defined(HOSTILE_LIBRARY)
// A line of the text report: its header, a test's line, a line under it, or
// a summary line; nothing a plug-in's text could start.
bool reportLine(const std::string &line) {
  // Starts that only the report itself writes; a line under a test is indented by twelve spaces or
  // starts with "  (".
  static const char *const kStarts[] = {
      "plughost validate ", "  pass ",      "  fail ", "  warn ",     "  skip ",
      "  crashed ",         "  timed out ", "  (",     "            "};
  for (const char *start : kStarts) {
    if (line.rfind(start, 0) == 0) {
      return true;
    }
  }
  // A summary line starts with a digit and holds " passed, ".
  return !line.empty() && line[0] >= '0' && line[0] <= '9' &&
         line.find(" passed, ") != std::string::npos;
}

TEST_CASE("hostile plug-in texts: escaped inside the report's lines, valid JSON") {
  int index = 0;
  for (const auto &h : hostile::kTexts) {
    CAPTURE(std::string(h.what));
    Work work("hostile-texts");
    // HOSTILE_TEXT selects the text the plug-in uses, by its index in kTexts.
    work.environment.push_back("HOSTILE_TEXT=" + std::to_string(index++));
    // Every test: the plug-in's texts reach findings and measurements.
    const Run run = work.tool({"validate", HOSTILE_LIBRARY, "--level", "10", "--seed", "2",
                               "--json", work / "report.json"});
    // A failed test may give 1, but never the 2 of a usage or loading error.
    CHECK_MESSAGE(run.status <= 1, toolrun::describe(run));
    bool readable = true;
    // Bytes from 0x80 up count as readable, so UTF-8 may pass; only control characters other than
    // newline, and DEL, fail.
    for (unsigned char c : run.out) {
      readable = readable && (c == '\n' || (c >= 0x20 && c != 0x7F));
    }
    CHECK_MESSAGE(readable, run.out);
    // Every line must start as the report's own lines do, so no plug-in text can begin a line.
    for (const auto &line : toolrun::lines(run.out)) {
      CHECK_MESSAGE(reportLine(line), line);
    }
    // All 18 tests that --list shows appear in the JSON.
    CHECK(toolrun::lines(parsedJson(work, work / "report.json")).size() == 18);
    // The run leaves nothing but the report in its folder.
    CHECK(work.listing() == std::set<std::string>{"report.json"});
  }
}
#endif
