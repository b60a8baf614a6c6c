#include "render/Batch.h"

#include "audio/AudioFile.h"
#include "files/FileNames.h"
#include "files/Json.h"
#include "files/OutputFiles.h"
#include "plugin/LoadedPlugin.h"
#include "process/ChildPool.h"
#include "process/Process.h"
#include "render/RenderRequest.h"
#include "render/Tail.h"
#include "scan/PluginNames.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace plughost {

// How long one file may take: as asked, or a minute and ten times the
// audio's length with its tail, at most a day: the length comes from the
// file's header, which may claim anything.
double batchTimeLimit(const BatchOptions &options, const std::string &input) {
  if (options.timeout > 0.0) {
    return options.timeout;
  }
  AudioReader reader;
  std::string ignored;
  double seconds = 0.0;
  if (reader.open(input, ignored) && reader.info().sampleRate > 0.0) {
    seconds = std::max(0.0, static_cast<double>(reader.info().frames) / reader.info().sampleRate);
  }
  TailRequest tail;
  if (!options.render.tail.empty() && parseTail(options.render.tail, tail, ignored)) {
    seconds += tail.seconds;
  }
  return std::min(60.0 + 10.0 * seconds, kMaxBatchFileSeconds);
}

namespace {

// The files one item writes that could be files the batch reads: its
// output, and with --split the numbered names (OUT-N.wav) that inputs bear.
std::vector<std::string> plannedBatchOutputs(const BatchOptions &options, const std::string &output,
                                             const std::vector<std::string> &reads) {
  std::vector<std::string> outputs = {output};
  if (!options.render.split) {
    return outputs;
  }
  for (const auto &read : reads) {
    const std::string stem = fs::path(read).stem().string();
    const auto dash = stem.rfind('-');
    if (dash == std::string::npos || dash + 1 >= stem.size() || stem.size() - dash > 6 ||
        stem.find_first_not_of("0123456789", dash + 1) != std::string::npos) {
      continue;
    }
    outputs.push_back(numberedName(output, std::stoi(stem.substr(dash + 1))));
  }
  return outputs;
}

} // namespace

std::string batchOutputName(const std::string &input, const std::string &outDir,
                            const std::string &type) {
  fs::path name = fs::path(input).filename();
  if (!type.empty()) {
    name.replace_extension("." + toLower(type));
  }
  return (fs::path(outDir) / name).string();
}

std::vector<std::string> batchChildArguments(const BatchOptions &options, const std::string &input,
                                             const std::string &output) {
  std::vector<std::string> args = {"render", "--output=" + output, "--json"};
  args.insert(args.end(), options.renderArguments.begin(), options.renderArguments.end());
  // The plug-in and the input after "--", whatever they start with.
  args.insert(args.end(), {"--", options.render.plugin, input});
  return args;
}

namespace {

// Job `i` of the pool: one file rendered in a child, how it went kept in
// `item`.
void render(const ChildPool &pool, std::size_t i, const BatchOptions &options, BatchFile &item) {
  item.status = pool.runTool(i, batchChildArguments(options, item.input, item.output),
                             batchTimeLimit(options, item.input));
  item.json = readWhole(pool.outputLog(i));
  while (!item.json.empty() && (item.json.back() == '\n' || item.json.back() == '\r')) {
    item.json.pop_back();
  }
  if (item.status == 0) {
    const auto parsed = nlohmann::json::parse(item.json, nullptr, false);
    if (!parsed.is_discarded() && parsed.contains("seconds")) {
      char words[96];
      std::snprintf(words, sizeof words, " (%.2f s of audio in %.2f s)",
                    parsed.value("framesWritten", parsed.value("frames", 0.0)) /
                        parsed.value("sampleRate", 1.0),
                    parsed.value("seconds", 0.0));
      item.message = words;
    }
    return;
  }
  const std::string said = lastLine(readWhole(pool.errorLog(i)));
  const ChildOutcome end = outcomeOfStatus(item.status);
  switch (end.kind) {
  case ChildOutcome::Kind::TimedOut: {
    char limit[64];
    std::snprintf(limit, sizeof limit, "%.1f", batchTimeLimit(options, item.input));
    item.message = std::string("stopped after ") + limit + " seconds (--timeout)";
    break;
  }
  case ChildOutcome::Kind::NotStarted:
    item.message = "could not start " + pool.program();
    break;
  case ChildOutcome::Kind::Crashed:
    item.message = "the render crashed (signal " + std::to_string(end.code) + ")" +
                   (said.empty() ? "" : ": " + said);
    break;
  case ChildOutcome::Kind::Exited:
    item.message = said.empty() ? "exit status " + std::to_string(end.code) : said;
    break;
  }
}

} // namespace

