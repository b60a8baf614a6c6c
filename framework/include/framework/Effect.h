// What every effect would otherwise write again, served from its data: the
// parameters' names, labels and displays from one table of rows, the identity
// texts and capability answers from constants, the record's shape (inputs,
// outputs, identifier, flags) from one constant, and the allocation that
// createEffect makes. On request it also supplies both process operations
// from one template and keeps the parameters as plain stored values. An
// effect derives from Effect<itself>, declares its rows, identity and shape,
// and writes its processing.
#pragma once

#include "framework/EffectBaseEx.h"
#include "framework/SharedValue.h"
#include "framework/TextSizes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace fw {

// Copies at most capacity - 1 characters of source into destination and
// always terminates it (capacity is at least 1).
inline void copyText(char *destination, const char *source, std::size_t capacity) {
  std::size_t n = 0;
  while (n + 1 < capacity && source[n] != '\0') {
    destination[n] = source[n];
    ++n;
  }
  destination[n] = '\0';
}

// The longest texts an effect writes, terminating zero included: the
// allowances of TextSizes.h.
constexpr std::size_t kParamNameBytes = allowedBytes(TextKind::ParamName);
constexpr std::size_t kParamLabelBytes = allowedBytes(TextKind::ParamLabel);
constexpr std::size_t kParamDisplayBytes = allowedBytes(TextKind::ParamDisplay);
constexpr std::size_t kEffectNameBytes = allowedBytes(TextKind::EffectName);
constexpr std::size_t kIdentityTextBytes = allowedBytes(TextKind::Vendor); // vendor and product
constexpr std::size_t kProgramNameBytes = allowedBytes(TextKind::ProgramName);
static_assert(allowedBytes(TextKind::Product) == kIdentityTextBytes);

// How a parameter's value is shown: one of the value-to-text operations of
// the value the effect gives for display (shownValue, or shownInteger for
// Integer), or the effect's own copyOwnDisplay.
enum class ParamDisplay : uint8_t { Number, Decibels, Hertz, Milliseconds, Integer, Own };

// One parameter, described once.
struct ParamRow {
  const char *name;  // at most kParamNameBytes - 1 characters
  const char *label; // at most kParamLabelBytes - 1 characters
  ParamDisplay display;
  float initial = 0.0f; // the stored value at construction (stored parameters only)
};

// The capability words an effect answers yes to (whole and case-sensitive).
struct CapabilityList {
  const char *const *words = nullptr;
  std::size_t count = 0;
};
template <std::size_t N> constexpr CapabilityList capabilityList(const char *const (&words)[N]) {
  return {words, N};
}

// Who the effect says it is. A null text is not given: its request answers
// false and leaves the host's buffer untouched.
struct EffectIdentity {
  const char *effectName = nullptr;
  const char *vendor = nullptr;
  const char *product = nullptr;
  int32_t vendorVersion = 0;
  CapabilityList capabilities{};
};

// What the record tells the host about the effect's audio and who it is.
// The defaults are the record's own: one input, two outputs, no identifier of
// the effect's own, no flag.
struct EffectShape {
  int32_t inputs = 1;
  int32_t outputs = 2;
  int32_t uniqueId = kDefaultEffectId; // fourCharCode(...)
  uint32_t flags = 0;                  // kFlag... of EffectRecord.h, or-ed
};

// Who writes the two process operations.
enum class Process : uint8_t {
  Own,     // the effect overrides processAdding and processOverwriting itself
  ByBlock, // the effect writes one processBlock<Adding>; Effect<> supplies both
};

template <std::size_t N> constexpr bool rowsFit(const ParamRow (&rows)[N]) {
  for (const ParamRow &row : rows) {
    if (!fitsText(TextKind::ParamName, row.name) || !fitsText(TextKind::ParamLabel, row.label)) {
      return false;
    }
  }
  return true;
}

