/*
 * Converts a render's plug-ins and stream options to and from a versioned JSON chain document.
 * chainFileText builds an ordered object: the options' own plug-in first, then each ChainLink,
 * then the stream options; writeChainFile writes that text through OutputFiles and commits it.
 * readChainFile reads up to a size cap and parses without exceptions, then checks each top-level
 * key with a Reader that records the first fault as one line prefixed with the file's name. It
 * fills a fresh RenderOptions and replaces the caller's only on success; the first listed plug-in
 * goes to the main fields and the rest become `chain`.
 */
#include "render/ChainFile.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "files/OutputFiles.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace plughost {

namespace fs = std::filesystem;

namespace {

// The reader asks for one byte more than this, so a longer file shows up as an overlong read
// without reading all of it.
constexpr std::size_t kMaxChainFileBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxChainPlugins = 64;

// A path written so that the file works from any folder; a bare plug-in
// name stays a name, found again as the tool finds it.
std::string absolutePath(const std::string &path) {
  std::error_code ec;
  // The error_code overload does not throw; on an error, or for an empty path, the path is
  // returned as given. For example, "p/../a.fxp" from /home/x becomes "/home/x/a.fxp".
  const fs::path absolute = path.empty() ? fs::path() : fs::absolute(path, ec);
  return path.empty() || ec ? path : absolute.lexically_normal().string();
}

std::string pluginPath(const std::string &plugin) {
  // "Limiter" has no parent path and stays a name; "./Limiter.so" has one and is made absolute.
  return fs::path(plugin).has_parent_path() ? absolutePath(plugin) : plugin;
}

// "NAME=VALUE" settings as an object when every name is there once, else as
// the list they were given in.
nlohmann::ordered_json settingsJson(const std::vector<std::string> &settings) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto &setting : settings) {
    // The name ends at the last '=', so "a=b=c" gives name "a=b" and value "c"; the reader
    // rebuilds the same text.
    const auto equals = setting.rfind('=');
    const std::string name = equals == std::string::npos ? setting : setting.substr(0, equals);
    // Text with no '=', or a second setting of a name, would be lost in an object, so every
    // setting is written as a list in its given order; ["gain=0dB", "gain=3dB"] stays a list.
    if (equals == std::string::npos || object.contains(jsonText(name))) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto &text : settings) {
        list.push_back(jsonText(text));
      }
      return list;
    }
    object[jsonText(name)] = jsonText(setting.substr(equals + 1));
  }
  return object;
}

nlohmann::ordered_json pluginJson(const std::string &plugin, int32_t program,
                                  const std::string &preset, bool force,
                                  const std::vector<std::string> &settings) {
  nlohmann::ordered_json one;
  one["plugin"] = jsonText(pluginPath(plugin));
  // A negative program means none and is not written.
  if (program >= 0) {
    one["program"] = program;
  }
  // "force" is written only with a preset, as it goes with one.
  if (!preset.empty()) {
    one["preset"] = jsonText(absolutePath(preset));
    one["force"] = force;
  }
  if (!settings.empty()) {
    one["set"] = settingsJson(settings);
  }
  return one;
}

// The reader's checks, each naming where in the file the fault is.
struct Reader {
  std::string where;
  std::string &error;

