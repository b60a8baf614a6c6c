/*
 * Reads and writes the interface's preset files as big-endian bytes, a program or a bank, each
 * either as parameter values or as one state block. parsePreset peeks at the kind at offset 8 and
 * hands the whole input to readBank or readProgram; these walk a Reader, and every record passes
 * through openRecord, which checks the 'CcnK' magic and size before anything else is read. Reader
 * never checks its own end, so each read is preceded by a left() check in the calling function.
 * serializePreset builds the same layout through a Writer, whose beginRecord and endRecord pair
 * reserves each record's size field and fills it once the body is known.
 */
#include "preset/PresetFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace plughost {

namespace {

// Kinds are compared as the integers Reader::integer returns, so the four characters appear in
// file order with the first in the high byte.
constexpr int32_t kChunkMagic = fourCharacters("CcnK");
constexpr int32_t kProgramValues = fourCharacters("FxCk");
constexpr int32_t kProgramBlock = fourCharacters("FPCh");
constexpr int32_t kBankPrograms = fourCharacters("FxBk");
constexpr int32_t kBankBlock = fourCharacters("FBCh");
// After a record's size field: its kind, format version, identifier, plug-in
// version and count.
constexpr std::size_t kCommonBytes = 5 * 4;
// 20 + 28 = 48 bytes: kind, version, identifier, plug-in version, count, then the name field.
constexpr std::size_t kProgramHeaderBytes = kCommonBytes + kPresetNameBytes; // then the values
constexpr std::size_t kBankReservedBytes = 128;
// 20 + 128 = 148 bytes; a version 2 bank keeps its current program in the first four reserved
// bytes.
constexpr std::size_t kBankHeaderBytes = kCommonBytes + kBankReservedBytes; // then the programs

// A kind or an identifier: four characters in quotes, or 0x... when they
// are not all printable.
std::string kindText(int32_t kind) {
  std::string text;
  // The most significant byte comes first, so 'CcnK' prints in the order it is stored.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<char>((static_cast<uint32_t>(kind) >> shift) & 0xff);
    if (c < 0x20 || c > 0x7e) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(kind));
      return hex;
    }
    text += c;
  }
  return "'" + text + "'";
}

