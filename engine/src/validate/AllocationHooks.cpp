// The validator's use of the allocation counter (plughost_allocation_counting),
// which the tool links: installed at start-up where this build counts.
#include "allocation/AllocationCounting.h"
#include "validate/AllocationCount.h"

namespace {

namespace allocation = plughost::allocation;

thread_local allocation::Counts tAtStart; // the thread's totals when start() was called

void start() {
  allocation::countOnThisThread(false);
  tAtStart = allocation::thisThreadTotals();
  allocation::countOnThisThread(true);
}

plughost::validate::AllocationCounts stop() {
  allocation::countOnThisThread(false);
  const allocation::Counts now = allocation::thisThreadTotals();
  return {now.allocations - tAtStart.allocations, now.frees - tAtStart.frees};
}

const plughost::validate::AllocationCounter kSanitizerHooks{"sanitizer allocation hooks", start,
                                                            stop};
const plughost::validate::AllocationCounter kInterposed{
    "the tool's own malloc, which the plug-in's calls reach", start, stop};

struct Install {
  Install() {
    switch (allocation::method()) {
    case allocation::Method::SanitizerHooks:
      plughost::validate::counter = &kSanitizerHooks;
      break;
    case allocation::Method::InterposedMalloc:
      plughost::validate::counter = &kInterposed;
      break;
    case allocation::Method::None:
    case allocation::Method::SanitizerHooksRefused:
      break;
    }
  }
} gInstall;

} // namespace
