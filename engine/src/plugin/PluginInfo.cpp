/*
 * Gathers what a loaded instance reports about itself into a PluginInfo, then prints it as an
 * aligned text listing or as JSON. collectPluginInfo must run first: it reads the effect record
 * and sends the dispatcher requests for texts, pins, programs, parameters and capabilities.
 * infoText and infoJson only format the stored values, sharing the helpers for the unique id,
 * flags, category and the MIDI test. When the plug-in cannot name programs by index, collecting
 * selects each program in turn and then restores the current one. Program and parameter lists stop
 * at kMaxListed, with a warning when more are declared.
 */
#include "plugin/PluginInfo.h"

#include "files/FileNames.h"
#include "files/Json.h"
#include "plugin/LoadedPlugin.h"

#include "host/Guarded.h"

#include "framework/Capabilities.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace plughost {

namespace {

// The printf attribute lets the compiler check each call's arguments against its pattern.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  // vsnprintf stops at the buffer, so a formatted line longer than 511 bytes comes back cut.
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// A plug-in's text on one line of the listing.
std::string shown(const std::string &text) { return printable(trimmed(text)); }
// An empty text shows as "-", but a text of only spaces is not empty here, so it shows as an empty
// column after trimming.
std::string orDash(const std::string &text) { return text.empty() ? "-" : shown(text); }

} // namespace

PluginInfo collectPluginInfo(host::PluginInstance &instance, const std::string &path) {
  PluginInfo info;
  const fw::EffectRecord *record = instance.record();
  info.path = path;
  info.effectName = instance.text(fw::kReqEffectName);
  info.vendor = instance.text(fw::kReqVendorText);
  info.product = instance.text(fw::kReqProductText);
  info.vendorVersion = static_cast<int32_t>(instance.dispatch(fw::kReqVendorVersion));
  info.uniqueId = record->effectId;
  info.version = record->effectVersion;
  info.inputs = record->inputCount;
  info.outputs = record->outputCount;
  info.flags = record->flags;
  info.category = static_cast<int32_t>(instance.dispatch(fw::kReqCategory));
  info.delay = record->delaySamples;
  // Pin names, where the plug-in answers the pin requests: the label is the
  // first 64 bytes of the pin record (flags, arrangement and a short label
  // follow).
  const auto pinNames = [&instance](int32_t code, int32_t count) {
    std::vector<std::string> names;
    // At most 256 pins are asked for. The first unanswered pin (result 0) discards every name, so
    // a list is either complete up to the cap or empty.
    for (int32_t i = 0; i < count && i < 256; ++i) {
      const host::TextAnswer pin = host::readText(instance, code, i);
      if (pin.result == 0) {
        return std::vector<std::string>();
      }
      // Keeps at most the first 63 bytes of the 64-byte label field.
      names.push_back(pin.text.substr(0, 63));
    }
    return names;
  };
  info.inputNames = pinNames(fw::kReqInputPinProps, record->inputCount);
  info.outputNames = pinNames(fw::kReqOutputPinProps, record->outputCount);
  // Read before the program walk, so that the fallback below can select this program again.
  info.currentProgram = static_cast<int32_t>(instance.dispatch(fw::kReqGetProgram));

  info.programCount = record->programCount;
  info.paramCount = record->paramCount;
  // A negative count becomes 0 and a large one kMaxListed: 20000 lists 16384.
  const int32_t programs = std::min(std::max(info.programCount, 0), kMaxListed);
  bool indexed = true;
  // Names by index are asked for first; the first unanswered request stops the loop and turns
  // `indexed` false.
  for (int32_t p = 0; p < programs && indexed; ++p) {
    host::TextAnswer name = host::readText(instance, fw::kReqProgramNameAt, p);
    indexed = name.result != 0;
    if (indexed) {
      info.programs.push_back(std::move(name.text));
    }
  }
  // The fallback throws away any names already got, selects each program in turn, reads its name,
  // then selects the program read at the start again.
  if (!indexed) {
    info.programs.clear();
    for (int32_t p = 0; p < programs; ++p) {
      instance.dispatch(fw::kReqSetProgram, 0, p);
      info.programs.push_back(instance.programName());
    }
    instance.dispatch(fw::kReqSetProgram, 0, info.currentProgram);
  }

  const int32_t params = std::min(std::max(info.paramCount, 0), kMaxListed);
  // Each value and display is read as it stands; no parameter is set.
  for (int32_t i = 0; i < params; ++i) {
    ParamInfo param;
    param.index = i;
    param.name = instance.paramName(i);
    param.label = instance.paramLabel(i);
    param.value = instance.getParam(i);
    param.display = instance.paramDisplay(i);
    info.params.push_back(param);
  }
  // One entry per keyword in kEffectCapabilityKeywords, in that order, holding the plug-in's
  // answer as it is.
  for (const char *keyword : fw::kEffectCapabilityKeywords) {
    info.capabilities.emplace_back(keyword, instance.capability(keyword));
  }
  // Warns only for a count above kMaxListed, matching the caps applied above.
  for (const auto &[count, what] : {std::pair<int32_t, const char *>{info.programCount, "programs"},
                                    {info.paramCount, "parameters"}}) {
    if (count > kMaxListed) {
      info.warnings.push_back("the plug-in declares " + std::to_string(count) + " " + what +
                              ": only the first " + std::to_string(kMaxListed) + " are listed");
    }
  }
  const std::string cut = textOverrunWarning(instance);
  if (!cut.empty()) {
    info.warnings.push_back(cut);
  }
  return info;
}

