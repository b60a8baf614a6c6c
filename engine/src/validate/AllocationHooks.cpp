// The tool's allocation counter: it replaces malloc and its relatives in the
// executable, which exports them, so that every library's calls reach it
// first (a plug-in's static C++ runtime included) and are then forwarded to
// the C library. Sanitizer builds, whose runtime owns malloc, use its hooks.
// A plug-in with an allocator of its own (its own heap over mmap) is not seen.
#include "validate/AllocationCount.h"

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VALIDATE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VALIDATE_ASAN)
#define VALIDATE_ASAN 1
#endif

#if defined(__SANITIZE_THREAD__)
#define VALIDATE_NO_COUNTER 1 // its runtime owns malloc and offers no hooks we use
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VALIDATE_NO_COUNTER 1
#endif
#endif

#if (defined(VALIDATE_ASAN) || defined(__linux__)) && !defined(VALIDATE_NO_COUNTER)
namespace {

thread_local bool tCounting = false;
thread_local int64_t tAllocations = 0;
thread_local int64_t tFrees = 0;

inline void noteAllocation() {
  if (tCounting) {
    ++tAllocations;
  }
}

inline void noteFree(const volatile void *ptr) {
  if (tCounting && ptr != nullptr) {
    ++tFrees;
  }
}

void start() {
  tAllocations = 0;
  tFrees = 0;
  tCounting = true;
}

plughost::validate::AllocationCounts stop() {
  tCounting = false;
  return {tAllocations, tFrees};
}

} // namespace

#if defined(VALIDATE_ASAN)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void *));
namespace {
void mallocHook(const volatile void *, std::size_t) { noteAllocation(); }
void freeHook(const volatile void *ptr) { noteFree(ptr); }
const bool kInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) != 0;
const plughost::validate::AllocationCounter kCounter{"sanitizer allocation hooks", start, stop};
} // namespace
#elif defined(__linux__)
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
const bool kInstalled = true;
const plughost::validate::AllocationCounter kCounter{"the tool's own malloc, which the plug-in's "
                                                     "calls reach",
                                                     start, stop};
} // namespace
#endif

namespace {
struct Install {
  Install() {
    if (kInstalled) {
      plughost::validate::counter = &kCounter;
    }
  }
} gInstall;
} // namespace
#endif
