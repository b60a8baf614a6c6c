// Counting the heap allocations made on one thread during a stretch of code,
// whoever makes them. The counting itself lives in the executable, which
// links plughost_allocation_counting and AllocationHooks.cpp; these install
// it at start-up. A build without them, or one that cannot count, leaves
// `counter` null.
#pragma once

#include <cstdint>

namespace plughost::validate {

struct AllocationCounts {
  int64_t allocations = 0;
  int64_t frees = 0;
};

struct AllocationCounter {
  const char *method;         // how allocations are seen, for the report
  void (*start)();            // counting on for the calling thread
  AllocationCounts (*stop)(); // off; what happened since start
};

extern const AllocationCounter *counter;

} // namespace plughost::validate