// Big-endian fields read from a span that knows its end.
class Reader {
public:
  // Callers must check left() before every read or take, since no method here compares at_ with
  // end_.
  Reader(const uint8_t *data, std::size_t size) : at_(data), end_(data + size) {}
  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  int32_t integer() {
    const uint32_t value = (static_cast<uint32_t>(at_[0]) << 24) |
                           (static_cast<uint32_t>(at_[1]) << 16) |
                           (static_cast<uint32_t>(at_[2]) << 8) | static_cast<uint32_t>(at_[3]);
    at_ += 4;
    return static_cast<int32_t>(value);
  }
  float real() {
    const auto bits = static_cast<uint32_t>(integer());
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string name() {
    std::size_t length = 0;
    // The name ends at its first zero byte or at 28 bytes, but the reader always advances the
    // whole 28-byte field.
    while (length < kPresetNameBytes && at_[length] != 0) {
      ++length;
    }
    std::string text(reinterpret_cast<const char *>(at_), length);
    at_ += kPresetNameBytes;
    return text;
  }
  void bytes(std::size_t count, std::vector<uint8_t> &out) {
    out.assign(at_, at_ + count);
    at_ += count;
  }
  // The part reader covers the next `count` bytes and this reader skips past them; count must not
  // exceed left().
  Reader take(std::size_t count) {
    Reader part(at_, count);
    at_ += count;
    return part;
  }

private:
  const uint8_t *at_;
  const uint8_t *end_;
};

// Appends big-endian fields to a growing byte vector; take moves the finished bytes out.
class Writer {
public:
  void integer(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes_.push_back(static_cast<uint8_t>(bits >> shift));
    }
  }
  void real(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    integer(static_cast<int32_t>(bits));
  }
  void name(const std::string &text) {
    // At most 27 bytes are kept, so at least one zero follows: a 30-byte name becomes 27 bytes and
    // 1 zero.
    const std::size_t length = std::min(text.size(), kPresetNameBytes - 1);
    bytes_.insert(bytes_.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    bytes_.insert(bytes_.end(), kPresetNameBytes - length, 0);
  }
  void zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  void bytes(const std::vector<uint8_t> &data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }
  // A record's size field: reserved here, filled by endRecord.
  std::size_t beginRecord() {
    integer(kChunkMagic);
    integer(0);
    // Returns the offset just past the size field, so the size covers only what follows it: a
    // program with 2 values is 48 + 8 = 56.
    return bytes_.size();
  }
  void endRecord(std::size_t start) {
    const auto size = static_cast<uint32_t>(bytes_.size() - start);
    for (int i = 0; i < 4; ++i) {
      // Stores the size high byte first into the four bytes just before `start`.
      bytes_[start - 4 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

private:
  std::vector<uint8_t> bytes_;
};

// A record's 'CcnK' and size, leaving `body` on the bytes the size covers,
// which must be all that `in` has left when `whole`, else at most that.
bool openRecord(Reader &in, bool whole, Reader &body, const std::string &what, std::string &error) {
  // Eight bytes are needed for the magic and the size field before either is read.
  if (in.left() < 8) {
    error = what + " is cut short: " + std::to_string(in.left()) + " bytes where a record starts";
    return false;
  }
  if (in.integer() != kChunkMagic) {
    error = what + " does not start with 'CcnK': not a preset of this interface";
    return false;
  }
  const int32_t size = in.integer();
  // A negative size or one beyond the bytes left is refused; with `whole` the record must end
  // exactly where the input ends, while a bank's program records leave later records behind.
  if (size < 0 || static_cast<std::size_t>(size) > in.left() ||
      (whole && static_cast<std::size_t>(size) != in.left())) {
    error = what + " says " + std::to_string(size) + " bytes follow its size field, but " +
            std::to_string(in.left()) + " do";
    return false;
  }
  body = in.take(static_cast<std::size_t>(size));
  return true;
}

// A block's byte size and bytes, which must fill what is left of `body`.
bool readBlock(Reader &body, std::vector<uint8_t> &block, const std::string &what,
               std::string &error) {
  if (body.left() < 4) {
    error = what + " is cut short before its state block's size";
    return false;
  }
  const int32_t size = body.integer();
  // The bound is checked first so the error names it; the size must then equal what is left, so no
  // bytes may follow the block.
  if (size < 0 || size > kMaxPresetBlockBytes) {
    error = what + " holds a state block of " + std::to_string(size) + " bytes: the most read is " +
            std::to_string(kMaxPresetBlockBytes);
    return false;
  }
  if (static_cast<std::size_t>(size) != body.left()) {
    error = what + " says its state block holds " + std::to_string(size) + " bytes, but " +
            std::to_string(body.left()) + " follow";
    return false;
  }
  body.bytes(static_cast<std::size_t>(size), block);
  return true;
}

// One program record: the whole of `in` when `whole`, else the next in a bank.
bool readProgram(Reader &in, bool whole, PresetFile &file, PresetProgram &program,
                 const std::string &what, std::string &error) {
  // An empty placeholder that openRecord replaces with the record's body.
  Reader body(nullptr, 0);
  if (!openRecord(in, whole, body, what, error)) {
    return false;
  }
  if (body.left() < kProgramHeaderBytes) {
    error = what + " is cut short: " + std::to_string(body.left()) + " bytes where a program's " +
            std::to_string(kProgramHeaderBytes) + "-byte header belongs";
    return false;
  }
  const int32_t kind = body.integer();
  if (kind != kProgramValues && kind != kProgramBlock) {
    error = what + " is of kind " + kindText(kind) + ", not a program ('FxCk' or 'FPCh')";
    return false;
  }
  const int32_t version = body.integer();
  if (version != 1) {
    error = what + " is of format version " + std::to_string(version) + ": programs are of 1";
    return false;
  }
  const int32_t id = body.integer(), pluginVersion = body.integer();
  // A program file takes its identity from its own header; inside a bank, only the identifier is
  // compared with the bank's, not the plug-in version.
  if (whole) {
    file.formatVersion = version;
    file.pluginId = id;
    file.pluginVersion = pluginVersion;
  } else if (id != file.pluginId) {
    error = what + " is for plug-in " + kindText(id) + ", its bank for " + kindText(file.pluginId);
    return false;
  }
  program.parameterCount = body.integer();
  program.name = body.name();
  program.stateBlock = kind == kProgramBlock;
  // The count is bounded even for a state-block program, where it sizes nothing.
  if (program.parameterCount < 0 || program.parameterCount > kMaxPresetParameters) {
    error = what + " says it has " + std::to_string(program.parameterCount) +
            " parameters: from 0 to " + std::to_string(kMaxPresetParameters) + " are read";
    return false;
  }
  if (program.stateBlock) {
    return readBlock(body, program.block, what, error);
  }
  const auto count = static_cast<std::size_t>(program.parameterCount);
  // The values must fill the body exactly: 3 parameters need 12 bytes after the 48-byte header.
  if (body.left() != 4 * count) {
    error = what + " says it holds " + std::to_string(count) + " parameter values (" +
            std::to_string(4 * count) + " bytes), but " + std::to_string(body.left()) +
            " bytes follow its header";
    return false;
  }
  program.values.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float value = body.real();
    // A value the host would refuse to set: raw values run from 0 to 1.
    if (!(value >= 0.0f && value <= 1.0f)) {
      error = what + ": parameter " + std::to_string(i) + " holds " +
              (std::isfinite(value) ? std::to_string(value) : std::string("no number")) +
              ", not a value from 0 to 1";
      return false;
    }
    program.values[i] = value;
  }
  return true;
}

// Reads the one bank record that must span the whole input; the caller has already found an 'FxBk'
// or 'FBCh' kind at offset 8.
bool readBank(Reader &in, PresetFile &file, std::string &error) {
  const std::string what = "the bank";
  Reader body(nullptr, 0);
  if (!openRecord(in, true, body, what, error)) {
    return false;
  }
  if (body.left() < kBankHeaderBytes) {
    error = "the bank is cut short: " + std::to_string(body.left()) + " bytes where its " +
            std::to_string(kBankHeaderBytes) + "-byte header belongs";
    return false;
  }
  // Any kind other than 'FBCh' is read as the parameter form, which parsePreset's peek limits to
  // 'FxBk'.
  file.stateBlock = body.integer() == kBankBlock;
  file.formatVersion = body.integer();
  if (file.formatVersion != 1 && file.formatVersion != 2) {
    error = "the bank is of format version " + std::to_string(file.formatVersion) +
            ": banks are of 1 or 2";
    return false;
  }
  file.pluginId = body.integer();
  file.pluginVersion = body.integer();
  file.programCount = body.integer();
  // The reserved bytes are skipped as one span, so the programs or block start right after them
  // whatever the version.
  Reader reserved = body.take(kBankReservedBytes);
  file.currentProgram = file.formatVersion == 2 ? reserved.integer() : -1;
  // Version 2 needs a current program from 0 to programCount - 1, and version 1 keeps -1: with 4
  // programs, a current of 4 or of -1 in version 2 is refused.
  if (file.programCount < 0 || (file.currentProgram >= 0 ? file.currentProgram >= file.programCount
                                                         : file.formatVersion == 2)) {
    error = "the bank says it has " + std::to_string(file.programCount) +
            " programs, the current one " + std::to_string(file.currentProgram);
    return false;
  }
  if (file.stateBlock) {
    return readBlock(body, file.block, what, error);
  }
  // Each program record is at least its header long: the count is bounded by
  // the bytes before anything is reserved for it.
  if (static_cast<std::size_t>(file.programCount) > body.left() / (8 + kProgramHeaderBytes)) {
    error = "the bank says it has " + std::to_string(file.programCount) + " programs, but " +
            std::to_string(body.left()) + " bytes follow its header";
    return false;
  }
  file.programs.resize(static_cast<std::size_t>(file.programCount));
  for (std::size_t i = 0; i < file.programs.size(); ++i) {
    // Each call consumes one record from `body`, leaving the rest for the next.
    if (!readProgram(body, false, file, file.programs[i], "the bank's program " + std::to_string(i),
                     error)) {
      return false;
    }
  }
  // Bytes after the last declared program make the bank inconsistent.
  if (body.left() != 0) {
    error = "the bank holds " + std::to_string(body.left()) + " bytes after its " +
            std::to_string(file.programCount) + " programs";
    return false;
  }
  return true;
}

// The plug-in's identifier and version come from the file, so every program in a bank carries the
// bank's.
void writeProgram(Writer &out, const PresetFile &file, const PresetProgram &program) {
  const std::size_t start = out.beginRecord();
  out.integer(program.stateBlock ? kProgramBlock : kProgramValues);
  out.integer(1);
  out.integer(file.pluginId);
  out.integer(file.pluginVersion);
  // A state-block program writes its count as stored; a parameter program writes the number of
  // values it actually holds.
  out.integer(program.stateBlock ? program.parameterCount
                                 : static_cast<int32_t>(program.values.size()));
  out.name(program.name);
  if (program.stateBlock) {
    out.integer(static_cast<int32_t>(program.block.size()));
    out.bytes(program.block);
  } else {
    for (const float value : program.values) {
      out.real(value);
    }
  }
  out.endRecord(start);
}

} // namespace

// `file` is reset first, so a failed parse leaves no fields from an earlier call.
bool parsePreset(const uint8_t *data, std::size_t size, PresetFile &file, std::string &error) {
  file = PresetFile{};
  Reader in(data, size);
  // Twelve bytes cover the magic, the size field and the kind the peek reads.
  if (size < 12) {
    error = "it is cut short: " + std::to_string(size) + " bytes, too few for a preset";
    return false;
  }
  // A separate reader looks at the kind so that `in` still starts at the magic for the record
  // readers.
  Reader peek(data + 8, 4);
  const int32_t kind = peek.integer();
  if (kind == kBankPrograms || kind == kBankBlock) {
    file.bank = true;
    return readBank(in, file, error);
  }
  if (kind == kProgramValues || kind == kProgramBlock) {
    file.stateBlock = kind == kProgramBlock;
    return readProgram(in, true, file, file.program, "the program", error);
  }
  // The error says whether the magic is missing or only the kind is unknown.
  Reader magic(data, 4);
  error = magic.integer() != kChunkMagic
              ? std::string("it does not start with 'CcnK': not a preset of this interface")
              : "it is of kind " + kindText(kind) +
                    ", neither a program ('FxCk', 'FPCh') nor a bank ('FxBk', 'FBCh')";
  return false;
}

// A program file is one record; a bank is a record whose body holds its block or one program
// record for each program.
std::vector<uint8_t> serializePreset(const PresetFile &file) {
  Writer out;
  if (!file.bank) {
    writeProgram(out, file, file.program);
    return out.take();
  }
  const std::size_t start = out.beginRecord();
  out.integer(file.stateBlock ? kBankBlock : kBankPrograms);
  const bool current = file.currentProgram >= 0;
  // Only version 2 has a field for the current program, so having one forces version 2.
  out.integer(current ? 2 : file.formatVersion);
  out.integer(file.pluginId);
  out.integer(file.pluginVersion);
  // The parameter form counts the programs actually written, not programCount.
  out.integer(file.stateBlock ? file.programCount : static_cast<int32_t>(file.programs.size()));
  // Without a current program the first reserved integer is written as 0, like the remaining 124
  // bytes.
  out.integer(current ? file.currentProgram : 0);
  out.zeros(kBankReservedBytes - 4);
  if (file.stateBlock) {
    out.integer(static_cast<int32_t>(file.block.size()));
    out.bytes(file.block);
  } else {
    for (const PresetProgram &program : file.programs) {
      writeProgram(out, file, program);
    }
  }
  out.endRecord(start);
  return out.take();
}

} // namespace plughost