namespace detail {

// The process operations: the effect's own (Process::Own), or both from
// Derived's
//   template <bool Adding> void processBlock(float **inputs, float **outputs, int32_t frames);
// which adds its result to the outputs when Adding and replaces them when not.
template <class Derived, Process> class ProcessGlue : public EffectBaseEx {
public:
  using EffectBaseEx::EffectBaseEx;
};

template <class Derived> class ProcessGlue<Derived, Process::ByBlock> : public EffectBaseEx {
public:
  using EffectBaseEx::EffectBaseEx;

  void processAdding(float **inputs, float **outputs, int32_t frames) override {
    static_cast<Derived &>(*this).template processBlock<true>(inputs, outputs, frames);
  }
  void processOverwriting(float **inputs, float **outputs, int32_t frames) override {
    static_cast<Derived &>(*this).template processBlock<false>(inputs, outputs, frames);
  }
};

// The parameters' storage: the effect's own (Count 0), or Count values kept
// here, each starting at its row's initial value. The host's value is stored
// unchanged; an unknown index is ignored and reads 0. After each store,
// Derived's onParamChanged(index, value) runs (by default nothing).
template <class Derived, Process P, std::size_t Count>
class ParamGlue : public ProcessGlue<Derived, P> {
public:
  ParamGlue(HostCallback host, int32_t programCount, int32_t paramCount)
      : ProcessGlue<Derived, P>(host, programCount, paramCount) {
    for (std::size_t i = 0; i < Count; ++i) {
      values[i] = Derived::kParams[i].initial;
    }
  }

  void setParamValue(int32_t index, float value) override {
    if (stored(index)) {
      values[index] = value;
      static_cast<Derived &>(*this).onParamChanged(index, value);
    }
  }
  float getParamValue(int32_t index) override {
    return stored(index) ? static_cast<float>(values[index]) : 0.0f;
  }

  void onParamChanged(int32_t, float) {}

protected:
  // A stored value as the host set it; index is one of the rows.
  float param(int32_t index) const { return values[index]; }

private:
  static constexpr bool stored(int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < Count;
  }

  // Written by the request thread, read by processing once per block.
  SharedValue<float> values[Count];
};

template <class Derived, Process P>
class ParamGlue<Derived, P, 0> : public ProcessGlue<Derived, P> {
public:
  using ProcessGlue<Derived, P>::ProcessGlue;
};

} // namespace detail

// The base of an effect described by its data. Derived declares
//   static constexpr ParamRow kParams[] = {...};  // one row per parameter
// and may declare, to replace the defaults below:
//   static constexpr EffectShape kShape{...};     // inputs, outputs, identifier, flags
//   static constexpr EffectIdentity kIdentity{...};
//   static constexpr const char *kProgramName = "...";  // the one name of every program
//   float shownValue(int32_t index);          // the value a row's display formats
//   int32_t shownInteger(int32_t index);      // the same for Integer rows
//   void copyOwnDisplay(int32_t index, char *text); // rows shown as Own, at
//                                                   // most kParamDisplayBytes
// With Process::ByBlock, Derived writes processBlock<Adding> (see ProcessGlue)
// in place of the two process operations. With StoredParams (the row count),
// Effect<> keeps the parameters (see ParamGlue): Derived reads them with
// param(index) and may declare onParamChanged(index, value).
// Adds no virtual operation, and no data member but the stored parameters:
// the record and the virtual table's slots stay those of EffectBaseEx, and an
// effect with its own storage is laid out as EffectBaseEx.
template <class Derived, Process P = Process::Own, std::size_t StoredParams = 0>
class Effect : public detail::ParamGlue<Derived, P, StoredParams> {
public:
  static constexpr EffectShape kShape{};
  static constexpr EffectIdentity kIdentity{};
  static constexpr const char *kProgramName = ""; // at most kProgramNameBytes - 1 characters

  explicit Effect(HostCallback host, int32_t programCount = 1)
      : detail::ParamGlue<Derived, P, StoredParams>(
            host, programCount, static_cast<int32_t>(std::size(Derived::kParams))) {
    static_assert(StoredParams == 0 || StoredParams == std::size(Derived::kParams),
                  "stored parameters are one per row");
    static_assert(rowsFit(Derived::kParams), "a parameter name or label is too long");
    static_assert(fitsText(TextKind::EffectName, Derived::kIdentity.effectName) &&
                      fitsText(TextKind::Vendor, Derived::kIdentity.vendor) &&
                      fitsText(TextKind::Product, Derived::kIdentity.product),
                  "an identity text is too long");
    static_assert(fitsText(TextKind::ProgramName, Derived::kProgramName),
                  "the program name is too long");
    this->record.inputCount = Derived::kShape.inputs;
    this->record.outputCount = Derived::kShape.outputs;
    this->record.effectId = Derived::kShape.uniqueId;
    this->record.flags |= Derived::kShape.flags;
  }