  // Overwrites `error` with the location prefix and always answers false, so each check can end
  // with `return fail(...)`.
  bool fail(const std::string &what) {
    error = where + ": " + what;
    return false;
  }
  bool text(const nlohmann::ordered_json &value, const std::string &key, std::string &out) {
    if (!value.is_string()) {
      return fail("\"" + key + "\" must be a text");
    }
    out = value.get<std::string>();
    return true;
  }
  bool settings(const nlohmann::ordered_json &value, std::vector<std::string> &out) {
    if (value.is_array()) {
      for (const auto &item : value) {
        std::string setting;
        if (!text(item, "set", setting)) {
          // Replaces the message text() just set with one that names the expected form.
          return fail("\"set\" lists texts NAME=VALUE");
        }
        out.push_back(setting);
      }
      return true;
    }
    if (!value.is_object()) {
      return fail("\"set\" must be an object of NAME: VALUE or a list of NAME=VALUE texts");
    }
    // Each object entry becomes the --set text: a string gives "NAME=VALUE", and {"raw": 0.25}
    // gives "NAME=raw:0.25", printed with 9 significant digits.
    for (const auto &[name, setting] : value.items()) {
      if (setting.is_string()) {
        out.push_back(name + "=" + setting.get<std::string>());
      } else if (setting.is_object() && setting.size() == 1 && setting.contains("raw") &&
                 setting["raw"].is_number()) {
        std::ostringstream raw;
        raw.precision(9);
        raw << setting["raw"].get<double>();
        out.push_back(name + "=raw:" + raw.str());
      } else {
        return fail("\"set\": the value of \"" + name +
                    "\" must be a text as --set takes it or {\"raw\": NUMBER}");
      }
    }
    return true;
  }
  bool plugin(const nlohmann::ordered_json &value, const fs::path &folder, ChainLink &link) {
    if (!value.is_object()) {
      return fail("each plug-in is an object with at least \"plugin\"");
    }
    for (const auto &[key, item] : value.items()) {
      if (key == "plugin") {
        if (!text(item, key, link.plugin) || link.plugin.empty()) {
          return fail("\"plugin\" must name a plug-in");
        }
      } else if (key == "program") {
        // Programs from 0 to 1048576, which fit in int32_t.
        if (!item.is_number_integer() || item.get<int64_t>() < 0 || item.get<int64_t>() > 1 << 20) {
          return fail("\"program\" must be a program number from 0");
        }
        link.program = static_cast<int32_t>(item.get<int64_t>());
      } else if (key == "preset") {
        if (!text(item, key, link.preset)) {
          // text() has already set the error.
          return false;
        }
        // A relative preset is taken from the chain file's folder: "p/a.fxp" in /songs becomes
        // "/songs/p/a.fxp".
        if (!link.preset.empty() && fs::path(link.preset).is_relative()) {
          link.preset = (folder / link.preset).lexically_normal().string();
        }
      } else if (key == "force") {
        if (!item.is_boolean()) {
          return fail("\"force\" must be true or false");
        }
        link.presetForce = item.get<bool>();
      } else if (key == "set") {
        if (!settings(item, link.settings)) {
          return false;
        }
      } else {
        return fail("unknown key \"" + key +
                    "\" (a plug-in has plugin, program, preset, force "
                    "and set)");
      }
    }
    // True when "plugin" was given, else fail()'s false with its message.
    return !link.plugin.empty() || fail("a plug-in without \"plugin\"");
  }
  bool number(const nlohmann::ordered_json &value, const std::string &key, double &out) {
    if (!value.is_number()) {
      return fail("\"" + key + "\" must be a number");
    }
    out = value.get<double>();
    return true;
  }
};

} // namespace

std::string chainFileText(const RenderOptions &options) {
  nlohmann::ordered_json j;
  j["plughostChain"] = 1;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::array();
  plugins.push_back(pluginJson(options.plugin, options.program, options.preset, options.presetForce,
                               options.settings));
  for (const ChainLink &link : options.chain) {
    plugins.push_back(
        pluginJson(link.plugin, link.program, link.preset, link.presetForce, link.settings));
  }
  j["plugins"] = plugins;
  j["block"] = options.block;
  // An empty tail is written as null, which the reader accepts and leaves at its default.
  j["tail"] = options.tail.empty() ? nlohmann::ordered_json()
                                   : nlohmann::ordered_json(jsonText(options.tail));
  // The tempo is written when it was given or differs from the default, so the reader sets
  // tempoGiven again.
  if (options.tempoGiven || options.tempo != RenderOptions().tempo) {
    j["tempo"] = options.tempo;
  }
  j["startBeat"] = options.startBeat;
  if (!options.channels.empty()) {
    j["channels"] = jsonText(options.channels);
  }
  j["latencyCompensation"] = options.latencyCompensation;
  // Two-space indentation and a final newline.
  return j.dump(2) + "\n";
}

