#include "quarks/synchronization.h"

#include <atomic>

#include "qzkelra/qzkelra.h"
#include "status/FixedLines.h"

namespace quarks {

namespace {
std::atomic<uint32_t> gFailInitialisations{0};

bool takeInjectedFailure() {
  uint32_t n = gFailInitialisations.load();
  while (n > 0) {
    // A failed exchange reloads `n`, so concurrent takers each use up one failure and the counter
    // never drops below zero.
    if (gFailInitialisations.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}
}  // namespace

void TEST_failLockInitialisations(uint32_t count) { gFailInitialisations.store(count); }

tCriticalSection::tCriticalSection(tFixedStatus& status) {
  if (status.code < 0) return;
  if (!takeInjectedFailure() && nativeLockInit(native_)) {
    initialised_ = true;
    return;
  }
  recordError(status, QZKELRA_ERROR_PLATFORM_MEMORY_FULL, "qzkelra", __FILE__,
              nFixedLine::kLockInitialisation);
}

tCriticalSection::~tCriticalSection() {
  if (initialised_) nativeLockDestroy(native_);
}

void tCriticalSection::acquire() {
  if (initialised_) nativeLockAcquire(native_);
}

void tCriticalSection::release() {
  if (initialised_) nativeLockRelease(native_);
}

}  // namespace quarks