namespace {

// A file of the batch each, with its output; every file the batch reads is
// kept from every file it writes before any file is rendered: a file that
// would be written over, or written twice, is refused here (status 1).
std::vector<BatchFile> planBatch(const BatchOptions &options) {
  std::vector<std::string> reads = options.inputs;
  reads.push_back(options.render.midiIn);
  std::vector<BatchFile> items;
  std::set<std::string> seen;
  for (const auto &input : options.inputs) {
    BatchFile item;
    item.input = input;
    item.output = batchOutputName(input, options.outDir, options.render.format);
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::path(item.output), ec);
    const std::string key = ec ? item.output : canonical.string();
    if (!seen.insert(key).second) {
      item.status = 1;
      item.message = "another input of this batch is written to '" + item.output + "'";
    } else if (!protectFiles(reads, plannedBatchOutputs(options, item.output, reads), false,
                             item.message)) {
      item.status = 1; // an input of this batch, or its MIDI file, would be written over
    }
    items.push_back(item);
  }
  return items;
}

} // namespace

BatchReport renderBatch(const BatchOptions &options,
                        const std::function<void(const BatchFile &, int, int)> &onFile) {
  BatchReport report;
  report.outDir = options.outDir;
  report.files = planBatch(options);
  std::vector<BatchFile> &items = report.files;
  // A plug-in named as it shows itself is looked up once, here: each child
  // gets its library. Not found, each child says why.
  BatchOptions found = options;
  if (findPluginLibrary(options.render.plugin).empty()) {
    std::string ignored;
    const std::string file = locatePlugin(options.render.plugin, "", ignored);
    found.render.plugin = file.empty() ? options.render.plugin : file;
  }
  ChildPool pool;
  std::string error;
  if (!pool.create(items.size(), error)) {
    throw Error(error);
  }
  std::mutex reporting;
  int done = 0;
  pool.run(options.jobs, [&](std::size_t i) {
    if (items[i].status == -1) { // not refused before the start
      render(pool, i, found, items[i]);
    }
    std::lock_guard<std::mutex> lock(reporting);
    ++done;
    if (onFile) {
      onFile(items[i], done, static_cast<int>(items.size()));
    }
  });
  for (const auto &item : items) {
    report.failed += item.ok() ? 0 : 1;
  }
  report.rendered = static_cast<int>(items.size()) - report.failed;
  return report;
}

std::string formatBatchLine(const BatchOptions &options, const BatchFile &file, int done,
                            int total) {
  if (options.json || options.quiet) {
    return "";
  }
  const std::string count = "[" + std::to_string(done) + "/" + std::to_string(total) + "] ";
  if (file.ok()) {
    return count + "ok      " + printable(file.input) + " -> " + printable(file.output) +
           file.message + "\n";
  }
  return count + "FAILED  " + printable(file.input) + ": " + printable(file.message) + "\n";
}

std::string formatBatchSummary(const BatchOptions &options, const BatchReport &report) {
  if (options.quiet && report.failed == 0) {
    return "";
  }
  return "Rendered " + std::to_string(report.rendered) + " of " +
         plural(static_cast<long long>(report.files.size()), "file", "files") + " into " +
         printable(report.outDir) +
         (report.failed > 0 ? ", " + std::to_string(report.failed) + " failed" : "") + "\n";
}

std::string formatBatchJson(const BatchReport &report) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto &item : report.files) {
    auto parsed = nlohmann::ordered_json::parse(item.json, nullptr, false);
    if (!item.ok() || parsed.is_discarded()) {
      parsed = {{"input", jsonText(item.input)},
                {"output", jsonText(item.output)},
                {"error", jsonText(item.message)},
                {"exitStatus", item.status}};
    }
    files.push_back(parsed);
  }
  const nlohmann::ordered_json all = {
      {"rendered", report.rendered}, {"failed", report.failed}, {"files", files}};
  return all.dump(2) + "\n";
}

} // namespace plughost
