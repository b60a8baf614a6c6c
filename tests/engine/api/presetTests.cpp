// Presets in the interface's own files through the public API: QERN's
// parameter form and a fixture's state blocks saved, loaded and saved again,
// files made by hand to the layout, and hostile files refused with the
// plug-in unchanged.
#include "plughost/Plugin.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plughost::Error;
using plughost::MidiEvent;
using plughost::Plugin;
using Bytes = std::vector<uint8_t>;

namespace {

// Removes anything left by an earlier run, so files read back come only from this run.
fs::path freshFolder(const std::string &name) {
  const fs::path folder = fs::path(TEST_WORK_DIR) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

Bytes readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream truncates an existing file, so reusing one path replaces its previous contents
// completely.
void writeBytes(const fs::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Unlike crashOf, every Error gives its bare message. An empty result means the call threw
// nothing.
template <typename Call> std::string errorOf(Call call) {
  try {
    call();
  } catch (const Error &e) {
    return e.what();
  }
  return std::string();
}

// A preset file written field by field, big-endian, as the layout has it.
struct Fields {
  Bytes bytes;
  // Copies exactly four characters with no terminator, as the layout's four-character codes are
  // stored.
  Fields &text(const char *four) {
    bytes.insert(bytes.end(), four, four + 4);
    return *this;
  }
  // Most significant byte first: 0x01020304 is written as 01 02 03 04 by shifts of 24, 16, 8 and
  // 0.
  Fields &integer(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
    return *this;
  }
  // The float's bit pattern is written as an integer, so 0.5f becomes 3F 00 00 00.
  Fields &real(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return integer(bits);
  }
  // The name is zero-padded to a fixed 28-byte field; every name used here is shorter than that.
  Fields &name(const std::string &text) {
    Bytes field(28, 0);
    std::memcpy(field.data(), text.data(), text.size());
    bytes.insert(bytes.end(), field.begin(), field.end());
    return *this;
  }
  Fields &zeros(std::size_t count) {
    bytes.insert(bytes.end(), count, 0);
    return *this;
  }
  Fields &append(const Bytes &more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

// A whole program record of parameter values: 'CcnK', its size, 'FxCk' ...
Bytes programRecord(const char *id, const std::string &name, const std::vector<float> &values,
                    uint32_t declaredCount) {
  // The size field counts the bytes after itself: 4 each for the kind, version, identifier, second
  // version and count, plus 28 for the name, is 48, then 4 per value. Two values give 56, a
  // 64-byte file. The fields sit at offsets 12 (version), 16 (identifier), 24 (count), 28 (name)
  // and 56 (values), the offsets the hostile cases patch.
  Fields f;
  f.text("CcnK").integer(static_cast<uint32_t>(48 + 4 * values.size()));
  // The declared count is separate from the values given, so a record can state a count that does
  // not match what it carries.
  f.text("FxCk").integer(1).text(id).integer(1).integer(declaredCount).name(name);
  for (const float value : values) {
    f.real(value);
  }
  return f.bytes;
}

Bytes qernProgram(const std::string &name, float controller, float gain) {
  return programRecord("QER2", name, {controller, gain}, 2);
}

// A bank of parameter-form programs, version 2 with `current`.
Bytes bankOf(const char *id, const std::vector<Bytes> &programs, uint32_t current,
             uint32_t declared) {
  Bytes body;
  for (const Bytes &program : programs) {
    body.insert(body.end(), program.begin(), program.end());
  }
  Fields f;
  // 148 is the bank's kind, version, identifier, second version, count and current program, 4
  // bytes each, plus 124 zero bytes. The count sits at offset 24, current at 28, and the programs
  // start at 156.
  f.text("CcnK").integer(static_cast<uint32_t>(148 + body.size()));
  f.text("FxBk").integer(2).text(id).integer(1).integer(declared).integer(current).zeros(124);
  return f.append(body).bytes;
}

// Four bytes of `bytes` from `at` replaced by `value`, big-endian.
void put(Bytes &bytes, std::size_t at, uint32_t value) {
  // Stops the test if the patch would fall outside the file.
  REQUIRE(at + 4 <= bytes.size());
  const Bytes field = Fields().integer(value).bytes;
  std::copy(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// What QERN's settings are, every program's, to see that a refusal changed
// nothing.
std::string qernState(Plugin &qern) {
  // Selects each program to read its values, then reselects the one that was current, so the
  // comparison covers every program and the selection is left as it was.
  std::string state = "current " + std::to_string(qern.program());
  const int current = qern.program();
  for (int p = 0; p < qern.programCount(); ++p) {
    qern.setProgram(p);
    state += "; " + qern.programName(p) + " " + std::to_string(qern.raw(0)) + " " +
             std::to_string(qern.raw(1));
  }
  qern.setProgram(current);
  return state;
}

// A few blocks of a swelling stereo signal: its audio and the MIDI sent.
struct Played {
  std::vector<float> audio;
  std::vector<MidiEvent> midi;
};
// Eight 256-frame blocks. The left amplitude is 0.05 times the block number, so block 0 is silent
// and block 7 peaks at 0.35; the right channel is half the left.
Played play(Plugin &plugin) {
  Played played;
  const int frames = 256;
  std::vector<float> left(frames), right(frames), outLeft(frames), outRight(frames);
  float *in[2] = {left.data(), right.data()}, *out[2] = {outLeft.data(), outRight.data()};
  for (int block = 0; block < 8; ++block) {
    for (int i = 0; i < frames; ++i) {
      const float t = static_cast<float>(block * frames + i);
      left[i] = 0.05f * static_cast<float>(block) * std::sin(t * 0.03f);
      right[i] = 0.5f * left[i];
    }
    // No MIDI goes in; the events the plug-in sends are appended to played.midi across all blocks.
    plugin.process(in, out, frames, {}, &played.midi);
    played.audio.insert(played.audio.end(), outLeft.begin(), outLeft.end());
    // The right output is collected only when the plug-in has a second output.
    if (plugin.outputs() > 1) {
      played.audio.insert(played.audio.end(), outRight.begin(), outRight.end());
    }
  }
  return played;
}

bool sameMidi(const std::vector<MidiEvent> &a, const std::vector<MidiEvent> &b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Compares each event's frame and its three message bytes.
    if (a[i].frame != b[i].frame || std::memcmp(a[i].bytes, b[i].bytes, 3) != 0) {
      return false;
    }
  }
  return true;
}

} // namespace

TEST_CASE("QERN's program and 16-program bank: saved, loaded fresh and saved again, byte for "
          "byte, and rendered alike") {
  const fs::path work = freshFolder("preset-round-trip");
  Plugin qern = Plugin::open("QERN");
  // Program p gets raw 5p/127 and 0.3 + 0.04p, so program 6 holds 30/127 and 0.54, the values
  // checked in the saved file.
  for (int p = 0; p < 16; ++p) { // every program its own settings
    qern.setProgram(p);
    qern.setRaw(0, static_cast<float>(p * 5) / 127.0f);
    qern.setRaw(1, 0.3f + 0.04f * static_cast<float>(p));
  }
  qern.setProgram(6);
  qern.savePreset((work / "first.fxp").string());
  qern.saveBank((work / "first.fxb").string());
  CHECK(qern.program() == 6); // saving the bank leaves the current program selected

  const Bytes program = readBytes(work / "first.fxp");
  // The file carries the current program, whose name for program 6 is "Init 7".
  CHECK(program == qernProgram("Init 7", 30.0f / 127.0f, 0.3f + 0.04f * 6.0f));
  const Bytes bank = readBytes(work / "first.fxb");
  // The 8-byte head, the 148-byte bank header and 16 program records of 64 bytes each: 1180 bytes.
  CHECK(bank.size() == 8 + 148 + 16 * program.size());

  Plugin fromProgram = Plugin::open("QERN");
  fromProgram.loadPreset((work / "first.fxp").string());
  fromProgram.savePreset((work / "again.fxp").string());
  CHECK(readBytes(work / "again.fxp") == program);

  Plugin fromBank = Plugin::open("QERN");
  fromBank.loadPreset((work / "first.fxb").string());
  // Loading a bank also restores which program was current.
  CHECK(fromBank.program() == 6);
  fromBank.saveBank((work / "again.fxb").string());
  CHECK(readBytes(work / "again.fxb") == bank);
  CHECK(qernState(fromBank) == qernState(qern));

  const Played original = play(qern), loadedProgram = play(fromProgram),
               loadedBank = play(fromBank);
  // The plug-in must send MIDI, so the MIDI comparisons below are not between two empty lists.
  CHECK(!original.midi.empty());
  CHECK(loadedProgram.audio == original.audio);
  CHECK(loadedBank.audio == original.audio);
  CHECK(sameMidi(loadedProgram.midi, original.midi));
  CHECK(sameMidi(loadedBank.midi, original.midi));
}

TEST_CASE("files made by hand to the layout load: a program and a version 2 bank") {
  const fs::path work = freshFolder("preset-by-hand");
  writeBytes(work / "hand.fxp", qernProgram("Hand made", 1.5f / 127.0f, 0.5f));
  Plugin qern = Plugin::open("QERN");
  qern.setProgram(2);
  // A program file replaces the current program, 2, without changing which program is selected.
  qern.loadPreset((work / "hand.fxp").string());
  CHECK(qern.program() == 2);
  CHECK(qern.programName(2) == "Hand made");
  // The display text of parameter 0 follows from the loaded value.
  CHECK(qern.display(0) == "Modulation");
  CHECK(qern.raw(1) == 0.5f);

  // Two programs of a bank: the first two of QERN's, the second current.
  writeBytes(work / "hand.fxb",
             bankOf("QER2",
                    {qernProgram("Soft", 0.0f, 0.25f), qernProgram("Hard", 7.5f / 127.0f, 1.0f)}, 1,
                    2));
  qern.loadPreset((work / "hand.fxb").string());
  CHECK(qern.program() == 1);
  CHECK(qern.programName(0) == "Soft");
  CHECK(qern.programName(1) == "Hard");
  CHECK(qern.display(0) == "Volume");
  qern.setProgram(0);
  CHECK(qern.raw(1) == 0.25f);
  // A bank of two programs leaves programs from index 2 onward untouched.
  CHECK(qern.programName(2) == "Hand made"); // past the bank's programs: as it was
}

TEST_CASE("hostile and foreign preset files are refused with one line, QERN unchanged") {
  const fs::path work = freshFolder("preset-hostile");
  const Bytes good = qernProgram("Good", 0.5f, 0.5f);
  // Each helper returns a copy of the good 64-byte program, either with one big-endian field
  // replaced or cut to its first `size` bytes.
  const auto changed = [&](std::size_t at, uint32_t value) {
    Bytes bytes = good;
    put(bytes, at, value);
    return bytes;
  };
  const auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  // A state-block program: 52 bytes of header after the size field, ending in a block length of
  // 0x7fffffff, but only 16 bytes follow.
  Fields hugeBlock;
  hugeBlock.text("CcnK").integer(52 + 16).text("FPCh").integer(1).text("QER2").integer(1);
  hugeBlock.integer(2).name("Huge").integer(0x7fffffff).zeros(16);
  // A self-consistent block of 4 bytes, so it can be refused only because QERN declares no state
  // blocks.
  Fields smallBlock;
  smallBlock.text("CcnK").integer(52 + 4).text("FPCh").integer(1).text("QER2").integer(1);
  smallBlock.integer(2).name("Block").integer(4).zeros(4);
  // One program more than QERN's 16.
  std::vector<Bytes> programs(17, qernProgram("P", 0.0f, 0.0f));
  const Bytes goodBank =
      bankOf("QER2", {qernProgram("A", 0.0f, 0.0f), qernProgram("B", 0.f, 1.f)}, 0, 2);
  Bytes bankLies = goodBank;
  put(bankLies, 24, 1000); // program count
  Bytes bankVersion = goodBank;
  put(bankVersion, 12, 3);
  Bytes bankCurrent = goodBank;
  // Offset 28 is the current-program field; with two programs only 0 and 1 are valid.
  put(bankCurrent, 156 - 128, 2); // current program 2 of 2
  const Bytes foreignInBank = bankOf(
      "QER2", {qernProgram("A", 0.0f, 0.0f), programRecord("Othr", "B", {0.f, 0.f}, 2)}, 0, 2);

  // Two of the expected numbers worked through: "cut in the values" leaves 61 of 64 bytes, so 53
  // follow the size field against the 56 it states; 0xffffffff in the size field is read as the
  // signed -1.
  struct Case {
    std::string what;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, "cut short: 0 bytes"},
      {"cut in the header", cut(10), "cut short"},
      {"cut in the values", cut(good.size() - 3), "says 56 bytes follow its size field, but 53 do"},
      {"size field too large", changed(4, 1000),
       "says 1000 bytes follow its size field, but 56 do"},
      {"size field negative", changed(4, 0xffffffff), "says -1 bytes follow"},
      {"not CcnK", changed(0, 0x52494646), "does not start with 'CcnK'"},
      {"unknown kind", changed(8, 0x58585858), "'XXXX', neither a program"},
      {"program version 2", changed(12, 2), "format version 2: programs are of 1"},
      {"another identifier", changed(16, 0x4f746872), "is for plug-in 'Othr', not Wendaro (QER2)"},
      {"count with its values", programRecord("QER2", "Three", {0.f, 0.f, 0.f}, 3),
       "has 3 parameters, Wendaro (QER2) 2"},
      {"count that lies", changed(24, 5), "says it holds 5 parameter values (20 bytes), but 8"},
      {"count huge", changed(24, 0x7fffffff), "parameters: from 0 to"},
      {"no number", changed(60, 0x7fc00000), "parameter 1 holds no number"},
      {"value past 1", changed(56, 0x40000000), "parameter 0 holds 2.0"},
      {"huge block", hugeBlock.bytes, "state block of 2147483647 bytes: the most read is"},
      {"block for QERN", smallBlock.bytes, "holds a state block, and Wendaro (QER2) declares none"},
      {"17 programs", bankOf("QER2", programs, 0, 17),
       "the bank has 17 programs, Wendaro (QER2) 16"},
      {"bank count that lies", bankLies, "says it has 1000 programs, but"},
      {"bank version 3", bankVersion, "format version 3: banks are of 1 or 2"},
      {"bank current past its programs", bankCurrent, "the current one 2"},
      {"bank cut short", Bytes(goodBank.begin(), goodBank.end() - 1), "follow its size field"},
      {"foreign program in a bank", foreignInBank, "program 1 is for plug-in 'Othr'"},
      // Whole and consistent, but its second program does not fit: the
      // first is not applied either.
      {"bank program with another count",
       bankOf("QER2",
              {qernProgram("A", 0.0f, 0.0f), programRecord("QER2", "B", {0.f, 0.f, 0.f}, 3)}, 0, 2),
       "the bank's program 1 has 3 parameters, Wendaro (QER2) 2"},
  };
  Plugin qern = Plugin::open("QERN");
  // Program 4 is left current with a raw value of 0.125, so a refused file that was still applied
  // would show up in the comparison.
  qern.setProgram(4);
  qern.setRaw(0, 0.125f);
  const std::string before = qernState(qern);
  for (const Case &c : cases) {
    CAPTURE(c.what);
    // Every case reuses one path; writeBytes truncates, so no bytes from an earlier case remain.
    const fs::path file = work / "hostile.fxp";
    writeBytes(file, c.bytes);
    const std::string error = errorOf([&] { qern.loadPreset(file.string()); });
    // The error line must start with "preset '<path>': "; rfind at position 0 tests only that
    // prefix.
    CHECK(error.rfind("preset '" + file.string() + "': ", 0) == 0);
    CAPTURE(error);
    CHECK(error.find(c.error) != std::string::npos);
    // Each refusal is a single line of text.
    CHECK(error.find('\n') == std::string::npos);
    // The whole state, every program and the current selection, must match the snapshot taken
    // before any case ran.
    CHECK(qernState(qern) == before);
  }
  const std::string absent = (work / "absent.fxp").string();
  CHECK(errorOf([&] { qern.loadPreset(absent); }) ==
        "cannot read preset '" + absent + "': No such file or directory");
  CHECK(errorOf([&] { qern.loadPreset(work.string()); }) ==
        "cannot read preset '" + work.string() + "': it is a folder");
  CHECK(qernState(qern) == before);

  // A renamed identifier loads when forced.
  writeBytes(work / "renamed.fxp", changed(16, 0x4f746872));
  // With force set, the foreign identifier is accepted and the values load into the current
  // program, 4.
  qern.loadPreset((work / "renamed.fxp").string(), true);
  CHECK(qern.programName(4) == "Good");
  CHECK(qern.raw(0) == 0.5f);
}

TEST_CASE("a plug-in that keeps state blocks: they are saved and handed back, program and bank") {
  const fs::path work = freshFolder("preset-state");
  Plugin state = Plugin::open(STATE_LIBRARY);
  // Program 1 with a raw value of 0.75 is what both files carry.
  state.setProgram(1);
  state.setRaw(0, 0.75f);
  state.savePreset((work / "one.fxp").string());
  state.saveBank((work / "all.fxb").string());

  const Bytes program = readBytes(work / "one.fxp");
  // The 8-byte head, a 52-byte program header ending in the block length, and an 8-byte state
  // block.
  REQUIRE(program.size() == 8 + 52 + 8);
  CHECK(std::string(program.begin() + 8, program.begin() + 12) == "FPCh");
  // The state block starts at offset 60, straight after the header.
  CHECK(std::string(program.begin() + 60, program.begin() + 64) == "STv1");
  const Bytes bank = readBytes(work / "all.fxb");
  CHECK(std::string(bank.begin() + 8, bank.begin() + 12) == "FBCh");

  Plugin fresh = Plugin::open(STATE_LIBRARY);
  fresh.loadPreset((work / "one.fxp").string()); // into program 0, the current one
  CHECK(fresh.raw(0) == 0.75f);
  fresh.savePreset((work / "again.fxp").string());
  Bytes expected = program;
  // Offset 28 is the name field. Its seventh character is the only byte where the file saved from
  // program 0 differs from the first file.
  expected[28 + 6] = '0'; // the name "State 1" read back from program 0
  CHECK(readBytes(work / "again.fxp") == expected);

  Plugin fromBank = Plugin::open(STATE_LIBRARY);
  fromBank.loadPreset((work / "all.fxb").string());
  // The bank restores program 1 as current, with the value it held.
  CHECK(fromBank.program() == 1);
  CHECK(fromBank.raw(0) == 0.75f);
  fromBank.saveBank((work / "again.fxb").string());
  CHECK(readBytes(work / "again.fxb") == bank);
  CHECK(play(fromBank).audio == play(state).audio);

  // A block the plug-in would refuse is never reached by a file cut short.
  writeBytes(work / "cut.fxb", Bytes(bank.begin(), bank.end() - 2));
  // The size-field check ("follow") refuses the cut file before any block reaches the plug-in.
  CHECK(errorOf([&] { fresh.loadPreset((work / "cut.fxb").string()); }).find("follow") !=
        std::string::npos);
  // The refused bank leaves the value loaded earlier from the program file.
  CHECK(fresh.raw(0) == 0.75f);
}