bool isInstrument(const PluginInfo &info) { return (info.flags & fw::kFlagInstrument) != 0; }

// An instrument counts as taking MIDI whatever its answers; otherwise one of the two event
// keywords must be answered with a number above 0.
bool takesMidi(const PluginInfo &info) {
  if (isInstrument(info)) {
    return true;
  }
  for (const auto &capability : info.capabilities) {
    if ((capability.first == "receiveVstEvents" || capability.first == "receiveVstMidiEvent") &&
        capability.second > 0) {
      return true;
    }
  }
  return false;
}

std::string uniqueIdText(int32_t id) {
  // Reads the id as four bytes, most significant first: 0x41424344 gives "ABCD". Any byte outside
  // 0x20 to 0x7E gives the hex form instead, such as "0x00000001".
  const auto u = static_cast<uint32_t>(id);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((u >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      return format("0x%08X", u);
    }
    text += c;
  }
  return text;
}

// Each set bit gives one name, in bit order. A mask listed in kNames gives its name; otherwise bit
// 0 gives "editor" and any other bit gives "bitN", such as "bit20".
std::vector<std::string> flagNames(uint32_t flags) {
  static const struct {
    uint32_t mask;
    const char *name;
  } kNames[] = {
      {fw::kFlagClipMeter, "clipMeter"},           {fw::kFlagLevelMeter, "levelMeter"},
      {fw::kFlagMonoCapable, "monoCapable"},       {fw::kFlagOverwriting, "overwriting"},
      {fw::kFlagStateBlocks, "stateBlocks"},       {fw::kFlagInstrument, "instrument"},
      {fw::kFlagSilentInStop, "silentInStop"},     {fw::kFlagAsync, "async"},
      {fw::kFlagExternalBuffer, "externalBuffer"},
  };
  std::vector<std::string> names;
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t mask = 1u << bit;
    if ((flags & mask) == 0) {
      continue;
    }
    // Bit 0 is the interface's "has an editor window" bit.
    std::string name = bit == 0 ? "editor" : "bit" + std::to_string(bit);
    // The whole table is checked for every bit, and a listed mask overrides the "editor" default
    // for bit 0.
    for (const auto &known : kNames) {
      if (known.mask == mask) {
        name = known.name;
      }
    }
    names.push_back(name);
  }
  return names;
}

std::string categoryName(int32_t category) {
  static const char *const kNames[] = {"unknown",     "effect",  "instrument",  "analysis",
                                       "mastering",   "spatial", "room effect", "surround",
                                       "restoration", "offline", "shell",       "generator"};
  // Numbers 0 to 11 have names, so 6 is "room effect"; a negative number, or 12 and above, gives
  // "other".
  if (category >= 0 && category < static_cast<int32_t>(sizeof kNames / sizeof *kNames)) {
    return kNames[category];
  }
  return "other";
}

