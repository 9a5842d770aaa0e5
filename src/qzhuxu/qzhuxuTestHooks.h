// Test hooks of the platform library: exported by libqzhuxu for the project's
// own tests, sweeps and benchmarks, and not installed, so that no host takes
// them for interface.
#pragma once

#include <cstdint>

#include "qzhuxu/qzhuxu.h"

// Test switch for the allocator. nth > 0: the nth _memNewUsingCRT call from
// now fails (once). nth < 0: every call from now fails. nth == 0: off.
// QZHUXU_FAIL_ALLOC=N in the environment sets the switch at load.
QZHUXU_EXPORT void qzhuxu_failAllocation(int64_t nth);
// Number of _memNewUsingCRT calls (successful or not), on all threads,
// counted from the first call of this function on; differences between two
// calls are exact.
QZHUXU_EXPORT uint64_t qzhuxu_allocationCount();

// Test hook: while set, ssprintf and _huxLogEvent hand their text to `capture`
// instead of the platform outputs.
typedef void (*tQzhuxuOutputCapture)(const char* text, void* context);
QZHUXU_EXPORT void qzhuxu_TEST_setOutputCapture(tQzhuxuOutputCapture capture, void* context);
