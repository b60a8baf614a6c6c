// plughost list and plug-ins found by name: folders scanned, each library
// probed in its own process, broken ones reported while the rest are listed.
#include "ToolRun.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using toolrun::describe;
using toolrun::lines;
using toolrun::pluginPath;
using toolrun::Run;
using toolrun::Work;

namespace {

// A substring test, used for every check on the tool's text below.
bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

} // namespace

TEST_CASE("list: a folder with broken libraries is scanned to the end, each one reported") {
  Work work("list");
  // The space in the folder name checks that paths with spaces survive scanning and printing.
  const fs::path plugins = work.files / "plug ins";
  fs::create_directories(plugins / "sub" / "deeper");
  fs::copy_file(PROBE_LIBRARY, plugins / "probe.so");
  // Two levels down, so GAIN is found only if subfolders are scanned to any depth.
  fs::copy_file(pluginPath("GAIN.so"), plugins / "sub" / "deeper" / "GAIN.so");
  // Each of these three libraries fails in its own way and must appear in the failure list without
  // stopping the scan.
  fs::copy_file(NO_MAIN_LIBRARY, plugins / "no-main.so");
  fs::copy_file(CRASH_MAIN_LIBRARY, plugins / "crash.so");
  fs::copy_file(HANG_MAIN_LIBRARY, plugins / "sub" / "hang.so");
  { std::ofstream(plugins / "text.so") << "not a library\n"; }
  { std::ofstream(plugins / "README.txt") << "not a library either\n"; }
  // A name no terminal or shell should see raw: shown on its one line.
  const std::string hostile = "z \x1b[31mred\n$(touch pwned) \xff.so";
  // The probe under the hostile name loads normally and becomes the third listed row.
  fs::copy_file(PROBE_LIBRARY, plugins / hostile);

  // The limit leaves the good libraries room on a loaded machine (a sanitizer
  // build beside another job): only the hanging one reaches it.
  const Run run = work.tool({"list", plugins.string(), "--timeout", "10"}, "", true);
  // Status 0 though four libraries fail: a broken library is reported, not fatal.
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  const auto rows = lines(run.out);
  REQUIRE(rows.size() == 9); // header, 3 plug-ins, the count, 4 broken libraries
  // rfind with position 0 is a starts-with test.
  CHECK(rows[0].rfind("name", 0) == 0);
  CHECK(rows[1].rfind("Probe ", 0) == 0);
  CHECK(has(rows[1], "Prbe"));
  // 2/3 here and 1/8 for GAIN agree with the JSON check below, where GAIN has 8 outputs.
  CHECK(has(rows[1], "2/3"));
  CHECK(has(rows[1], "effect"));
  CHECK(has(rows[1], (plugins / "probe.so").string()));
  // In this folder the rows come as probe.so, then sub/deeper/GAIN.so, then the name starting with
  // z.
  CHECK(rows[2].rfind("GAIN ", 0) == 0);
  CHECK(has(rows[2], "1/8"));
  CHECK(has(rows[2], (plugins / "sub" / "deeper" / "GAIN.so").string()));
  CHECK(rows[3].rfind("Probe ", 0) == 0);
  // The escape byte is absent from the printed row.
  CHECK(rows[3].find('\x1b') == std::string::npos);
  // No file named pwned exists, so the $(...) in the name was never run.
  CHECK(!fs::exists(work.files / "pwned"));
  CHECK(rows[4] == "3 plug-ins; 4 libraries could not be listed:");
  // The failure section runs from the count line to the end of the output.
  const std::string broken = run.out.substr(run.out.find(rows[4]));
  CHECK(has(broken, "crash.so: "));
  CHECK(has(broken, "no-main.so: " + ("'" + (plugins / "no-main.so").string()) +
                        "' is not a plug-in: it exports no 'main'"));
  // Only the hanging library reaches the 10-second limit.
  CHECK(has(broken, "hang.so: did not answer within 10 seconds (--timeout)"));
  CHECK(has(broken, "text.so: "));
  // README.txt does not end in .so, so it is neither listed nor reported; text.so is reported
  // because of its extension.
  CHECK(!has(run.out, "README"));

  // The same as JSON, read by Python's parser.
  const Run json = work.tool({"list", plugins.string(), "--timeout", "10", "--json"}, "", true);
  REQUIRE_MESSAGE(json.status == 0, describe(json));
  { std::ofstream(work.root / "list.json") << json.out; }
  const Run parsed =
      work.run("/usr/bin/python3",
               {"-c",
                "import json,sys; d=json.load(open(sys.argv[1])); "
                "print(len(d['plugins']), len(d['failed']), d['plugins'][0]['uniqueId'], "
                "d['plugins'][0]['instrument'], d['plugins'][1]['outputs'])",
                (work.root / "list.json").string()});
  // Python prints the boolean as False, so instrument is a JSON boolean; 8 is the second plug-in's
  // outputs, GAIN's.
  CHECK(parsed.out == "3 4 Prbe False 8\n");

  const Run missing = work.tool({"list", (work.files / "nowhere").string()});
  CHECK(missing.status == 1);
  // A folder that does not exist gives status 1 and a reason.
  CHECK(has(missing.err, "is not a folder"));
}