  // A fixed program name; an effect that stores names overrides these.
  void copyProgramName(char *text) override {
    if (text != nullptr) {
      copyText(text, Derived::kProgramName, kProgramNameBytes);
    }
  }

  // Text buffers are the host's; an unknown index or a missing buffer gets
  // nothing written.
  void copyParamName(int32_t index, char *text) override {
    if (const ParamRow *row = rowFor(index, text)) {
      copyText(text, row->name, kParamNameBytes);
    }
  }
  void copyParamLabel(int32_t index, char *text) override {
    if (const ParamRow *row = rowFor(index, text)) {
      copyText(text, row->label, kParamLabelBytes);
    }
  }
  void copyParamDisplay(int32_t index, char *text) override {
    const ParamRow *row = rowFor(index, text);
    if (row == nullptr) {
      return;
    }
    Derived &self = static_cast<Derived &>(*this);
    switch (row->display) {
    case ParamDisplay::Number:
      this->numberToText(self.shownValue(index), text);
      break;
    case ParamDisplay::Decibels:
      this->gainToDbText(self.shownValue(index), text);
      break;
    case ParamDisplay::Hertz:
      this->samplesToHzText(self.shownValue(index), text);
      break;
    case ParamDisplay::Milliseconds:
      this->samplesToMsText(self.shownValue(index), text);
      break;
    case ParamDisplay::Integer:
      this->integerToText(self.shownInteger(index), text);
      break;
    case ParamDisplay::Own:
      self.copyOwnDisplay(index, text);
      break;
    }
  }

  bool effectNameText(char *text) override {
    return identityText(Derived::kIdentity.effectName, text, kEffectNameBytes);
  }
  bool vendorText(char *text) override {
    return identityText(Derived::kIdentity.vendor, text, kIdentityTextBytes);
  }
  bool productText(char *text) override {
    return identityText(Derived::kIdentity.product, text, kIdentityTextBytes);
  }
  int32_t vendorVersion() override { return Derived::kIdentity.vendorVersion; }
  int32_t answerCapability(char *keyword) override {
    if (keyword == nullptr) {
      return 0;
    }
    const CapabilityList &list = Derived::kIdentity.capabilities;
    for (std::size_t i = 0; i < list.count; ++i) {
      if (std::strcmp(keyword, list.words[i]) == 0) {
        return 1;
      }
    }
    return 0;
  }

  // Defaults of the display hooks; an effect declares its own to replace them.
  float shownValue(int32_t index) { return this->getParamValue(index); }
  int32_t shownInteger(int32_t index) {
    const float value = static_cast<Derived &>(*this).shownValue(index);
    // Limited before the conversion: a value outside int32 has none.
    if (!(value > -2147483648.0f && value < 2147483648.0f)) {
      return 0;
    }
    return static_cast<int32_t>(value);
  }
  void copyOwnDisplay(int32_t, char *text) { text[0] = '\0'; }

protected:
  static constexpr bool isParam(int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < std::size(Derived::kParams);
  }

private:
  static const ParamRow *rowFor(int32_t index, const char *text) {
    return isParam(index) && text != nullptr ? &Derived::kParams[index] : nullptr;
  }
  static bool identityText(const char *given, char *text, std::size_t capacity) {
    if (given == nullptr || text == nullptr) {
      return false;
    }
    copyText(text, given, capacity);
    return true;
  }
};

// Allocates and constructs an effect for createEffect; null when it cannot.
// Nothing thrown on the way (a failed allocation, a throwing constructor)
// leaves: nothing may cross the host interface as an exception.
template <class E> EffectBase *newEffect(HostCallback host) noexcept {
  try {
    return new E(host);
  } catch (...) {
    return nullptr;
  }
}

} // namespace fw
