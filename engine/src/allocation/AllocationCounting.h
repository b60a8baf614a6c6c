// Counting the heap allocations and frees made on one thread, whoever makes
// them: the program, our host code, or a plug-in library with its own static
// C++ runtime. Linked into an executable (the object library
// plughost_allocation_counting), it replaces the C allocator's entry points
// there, which the executable exports so that every library's calls reach
// them first and are then forwarded to the C library; sanitizer builds, whose
// runtime owns malloc, use its hooks; ThreadSanitizer builds count nothing.
// A plug-in with an allocator of its own (its own heap over mmap) is not seen.
#pragma once

#include <cstdint>

namespace plughost::allocation {

struct Counts {
  int64_t allocations = 0; // malloc, calloc, realloc and the aligned variants
  int64_t frees = 0;       // free of a non-null pointer
};

enum class Method {
  None,                  // this build counts nothing
  SanitizerHooks,        // the sanitizer's allocation hooks
  SanitizerHooksRefused, // the sanitizer would not install them: nothing is counted
  InterposedMalloc,      // our malloc and relatives, forwarding to the C library's
};
Method method();

// Counting on or off for the calling thread; another thread's allocations
// never count.
void countOnThisThread(bool on);
// What the calling thread allocated and freed while counting was on, since
// it began.
Counts thisThreadTotals();

} // namespace plughost::allocation