TEST_CASE("plug-ins found by a bare name in VST_PATH; list scans VST_PATH by default") {
  Work work("vst-path");
  const fs::path a = work.files / "a", b = work.files / "b";
  fs::create_directories(a / "nested");
  fs::create_directories(b);
  fs::copy_file(PROBE_LIBRARY, a / "nested" / "MyProbe.so");
  // b comes before a in VST_PATH, and LXVST_PATH is set empty so it adds no folders.
  work.environment = {"VST_PATH=" + b.string() + ":" + a.string(), "LXVST_PATH="};
  const Run info = work.tool({"info", "MyProbe"});
  REQUIRE_MESSAGE(info.status == 0, describe(info));
  // Found in a nested folder of the second VST_PATH entry, so each entry is searched with its
  // subfolders.
  CHECK(has(info.out, (a / "nested" / "MyProbe.so").string()));
  // Debian's naming: a bare name finds NAME-vst.so, after every exact name.
  fs::copy_file(PROBE_LIBRARY, b / "Other-vst.so");
  const Run debian = work.tool({"info", "Other"});
  REQUIRE_MESSAGE(debian.status == 0, describe(debian));
  // No exact Other.so exists anywhere, so the NAME-vst.so form in b is the one taken.
  CHECK(has(debian.out, (b / "Other-vst.so").string()));
  const Run list = work.tool({"list"}, "", true);
  REQUIRE_MESSAGE(list.status == 0, describe(list));
  // With no DIR, list covers both VST_PATH folders, nested ones included.
  CHECK(has(list.out, (a / "nested" / "MyProbe.so").string()));
  CHECK(has(list.out, (b / "Other-vst.so").string()));
}

TEST_CASE(
    "every command's --help shows examples, ranges and defaults; the probe command is hidden") {
  Work work("help");
  const struct {
    const char *command;
    std::vector<const char *> says;
  } cases[] = {
      {"info", {"plughost info QERN", "--values"}},
      {"render",
       {"plughost render Kars --midi-in song.mid", "1 to 65536", "--block INT=512", "4 to 999",
        "--tempo FLOAT=120", "0 to 3600", "default: none", "1000 to 768000", "--rate FLOAT=44100",
        "0 to 86400", "[1 - 64]=1", "threshold=-20dB", "@8b"}},
      {"list",
       {"plughost list ~/vst", "--timeout FLOAT:POSITIVE=10", "1 to 16",
        "DIR TEXT ...                Folders to scan, each with its subfolders",
        "VST_PATH and LXVST_PATH, then ~/.vst and ~/.lxvst, then /usr/lib/vst"}},
      {"demo", {"plughost demo --out", "=demo-output"}},
  };
  // Each command's help must have an Examples section and every listed text.
  for (const auto &c : cases) {
    CAPTURE(c.command);
    const Run run = work.tool({c.command, "--help"});
    CHECK(run.status == 0);
    CHECK(has(run.out, "Examples:\n  plughost "));
    for (const char *text : c.says) {
      CHECK_MESSAGE(has(run.out, text), text);
    }
  }
  // list's DIR is a folder, never a plug-in named or found by name.
  CHECK(!has(work.tool({"list", "--help"}).out, "bare name"));
  const Run top = work.tool({"--help"});
  CHECK(top.status == 0);
  CHECK(has(top.out, "Examples:"));
  CHECK(has(top.out, "list"));
  // The probe command stays out of the top-level help.
  CHECK(!has(top.out, "probe-library"));
}

TEST_CASE("a plug-in copied to ~/.vst, where the musicians' README sends it, is found by name") {
  Work work("home-vst");
  fs::create_directories(work.files / ".vst" / "mine");
  fs::copy_file(PROBE_LIBRARY, work.files / ".vst" / "mine" / "HomeProbe.so");
  // HOME points at the work folder, so ~/.vst resolves there; push_back keeps the other entries.
  work.environment.push_back("HOME=" + work.files.string());
  const Run info = work.tool({"info", "HomeProbe"});
  CHECK_MESSAGE(info.status == 0, describe(info));
  // Only the end of the path is checked, so the absolute prefix does not matter.
  CHECK(has(info.out, ".vst/mine/HomeProbe.so"));
}

TEST_CASE("list says how many Windows DLLs it passed over, and how to run them") {
  Work work("list-dlls");
  const fs::path folder = work.files / "mixed";
  fs::create_directories(folder / "win");
  fs::copy_file(PROBE_LIBRARY, folder / "probe.so");
  { std::ofstream(folder / "win" / "Effect.dll") << "MZ"; }
  { std::ofstream(folder / "win" / "Other.DLL") << "MZ"; }
  const Run run = work.tool({"list", folder.string()});
  REQUIRE_MESSAGE(run.status == 0, describe(run));
  // Both files are counted though their extensions differ in case, and they are not listed as
  // plug-ins.
  CHECK(has(run.out, "1 plug-in\n2 Windows DLLs not listed"));
  CHECK(has(run.out, "plughost.exe"));
}