bool readChainFile(const std::string &path, RenderOptions &options, std::string &error) {
  Reader reader{"chain file '" + path + "'", error};
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  // A folder is rejected here as well, so it fails with this message rather than at the read.
  if (!in || fs::is_directory(path, ec)) {
    return reader.fail("cannot be read");
  }
  std::string text(kMaxChainFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount() is the number of bytes actually read; a 2 MiB file yields 1048577 bytes and fails the
  // check below.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxChainFileBytes) {
    return reader.fail("larger than 1 MiB: not a chain file");
  }
  // With exceptions off, malformed JSON gives a discarded value rather than throwing.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return reader.fail("not a JSON object");
  }
  // Keys missing from the file leave their defaults here; the caller's options are not touched
  // until the end.
  RenderOptions read;
  const fs::path folder = fs::absolute(path, ec).parent_path();
  std::vector<ChainLink> links;
  // Keys may come in any order; "plughostChain" is checked only when present.
  for (const auto &[key, value] : j.items()) {
    if (key == "plughostChain") {
      if (!value.is_number_integer() || value.get<int64_t>() != 1) {
        return reader.fail("\"plughostChain\" must be 1 (a later version of the format?)");
      }
    } else if (key == "plugins") {
      if (!value.is_array() || value.empty() || value.size() > kMaxChainPlugins) {
        return reader.fail("\"plugins\" must list 1 to " + std::to_string(kMaxChainPlugins) +
                           " plug-ins");
      }
      for (const auto &item : value) {
        // The link is added before it is checked; on failure the whole read fails, so a
        // half-filled link is never used.
        links.emplace_back();
        if (!reader.plugin(item, folder, links.back())) {
          return false;
        }
      }
    } else if (key == "block") {
      if (!value.is_number_integer() || value.get<int64_t>() < 1 || value.get<int64_t>() > 65536) {
        return reader.fail("\"block\" must be from 1 to 65536 frames");
      }
      read.block = static_cast<int32_t>(value.get<int64_t>());
    } else if (key == "tail") {
      // null is allowed and keeps the default tail.
      if (!value.is_null() && !reader.text(value, key, read.tail)) {
        return false;
      }
    } else if (key == "tempo") {
      if (!reader.number(value, key, read.tempo)) {
        return false;
      }
      read.tempoGiven = true;
    } else if (key == "startBeat") {
      if (!reader.number(value, key, read.startBeat)) {
        return false;
      }
    } else if (key == "channels") {
      if (!reader.text(value, key, read.channels)) {
        return false;
      }
    } else if (key == "latencyCompensation") {
      if (!value.is_boolean()) {
        return reader.fail("\"latencyCompensation\" must be true or false");
      }
      read.latencyCompensation = value.get<bool>();
    } else {
      return reader.fail("unknown key \"" + key + "\"");
    }
  }
  // Also catches a file with no "plugins" key at all.
  if (links.empty()) {
    return reader.fail("no \"plugins\"");
  }
  const ChainLink &first = links.front();
  read.plugin = first.plugin;
  read.program = first.program;
  read.preset = first.preset;
  read.presetForce = first.presetForce;
  read.settings = first.settings;
  // Every plug-in after the first becomes a link of the chain.
  read.chain.assign(links.begin() + 1, links.end());
  options = std::move(read);
  return true;
}

bool writeChainFile(const std::string &path, const RenderOptions &options, std::string &error) {
  const std::string text = chainFileText(options);
  OutputFiles files;
  const int index = files.open(path, false, error);
  // Short-circuits: nothing is written if opening failed, and nothing is committed if writing
  // failed.
  return index >= 0 && writeOutput(files, index, path, text.data(), text.size(), error) &&
         files.commit(error);
}

} // namespace plughost
