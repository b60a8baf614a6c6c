// Test effects and values shared by the framework's tests.
#pragma once

#include "framework/EffectBaseEx.h"

#include <cstdint>

namespace testing_fw {

// A pointer value that needs every bit of a pointer: above 32 bits on 64-bit
// targets, with the sign bit set on 32-bit ones. Never followed.
inline void *const kWidePointer = reinterpret_cast<void *>(
    static_cast<uintptr_t>(sizeof(void *) == 8 ? UINT64_C(0x123456789ABCDEF0) : 0x89ABCDEFu));
inline const fw::IntPtr kWideValue = reinterpret_cast<fw::IntPtr>(kWidePointer);

// Overrides nothing of its base (EffectBase or EffectBaseEx) but the one
// operation every effect must supply; shows the record to the test.
template <class Base> class PlainEffectOf : public Base {
public:
  explicit PlainEffectOf(fw::HostCallback host = nullptr, int32_t programCount = 16,
                         int32_t paramCount = 2)
      : Base(host, programCount, paramCount) {}
  void processAdding(float **, float **, int32_t) override {}
  uint32_t flags() const { return this->record.flags; }
  void setFlags(uint32_t f) { this->record.flags = f; }
  const fw::EffectRecord &rec() const { return this->record; }
};

using PlainEffect = PlainEffectOf<fw::EffectBaseEx>;
using PlainBaseEffect = PlainEffectOf<fw::EffectBase>;

} // namespace testing_fw
