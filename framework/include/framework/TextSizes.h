// How long the texts an effect hands the host may be: one table that the
// framework's checks, plughost's validator and docs/writing-an-effect.md all
// read. Sizes are in bytes, the terminating zero included.
//
// Three sizes per text:
// - field: the interface's traditional field. Every host has room for it
//   (for parameter texts, 8 characters), and hosts that show only the field
//   cut longer texts there.
// - allowed: the longest text an effect of this framework may write, and the
//   longest the validator takes without a warning. For parameter texts it is
//   above the field, because names such as QERN's "Controler" or GAIN's
//   " attack  " (9 characters) and QERN's controller names shown as its
//   display (up to 12) are given: hosts that pass larger buffers show them
//   whole, hosts that pass only the field get them cut or written past.
// - buffer: the buffer hosts commonly pass, and the one plughost passes.
//   Writing past it is an overrun, which the validator fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw {

enum class TextKind : uint8_t {
  ParamName,
  ParamLabel,
  ParamDisplay,
  ProgramName,
  EffectName,
  Vendor,
  Product
};

struct TextSize {
  TextKind kind;
  std::size_t field;
  std::size_t allowed;
  std::size_t buffer;
};

// kind, field, allowed, buffer
constexpr TextSize kTextSizes[] = {
    {TextKind::ParamName, 9, 16, 64},    // 8 characters in the field, 15 allowed
    {TextKind::ParamLabel, 9, 16, 64},   // the same
    {TextKind::ParamDisplay, 9, 16, 64}, // the same; value-to-text writes 9
    {TextKind::ProgramName, 24, 24, 64}, // 23 characters
    {TextKind::EffectName, 32, 32, 65},  // 31 characters
    {TextKind::Vendor, 64, 64, 65},      // 63 characters
    {TextKind::Product, 64, 64, 65},     // 63 characters
};

constexpr const TextSize &textSize(TextKind kind) {
  return kTextSizes[static_cast<std::size_t>(kind)];
}

constexpr bool textSizesInOrder() {
  for (std::size_t i = 0; i < sizeof kTextSizes / sizeof kTextSizes[0]; ++i) {
    const TextSize &s = kTextSizes[i];
    if (static_cast<std::size_t>(s.kind) != i || s.field > s.allowed || s.allowed > s.buffer) {
      return false;
    }
  }
  return true;
}
static_assert(textSizesInOrder(), "one row per kind, in order; field <= allowed <= buffer");

// The longest text of a kind an effect writes, terminating zero included.
constexpr std::size_t allowedBytes(TextKind kind) { return textSize(kind).allowed; }

constexpr std::size_t textLength(const char *text) {
  std::size_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

// A text an effect may write as the given kind (null: not given, fits).
constexpr bool fitsText(TextKind kind, const char *text) {
  return text == nullptr || textLength(text) < allowedBytes(kind);
}

} // namespace fw
