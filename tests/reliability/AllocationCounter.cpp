#include "AllocationCounter.h"

#include "allocation/AllocationCounting.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocation = plughost::allocation;

// operator new and delete of this program go through malloc and free above (or
// the sanitizer's), so they are counted there.
void *operator new(std::size_t size) {
  // A zero-byte request still asks malloc for one byte, so every successful new returns a distinct
  // non-null pointer even where malloc(0) may return null; failure throws std::bad_alloc as the
  // throwing forms require.
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}
void *operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms return null on failure instead of throwing.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void *ptr) noexcept { std::free(ptr); }
void operator delete[](void *ptr) noexcept { std::free(ptr); }
void operator delete(void *ptr, std::size_t) noexcept { std::free(ptr); }
void operator delete[](void *ptr, std::size_t) noexcept { std::free(ptr); }
void operator delete(void *ptr, const std::nothrow_t &) noexcept { std::free(ptr); }
void operator delete[](void *ptr, const std::nothrow_t &) noexcept { std::free(ptr); }

namespace reliability {

// Maps the engine's reported method to text for test messages; Method::None and any value outside
// the switch fall through to the same message.
const char *countingMethod() {
  switch (allocation::method()) {
  case allocation::Method::SanitizerHooks:
    return "sanitizer allocation hooks";
  case allocation::Method::SanitizerHooksRefused:
    return "sanitizer hooks NOT installed";
  case allocation::Method::InterposedMalloc:
    return "interposed malloc";
  case allocation::Method::None:
    break;
  }
  return "none: this build counts no allocation";
}

// The totals are read before counting is switched on, so the snapshot itself does not depend on
// what happened while counting was off.
CountingScope::CountingScope() {
  const allocation::Counts now = allocation::thisThreadTotals();
  start_ = AllocationCounts{now.allocations, now.frees};
  allocation::countOnThisThread(true);
}

CountingScope::~CountingScope() { allocation::countOnThisThread(false); }

// Counts are differences against the constructor's snapshot: with 10 allocations in the thread
// totals at construction and 13 now, the result is 3 allocations.
AllocationCounts CountingScope::counts() const {
  const allocation::Counts now = allocation::thisThreadTotals();
  return AllocationCounts{now.allocations - start_.allocations, now.frees - start_.frees};
}

} // namespace reliability
