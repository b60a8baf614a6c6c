// The interface's own preset files, as bytes: a program (.fxp) and a bank
// (.fxb), each in a parameter form and a state-block form. Every integer and
// float is big-endian. The reader checks every size against the bytes it has
// before it reads, so any input is safe to give it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plughost {

// The largest state block read or written: far beyond any real plug-in's
// state, small enough that a file cannot make the host allocate without end.
constexpr int32_t kMaxPresetBlockBytes = 64 << 20;
// The most parameter values one program record may hold.
constexpr int32_t kMaxPresetParameters = 1 << 20;
// A program name's field, zero-padded; the name is at most one byte shorter.
constexpr std::size_t kPresetNameBytes = 28;

// One program: its name and either its parameter values or a state block.
struct PresetProgram {
  std::string name;
  bool stateBlock = false;    // 'FPCh': `block` holds it; else 'FxCk' with `values`
  int32_t parameterCount = 0; // as the record says (for 'FxCk', values.size())
  std::vector<float> values;
  std::vector<uint8_t> block;
};

struct PresetFile {
  bool bank = false;       // .fxb ('FxBk' or 'FBCh'); else .fxp ('FxCk' or 'FPCh')
  bool stateBlock = false; // 'FPCh' or 'FBCh'
  int32_t formatVersion = 1;
  int32_t pluginId = 0;
  int32_t pluginVersion = 0;
  PresetProgram program;               // a program file's one program
  int32_t programCount = 0;            // a bank's, as it says
  int32_t currentProgram = -1;         // a version 2 bank's current program; else -1
  std::vector<PresetProgram> programs; // a parameter-form bank's
  std::vector<uint8_t> block;          // a state-block bank's
};

// Reads `size` bytes; false with a one-line reason (without the file's name)
// when they are not a whole, consistent preset file.
bool parsePreset(const uint8_t *data, std::size_t size, PresetFile &file, std::string &error);

// The bytes of `file`: a bank as version 2 when currentProgram >= 0, else as
// `formatVersion`; names cut to kPresetNameBytes - 1 bytes.
std::vector<uint8_t> serializePreset(const PresetFile &file);

// Four characters as the interface's identifiers hold them ('CcnK').
constexpr int32_t fourCharacters(const char (&text)[5]) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}

} // namespace plughost
