/*
 * Counts the heap allocations and frees made by the calling thread while counting is switched on
 * for it, by whatever means the build allows: the address sanitizer's malloc and free hooks,
 * replacement malloc-family functions on Linux that forward to glibc, or nothing under the thread
 * sanitizer and on other systems. countOnThisThread switches counting, thisThreadTotals reads the
 * running totals, and method says which means is in use.
 */
#include "allocation/AllocationCounting.h"

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ALLOCATION_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ALLOCATION_ASAN)
#define ALLOCATION_ASAN 1
#endif

#if defined(__SANITIZE_THREAD__)
#define ALLOCATION_NO_COUNTER 1 // its runtime owns malloc and offers no hooks we use
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ALLOCATION_NO_COUNTER 1
#endif
#endif

namespace {

// Per thread: another thread's allocations never count.
thread_local bool tCounting = false;
// The totals only grow; no code here resets them, so a caller compares two readings taken around
// the code it measures.
thread_local int64_t tAllocations = 0;
thread_local int64_t tFrees = 0;

[[maybe_unused]] inline void noteAllocation() {
  if (tCounting) {
    ++tAllocations;
  }
}

// A free of null releases nothing and is not counted, so frees stay comparable with allocations.
[[maybe_unused]] inline void noteFree(const volatile void *ptr) {
  if (tCounting && ptr != nullptr) {
    ++tFrees;
  }
}

} // namespace

#if defined(ALLOCATION_NO_COUNTER)
namespace {
constexpr plughost::allocation::Method kMethod = plughost::allocation::Method::None;
} // namespace
#elif defined(ALLOCATION_ASAN)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void *));
namespace {
void mallocHook(const volatile void *, std::size_t) { noteAllocation(); }
void freeHook(const volatile void *ptr) { noteFree(ptr); }
// Installed once, at start-up, whichever static initializer asks first.
plughost::allocation::Method installHooks() {
  // A function-local static, so the hooks are installed once even when method() runs before
  // kInstalledAtStart is initialized; a non-zero answer means the runtime took them.
  static const plughost::allocation::Method installed =
      __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) != 0
          ? plughost::allocation::Method::SanitizerHooks
          : plughost::allocation::Method::SanitizerHooksRefused;
  return installed;
}
// Installing during static initialization lets counting work from the first allocation a counted
// thread makes.
[[maybe_unused]] const plughost::allocation::Method kInstalledAtStart = installHooks();
} // namespace
#elif defined(__linux__)
// glibc's own entry points, which ours forward to.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *ptr, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *ptr);

void *malloc(std::size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}
// Each realloc call counts as one allocation, whatever it does with ptr.
void *realloc(void *ptr, std::size_t size) {
  noteAllocation();
  return __libc_realloc(ptr, size);
}
void *memalign(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
  noteAllocation();
  // Failure is returned as the error code, not through errno, and *out is left untouched then.
  void *p = __libc_memalign(alignment, size);
  if (p == nullptr) {
    return 12; // ENOMEM
  }
  *out = p;
  return 0;
}
void free(void *ptr) {
  noteFree(ptr);
  __libc_free(ptr);
}
}
namespace {
constexpr plughost::allocation::Method kMethod = plughost::allocation::Method::InterposedMalloc;
} // namespace
#else
namespace {
constexpr plughost::allocation::Method kMethod = plughost::allocation::Method::None;
} // namespace
#endif

namespace plughost::allocation {

Method method() {
#if defined(ALLOCATION_ASAN) && !defined(ALLOCATION_NO_COUNTER)
  return installHooks();
#else
  return kMethod;
#endif
}

// Only switches counting; the totals already kept stay.
void countOnThisThread(bool on) { tCounting = on; }

Counts thisThreadTotals() { return Counts{tAllocations, tFrees}; }

} // namespace plughost::allocation
