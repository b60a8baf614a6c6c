// Plug-ins found by the names they show (as plughost list shows them), after
// every file name, through the scan cache; the errors of a name that no
// plug-in or several show.
#include "ToolRun.h"

#include <doctest/doctest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using toolrun::describe;
using toolrun::pluginPath;
using toolrun::readText;
using toolrun::Run;
using toolrun::Work;

namespace {

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The plug-in folders' own libraries (Debian's among them) probed once for
// all the tests here: each test starts from a copy of that cache, so that
// only its own libraries are probed.
const fs::path &warmCache() {
  static const fs::path cache = [] {
    Work work("names-warm");
    const fs::path folder = work.root / "cache";
    work.environment = {"XDG_CACHE_HOME=" + folder.string()};
    const Run list = work.tool({"list"}, "", true);
    REQUIRE_MESSAGE(list.status == 0, describe(list));
    return folder;
  }();
  return cache;
}

// A test's folder with its plug-in folder (the only one of VST_PATH) and
// its own copy of the warm cache.
struct NameWork : Work {
  fs::path plugins, cache;
  explicit NameWork(const std::string &name)
      : Work(name), plugins(files / "plugins"), cache(root / "cache") {
    fs::create_directories(plugins);
    fs::copy(warmCache(), cache, fs::copy_options::recursive);
    environment = {"VST_PATH=" + plugins.string(),
                   "LXVST_PATH=", "XDG_CACHE_HOME=" + cache.string()};
  }
  fs::path cacheFile() const { return cache / "plughost" / "libraries.json"; }
  nlohmann::json readCache() const {
    return nlohmann::json::parse(readText(cacheFile()), nullptr, false);
  }
  // The cache's record of `library`, null when it holds none.
  nlohmann::json cached(const fs::path &library) const {
    const nlohmann::json all = readCache();
    for (const auto &record : all.at("libraries")) {
      if (record.at("path") == library.string()) {
        return record;
      }
    }
    return nullptr;
  }
  // The cache as if `library` had been probed showing `name`.
  void rename(const fs::path &library, const std::string &name) const {
    nlohmann::json all = readCache();
    bool found = false;
    for (auto &record : all.at("libraries")) {
      if (record.at("path") == library.string()) {
        record["name"] = record["effectName"] = name;
        found = true;
      }
    }
    REQUIRE_MESSAGE(found, library.string());
    std::ofstream(cacheFile()) << all.dump();
  }
  // The plug-in's library as info names it, or what went wrong.
  std::string found(const std::string &name) const {
    const Run info = tool({"info", name, "--json"});
    if (info.status != 0) {
      return "error: " + info.err;
    }
    return nlohmann::json::parse(info.out).at("path").get<std::string>();
  }
};

} // namespace

TEST_CASE("a plug-in is found by the name it shows, by every command, after every file name") {
  NameWork work("names-found");
  const fs::path probe = work.plugins / "probe-copy.so"; // shows "Probe"
  fs::copy_file(PROBE_LIBRARY, probe);
  const std::string qern = pluginPath("QERN.so"); // shows "Wendaro", product "Ostrevin"
  const struct {
    const char *given;
    std::string path;
  } cases[] = {{"Probe", probe.string()},
               {"  pRoBe ", probe.string()},
               {"Wendaro", qern},
               {"wendaro", qern},
               {"Ostrevin", qern}, // its product
               {"QERN", qern}};    // a file name, as before
  for (const auto &c : cases) {
    CAPTURE(c.given);
    CHECK(work.found(c.given) == c.path);
  }

  // render, a batch and validate find it the same way.
  const Run render =
      work.tool({"render", " wendaro ", "--length", "0.05", "-o", work / "a.wav", "--json"});
  REQUIRE_MESSAGE(render.status == 0, describe(render));
  CHECK(has(render.out, qern));
  fs::copy_file(work / "a.wav", work / "b.wav");
  const Run batch = work.tool(
      {"render", "wendaro", work / "a.wav", work / "b.wav", "--out-dir", work / "out", "--quiet"});
  CHECK_MESSAGE(batch.status == 0, describe(batch));
  CHECK(fs::exists(work.files / "out" / "b.wav"));
  const Run validate = work.tool({"validate", "Ostrevin", "--level", "1"});
  CHECK_MESSAGE(validate.status == 0, describe(validate));
  CHECK(has(validate.out, qern));

  // A file name wins over a shown name: Wendaro.so (a probe) is Wendaro now.
  fs::copy_file(PROBE_LIBRARY, work.plugins / "Wendaro.so");
  CHECK(work.found("Wendaro") == (work.plugins / "Wendaro.so").string());
  // ... and two libraries show "Probe": refused, each named with its path.
  const std::string both = work.found("probe");
  CHECK(has(both, "cannot load plug-in 'probe': 2 plug-ins show that name: Probe (" +
                      (work.plugins / "Wendaro.so").string() + "), Probe (" + probe.string() +
                      "); name one by its path"));

  // Debian's plug-ins by their names, where they are installed.
  if (!fs::exists("/usr/lib/vst/3BandEQ-vst.so")) {
    MESSAGE("skipped Debian's 3 Band EQ: /usr/lib/vst/3BandEQ-vst.so is not installed "
            "(scripts/install-deps.sh)");
    return;
  }
  CHECK(work.found("3 Band EQ") == "/usr/lib/vst/3BandEQ-vst.so");
  CHECK(work.found("3 band eq ") == "/usr/lib/vst/3BandEQ-vst.so");
}

