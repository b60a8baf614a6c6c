// scan runs `plughost list FOLDER... --json` and reads its answer back into
// plain structs, in the order of the files found.
#include "plughost/Scan.h"

#include "api/ToolRun.h"
#include "files/FileNames.h"
#include "files/Json.h"
#include "files/OutputFiles.h"
#include "render/Batch.h"
#include "scan/PluginList.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace plughost {

namespace {

using Json = nlohmann::json;

ScanEntry entryOf(const Json &j, const std::string &path) {
  ScanEntry entry;
  entry.path = path;
  if (j.contains("error")) {
    entry.error = j.at("error").get<std::string>();
    return entry;
  }
  entry.name = j.value("effectName", "");
  entry.product = j.value("product", "");
  entry.vendor = j.value("vendor", "");
  // As the table names it.
  if (entry.name.empty()) {
    entry.name = entry.product.empty() ? fs::path(path).stem().string() : entry.product;
  }
  entry.uniqueId = j.value("uniqueId", "");
  entry.version = j.value("version", 0);
  entry.inputs = j.value("inputs", 0);
  entry.outputs = j.value("outputs", 0);
  entry.instrument = j.value("instrument", false);
  entry.takesMidi = j.value("takesMidi", false);
  return entry;
}

// The entries in the order of the files found, matched by their names.
std::vector<ScanEntry> entriesOf(const Json &j, const std::vector<std::string> &folders) {
  std::vector<std::string> scanned = folders;
  if (scanned.empty()) { // the folders the list chose
    for (const Json &name : j.at("folders")) {
      scanned.push_back(name.get<std::string>());
    }
  }
  std::vector<ScanEntry> entries;
  for (const auto &file : libraryFiles(scanned)) {
    const std::string path =
        fs::path(file).has_parent_path() ? file : (fs::path(".") / file).string();
    for (const char *group : {"plugins", "failed"}) {
      for (const Json &item : j.at(group)) {
        if (item.value("path", "") == jsonText(path)) {
          entries.push_back(entryOf(item, path));
        }
      }
    }
  }
  return entries;
}

} // namespace

std::vector<ScanEntry> scan(const std::vector<std::string> &folders, const ScanOptions &options) {
  for (const auto &folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      throw Error("'" + folder + "' is not a folder");
    }
  }
  if (!(options.timeout > 0.0)) {
    throw Error("the timeout must be a positive number of seconds");
  }
  const api::ToolRun run(options.program);
  TemporaryFolder folder;
  std::string error;
  if (!folder.create(error)) {
    throw Error(error);
  }
  ListOptions list;
  list.folders = folders;
  list.json = true;
  list.timeout = options.timeout;
  list.jobs = options.jobs;
  const std::string answerFile = folder.file("list.json");
  std::FILE *answer = std::fopen(answerFile.c_str(), "w");
  if (answer == nullptr) {
    throw Error("cannot write the scan's answer in " + folder.path());
  }
  const int status = runList(list, answer);
  std::fclose(answer);
  const Json j = Json::parse(readWhole(answerFile), nullptr, false);
  if (status != 0 || j.is_discarded() || !j.is_object()) {
    throw Error("the scan could not run");
  }
  try {
    return entriesOf(j, folders);
  } catch (const Json::exception &e) {
    throw Error(std::string("the scan's answer could not be read: ") + e.what());
  }
}

} // namespace plughost