std::string infoText(const PluginInfo &info) {
  std::string out;
  std::string flags;
  for (const auto &name : flagNames(info.flags)) {
    flags += (flags.empty() ? "" : " ") + name;
  }
  out += format("Plug-in         %s\n", printable(info.path).c_str());
  out += format("Effect name     %s\n", orDash(info.effectName).c_str());
  out += format("Vendor          %s\n", orDash(info.vendor).c_str());
  out += format("Product         %s\n", orDash(info.product).c_str());
  out += format("Vendor version  %d\n", info.vendorVersion);
  out += format("Unique id       %s (0x%08X)\n", uniqueIdText(info.uniqueId).c_str(),
                static_cast<uint32_t>(info.uniqueId));
  out += format("Version         %d\n", info.version);
  // An empty pin list adds nothing, leaving only the count; otherwise the names go in parentheses,
  // with an empty name shown as "-".
  const auto names = [](const std::vector<std::string> &pins) {
    std::string list;
    for (const auto &pin : pins) {
      list += (list.empty() ? " (" : ", ") + orDash(pin);
    }
    return list.empty() ? list : list + ")";
  };
  out += format("Inputs          %d", info.inputs) + names(info.inputNames) + "\n";
  out += format("Outputs         %d", info.outputs) + names(info.outputNames) + "\n";
  out += format("Kind            %s, %s\n", isInstrument(info) ? "instrument" : "effect",
                takesMidi(info) ? "takes MIDI" : "takes no MIDI");
  out += format("Flags           0x%X (%s)\n", info.flags, flags.empty() ? "none" : flags.c_str());
  out += format("Category        %d (%s)\n", info.category, categoryName(info.category).c_str());
  out += format("Delay           %d samples\n", info.delay);

  // Both numbers appear only when fewer were listed than declared: 20000 declared with 16384
  // listed gives "20000, the first 16384 listed".
  const auto counted = [](int32_t declared, std::size_t listed) {
    return static_cast<std::size_t>(std::max(declared, 0)) > listed
               ? format("%d, the first %d listed", declared, static_cast<int>(listed))
               : format("%d", static_cast<int>(listed));
  };
  out += "\nPrograms (" + counted(info.programCount, info.programs.size()) +
         format(", current %d)\n", info.currentProgram);
  for (std::size_t p = 0; p < info.programs.size(); ++p) {
    out += format("  %3d  %s\n", static_cast<int>(p), shown(info.programs[p]).c_str());
  }

  // The widths start at those of the header words "name" and "label" and grow to the widest shown
  // text, so the header and rows line up.
  std::size_t nameWidth = 4, labelWidth = 5;
  for (const auto &param : info.params) {
    nameWidth = std::max(nameWidth, shown(param.name).size());
    labelWidth = std::max(labelWidth, shown(param.label).size());
  }
  const int nw = static_cast<int>(nameWidth), lw = static_cast<int>(labelWidth);
  out += "\nParameters (" + counted(info.paramCount, info.params.size()) + ")\n";
  // The header row is printed only when there are parameters.
  if (!info.params.empty()) {
    out += format("  %5s  %-*s  %-*s  %-10s  %s\n", "index", nw, "name", lw, "label", "value",
                  "display");
  }
  for (const auto &param : info.params) {
    out += format("  %5d  %-*s  %-*s  %-10.6f  %s\n", param.index, nw, shown(param.name).c_str(),
                  lw, shown(param.label).c_str(), static_cast<double>(param.value),
                  shown(param.display).c_str());
  }

  out += "\nCapabilities (answers to the effect keywords)\n";
  std::string line;
  // A line is flushed after every third entry and after the last one, so 7 capabilities give lines
  // of 3, 3 and 1.
  for (std::size_t i = 0; i < info.capabilities.size(); ++i) {
    line += format("  %-20s %2d", info.capabilities[i].first.c_str(), info.capabilities[i].second);
    if (i % 3 == 2 || i + 1 == info.capabilities.size()) {
      out += line + "\n";
      line.clear();
    }
  }
  if (!info.warnings.empty()) {
    out += "\nWarnings\n";
    for (const auto &warning : info.warnings) {
      out += "  " + printable(warning) + "\n";
    }
  }
  return out;
}

// Holds the same facts as infoText, plus the names for flags and category. Texts pass through
// jsonText and parameter values through jsonNumberValue.
std::string infoJson(const PluginInfo &info) {
  using Json = nlohmann::ordered_json;
  Json j;
  j["path"] = jsonText(info.path);
  j["effectName"] = jsonText(info.effectName);
  j["vendor"] = jsonText(info.vendor);
  j["product"] = jsonText(info.product);
  j["vendorVersion"] = info.vendorVersion;
  j["uniqueId"] = uniqueIdText(info.uniqueId);
  // The cast keeps an id with its top bit set from appearing as a negative number.
  j["uniqueIdNumber"] = static_cast<uint32_t>(info.uniqueId);
  j["version"] = info.version;
  j["inputs"] = info.inputs;
  j["outputs"] = info.outputs;
  const auto pins = [](const std::vector<std::string> &names) {
    Json list = Json::array();
    for (const auto &name : names) {
      list.push_back(jsonText(name));
    }
    return list;
  };
  j["inputNames"] = pins(info.inputNames);
  j["outputNames"] = pins(info.outputNames);
  j["instrument"] = isInstrument(info);
  j["takesMidi"] = takesMidi(info);
  j["flags"] = info.flags;
  j["flagNames"] = flagNames(info.flags);
  j["category"] = info.category;
  j["categoryName"] = categoryName(info.category);
  j["delay"] = info.delay;
  j["currentProgram"] = info.currentProgram;
  Json programs = Json::array();
  for (std::size_t p = 0; p < info.programs.size(); ++p) {
    programs.push_back({{"index", p}, {"name", jsonText(info.programs[p])}});
  }
  j["programs"] = programs;
  j["programCount"] = info.programCount;
  Json params = Json::array();
  for (const auto &param : info.params) {
    params.push_back({{"index", param.index},
                      {"name", jsonText(param.name)},
                      {"label", jsonText(param.label)},
                      {"value", jsonNumberValue(param.value)},
                      {"display", jsonText(param.display)}});
  }
  j["parameters"] = params;
  j["parameterCount"] = info.paramCount;
  // An object keyed by keyword: if a keyword appeared twice, only its last answer would stay.
  Json capabilities = Json::object();
  for (const auto &capability : info.capabilities) {
    capabilities[capability.first] = capability.second;
  }
  j["capabilities"] = capabilities;
  Json warnings = Json::array();
  for (const auto &warning : info.warnings) {
    warnings.push_back(jsonText(warning));
  }
  j["warnings"] = warnings;
  return j.dump(2) + "\n";
}

} // namespace plughost
