/*
 * Moves presets between files and an open plug-in instance. Loading reads the file under a size
 * cap, parses it with parsePreset, and applyPreset checks the identifier, counts and state-block
 * flag before setting a block or parameter values through the instance. Saving runs the other way:
 * capturePreset asks for a state block when the plug-in declares them and otherwise reads every
 * parameter of every program, then serializePreset's bytes go through OutputFiles. Bank loads and
 * saves select each program in turn and then select a current program again, so the plug-in's
 * selection changes during the call.
 */
#include "preset/Presets.h"

#include "files/FileNames.h"
#include "files/OutputFiles.h"
#include "plugin/PluginInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace plughost {

namespace {

// The most programs a bank is made of: a plug-in may declare up to 2^31 - 1.
constexpr int32_t kMaxBankPrograms = 16384;
// The largest file read: a state block at its bound with room for headers.
constexpr std::size_t kMaxPresetFileBytes = static_cast<std::size_t>(kMaxPresetBlockBytes) + 4096;

// The plug-in's trimmed name, or "the plug-in" when it has none, followed by its identifier as
// uniqueIdText prints it.
std::string pluginText(host::PluginInstance &instance) {
  std::string name = trimmed(instance.text(fw::kReqEffectName));
  return (name.empty() ? std::string("the plug-in") : name) + " (" +
         uniqueIdText(instance.record()->effectId) + ")";
}

// A state-block program needs only the plug-in's flag; a parameter program must declare exactly
// the plug-in's parameter count, which parsing has made equal to its number of values.
bool checkProgram(const PresetProgram &program, int32_t parameters, bool stateBlocks,
                  const std::string &what, const std::string &plugin, std::string &error) {
  if (program.stateBlock) {
    if (!stateBlocks) {
      error = what + " holds a state block, and " + plugin + " declares none";
      return false;
    }
    return true;
  }
  if (program.parameterCount != parameters) {
    error = what + " has " + plural(program.parameterCount, "parameter", "parameters") + ", " +
            plugin + " " + std::to_string(parameters);
    return false;
  }
  return true;
}

// `program` picks the program's block (1) or the bank's (0) as the request's index.
void setBlock(host::PluginInstance &instance, bool program, const std::vector<uint8_t> &block) {
  // The plug-in reads the block during the call; it gets its own copy to
  // read from, since the interface passes it as writable.
  std::vector<uint8_t> copy(block);
  // An empty block is passed as a null pointer with size 0.
  instance.dispatch(fw::kReqSetStateBlock, program ? 1 : 0, static_cast<fw::IntPtr>(copy.size()),
                    copy.empty() ? nullptr : copy.data());
}

// Sets the values into whichever program is selected now; a bank load selects each program before
// calling this.
void setProgramValues(host::PluginInstance &instance, const PresetProgram &program) {
  if (program.stateBlock) {
    setBlock(instance, true, program.block);
  } else {
    for (std::size_t i = 0; i < program.values.size(); ++i) {
      instance.setParam(static_cast<int32_t>(i), program.values[i]);
    }
  }
  // Room past any field a plug-in copies from, the name ended within it.
  char name[256] = {};
  std::memcpy(name, program.name.data(), std::min(program.name.size(), kPresetNameBytes - 1));
  // The zeroed buffer ends the name, cut to 27 bytes as in the file.
  instance.dispatch(fw::kReqSetProgramName, 0, 0, name);
}

// The block the plug-in hands over for its program or its bank, copied;
// false when it hands over none (an answer of 0, or no pointer).
bool takeBlock(host::PluginInstance &instance, bool program, std::vector<uint8_t> &block,
               std::string &error) {
  void *data = nullptr;
  // The plug-in writes its block's address into `data` and answers with its size.
  const fw::IntPtr size = instance.dispatch(fw::kReqGetStateBlock, program ? 1 : 0, 0, &data);
  if (size <= 0 || data == nullptr) {
    return false;
  }
  // Unlike an answer of none, this sets `error`, which is how callers tell a refusal from a
  // plug-in that simply has no block.
  if (size > kMaxPresetBlockBytes) {
    error = pluginText(instance) + " hands over a state block of " + std::to_string(size) +
            " bytes: the most written is " + std::to_string(kMaxPresetBlockBytes);
    return false;
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  block.assign(bytes, bytes + size);
  return true;
}

bool captureProgram(host::PluginInstance &instance, PresetProgram &program, std::string &error) {
  const fw::EffectRecord &record = *instance.record();
  // A negative parameter count is taken as 0.
  const int32_t parameters = std::max(0, record.paramCount);
  program.name = instance.programName();
  program.parameterCount = parameters;
  // A state block is tried first; if the plug-in hands none over, the parameter values are saved
  // instead.
  if ((record.flags & fw::kFlagStateBlocks) != 0) {
    program.stateBlock = takeBlock(instance, true, program.block, error);
    // This test relies on `error` being empty on entry, which capturePreset ensures.
    if (!error.empty()) {
      return false;
    }
    if (program.stateBlock) {
      return true;
    }
  }
  // The bound applies only to the parameter form, whose values the file stores one by one.
  if (parameters > kMaxPresetParameters) {
    error = pluginText(instance) + " has " + std::to_string(parameters) +
            " parameters: a preset holds at most " + std::to_string(kMaxPresetParameters);
    return false;
  }
  program.values.resize(static_cast<std::size_t>(parameters));
  for (int32_t i = 0; i < parameters; ++i) {
    const float value = instance.getParam(i);
    // Raw values run from 0 to 1; a plug-in that answers otherwise is saved
    // as the nearest value a host may set (no number as 0).
    program.values[static_cast<std::size_t>(i)] = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
  }
  return true;
}

} // namespace

bool applyPreset(host::PluginInstance &instance, const PresetFile &file, bool force,
                 std::string &error) {
  const fw::EffectRecord &record = *instance.record();
  const std::string plugin = pluginText(instance);
  // With force a preset for another identifier is applied anyway; the count and flag checks below
  // still hold.
  if (file.pluginId != record.effectId && !force) {
    error = std::string(file.bank ? "the bank" : "the program") + " is for plug-in '" +
            uniqueIdText(file.pluginId) + "', not " + plugin + " (--force loads it anyway)";
    return false;
  }
  const int32_t parameters = std::max(0, record.paramCount);
  const int32_t programs = std::max(0, record.programCount);
  const bool stateBlocks = (record.flags & fw::kFlagStateBlocks) != 0;
  if (!file.bank) {
    if (!checkProgram(file.program, parameters, stateBlocks, "the program", plugin, error)) {
      return false;
    }
    setProgramValues(instance, file.program);
    return true;
  }
  // A bank may hold fewer programs than the plug-in has, never more.
  if (file.programCount > programs) {
    error = "the bank has " + plural(file.programCount, "program", "programs") + ", " + plugin +
            " " + std::to_string(programs);
    return false;
  }
  if (file.stateBlock) {
    if (!stateBlocks) {
      error = "the bank holds a state block, and " + plugin + " declares none";
      return false;
    }
    setBlock(instance, false, file.block);
    if (file.currentProgram >= 0) {
      // The bank's block is set before its current program is selected.
      instance.dispatch(fw::kReqSetProgram, 0, file.currentProgram);
    }
    return true;
  }
  // Every program is checked before any is set, so a mismatch leaves the plug-in unchanged.
  for (std::size_t i = 0; i < file.programs.size(); ++i) {
    if (!checkProgram(file.programs[i], parameters, stateBlocks,
                      "the bank's program " + std::to_string(i), plugin, error)) {
      return false;
    }
  }
  // Kept to select again when the bank names no current program.
  const fw::IntPtr current = instance.dispatch(fw::kReqGetProgram);
  for (std::size_t i = 0; i < file.programs.size(); ++i) {
    instance.dispatch(fw::kReqSetProgram, 0, static_cast<fw::IntPtr>(i));
    setProgramValues(instance, file.programs[i]);
  }
  instance.dispatch(fw::kReqSetProgram, 0,
                    file.currentProgram >= 0 ? file.currentProgram : current);
  return true;
}

bool capturePreset(host::PluginInstance &instance, bool bank, PresetFile &file,
                   std::string &error) {
  const fw::EffectRecord &record = *instance.record();
  file = PresetFile{};
  file.bank = bank;
  file.pluginId = record.effectId;
  file.pluginVersion = record.effectVersion;
  // Cleared so that a non-empty `error` after takeBlock or captureProgram marks a failure.
  error.clear();
  if (!bank) {
    if (!captureProgram(instance, file.program, error)) {
      return false;
    }
    file.stateBlock = file.program.stateBlock;
    return true;
  }
  const int32_t programs = std::max(0, record.programCount);
  const fw::IntPtr current = instance.dispatch(fw::kReqGetProgram);
  file.programCount = programs;
  // An answer outside 0 to programs - 1 becomes -1, and the bank is then written with the default
  // format version 1.
  file.currentProgram = current >= 0 && current < programs ? static_cast<int32_t>(current) : -1;
  if ((record.flags & fw::kFlagStateBlocks) != 0) {
    file.stateBlock = takeBlock(instance, false, file.block, error);
    if (!error.empty()) {
      return false;
    }
    if (file.stateBlock) {
      return true;
    }
  }
  if (programs > kMaxBankPrograms) {
    error = pluginText(instance) + " has " + std::to_string(programs) +
            " programs: a bank holds at most " + std::to_string(kMaxBankPrograms);
    return false;
  }
  file.programs.resize(static_cast<std::size_t>(programs));
  bool captured = true;
  // Stops at the first program that fails, keeping its error.
  for (int32_t i = 0; i < programs && captured; ++i) {
    instance.dispatch(fw::kReqSetProgram, 0, i);
    captured = captureProgram(instance, file.programs[static_cast<std::size_t>(i)], error);
  }
  // The program the plug-in reported before the loop is selected again whether or not every
  // capture succeeded.
  instance.dispatch(fw::kReqSetProgram, 0, current);
  return captured;
}

bool loadPresetFile(host::PluginInstance &instance, const std::string &path, bool force,
                    std::string &error) {
  const std::string what = "preset '" + path + "'";
  std::error_code ec;
  // A folder is refused by name before any attempt to open it.
  if (std::filesystem::is_directory(path, ec)) {
    error = "cannot read " + what + ": it is a folder";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + what + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  char buffer[65536];
  // The loop also keeps a last partial read, where read fails at the end but gcount is above zero.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    // Checked after each chunk, so no more than one 64 KiB chunk past the cap is held before
    // giving up.
    if (bytes.size() > kMaxPresetFileBytes) {
      error =
          what + " is larger than " + std::to_string(kMaxPresetFileBytes) + " bytes: no preset is";
      return false;
    }
  }
  // bad() separates a read error from reaching the end of the file.
  if (in.bad()) {
    error = "cannot read " + what + ": " + std::strerror(errno);
    return false;
  }
  PresetFile file;
  if (!parsePreset(bytes.data(), bytes.size(), file, error) ||
      !applyPreset(instance, file, force, error)) {
    // Parse and apply errors alike are prefixed with the file's path.
    error = what + ": " + error;
    return false;
  }
  return true;
}

bool savePresetFile(host::PluginInstance &instance, const std::string &path, bool bank,
                    std::string &error) {
  PresetFile file;
  if (!capturePreset(instance, bank, file, error)) {
    error = "cannot save " + std::string(bank ? "bank" : "preset") + " '" + path + "': " + error;
    return false;
  }
  const std::vector<uint8_t> bytes = serializePreset(file);
  OutputFiles files;
  const int index = files.open(path, false, error);
  // True only when open, write and commit all succeed; the first failure stops the rest and leaves
  // its message in `error`.
  return index >= 0 && writeOutput(files, index, path, bytes.data(), bytes.size(), error) &&
         files.commit(error);
}

} // namespace plughost