TEST_CASE("a name that no plug-in shows: the nearest shown names, at most three") {
  NameWork work("names-missing");
  // GAIN shows no name of its own: its copies show their file names.
  for (const char *name : {"Gaine", "Gains", "Gainy", "Gainz"}) {
    fs::copy_file(pluginPath("GAIN.so"), work.plugins / (std::string(name) + ".so"));
  }
  const struct {
    const char *given, *says;
  } cases[] = {
      {"Wendarro", "cannot load plug-in 'Wendarro': no library of that name in the plug-in "
                   "folders or beside plughost, and no plug-in there shows that name; did you "
                   "mean 'Wendaro'?"},
      {"gainx", "; did you mean 'GAIN', 'Gaine' or 'Gains'?"},
      {"Qwxzyk Vvvv", "and no plug-in there shows that name\n"}, // nothing near: no guess
  };
  for (const auto &c : cases) {
    CAPTURE(c.given);
    const Run info = work.tool({"info", c.given});
    CHECK(info.status == 1);
    CHECK_MESSAGE(has(info.err, c.says), info.err);
  }
}

TEST_CASE("the scan cache: unchanged libraries are not probed again, changed and new ones are") {
  NameWork work("names-cache");
  const fs::path probe = work.plugins / "probe.so", gone = work.plugins / "gone.so";
  fs::copy_file(PROBE_LIBRARY, probe);
  fs::copy_file(PROBE_LIBRARY, gone);
  const Run first = work.tool({"list", work.plugins.string()});
  REQUIRE_MESSAGE(first.status == 0, describe(first));
  const nlohmann::json record = work.cached(probe);
  REQUIRE(record.is_object());
  CHECK(record.at("name") == "Probe");
  CHECK(record.at("size") == fs::file_size(probe));

  // The cache's word is taken for a library it holds unchanged: only a
  // library answered from the cache shows the name written into it.
  work.rename(probe, "Cached Name");
  fs::remove(gone);
  CHECK(work.found("cached name") == probe.string());
  const Run listed = work.tool({"list", work.plugins.string()});
  CHECK(has(listed.out, "Cached Name"));
  CHECK(work.cached(gone).is_null()); // vanished: dropped

  // --rescan probes every library again.
  const Run rescan = work.tool({"list", "--rescan", work.plugins.string()});
  CHECK(has(rescan.out, "Probe "));
  CHECK(!has(rescan.out, "Cached Name"));
  CHECK(work.cached(probe).at("name") == "Probe");

  // A library whose time changed is probed again, and a new one is probed.
  work.rename(probe, "Cached Name");
  fs::last_write_time(probe, fs::last_write_time(probe) + std::chrono::seconds(5));
  fs::copy_file(PROBE_LIBRARY, work.plugins / "new.so");
  const Run changed = work.tool({"list", work.plugins.string()});
  CHECK(!has(changed.out, "Cached Name"));
  CHECK(work.cached(probe).at("name") == "Probe");
  CHECK(work.cached(work.plugins / "new.so").at("name") == "Probe");

  // A library that hung is kept as such, and probed again only when given
  // longer than it had.
  const fs::path hang = work.plugins / "hang.so";
  fs::copy_file(HANG_MAIN_LIBRARY, hang);
  const auto listAfter = [&](const char *timeout) {
    return work.tool({"list", work.plugins.string(), "--timeout", timeout}, "", true).out;
  };
  CHECK(has(listAfter("1"), "hang.so: did not answer within 1 seconds"));
  CHECK(work.cached(hang).at("timedOutAfter") == 1.0);
  CHECK(has(listAfter("2"), "hang.so: did not answer within 2 seconds"));
  CHECK(has(listAfter("1"), "hang.so: did not answer within 2 seconds")); // from the cache
}

TEST_CASE("a corrupt cache is ignored and written anew; one that cannot be written is no error") {
  NameWork work("names-corrupt");
  const fs::path probe = work.plugins / "probe.so";
  fs::copy_file(PROBE_LIBRARY, probe);
  // The folder alone is listed: only its library is probed once the whole
  // cache is ignored.
  const std::vector<std::string> list = {"list", work.plugins.string()};
  for (const char *text :
       {"{not json", "",
        "{\"format\": \"plughost scan cache 1\", \"libraries\": [{\"path\": 1}]}"}) {
    CAPTURE(text);
    std::ofstream(work.cacheFile()) << text;
    const Run run = work.tool(list);
    CHECK_MESSAGE(run.status == 0, describe(run));
    CHECK(has(run.out, "Probe "));
    CHECK(work.cached(probe).at("name") == "Probe");
  }
  // The cache folder's place taken by a file: listed all the same, nothing said.
  std::ofstream(work.root / "not-a-folder") << "x";
  work.environment.back() = "XDG_CACHE_HOME=" + (work.root / "not-a-folder").string();
  const Run unwritable = work.tool(list);
  CHECK_MESSAGE(unwritable.status == 0, describe(unwritable));
  CHECK(has(unwritable.out, "Probe "));
  CHECK(unwritable.err.empty());
}
