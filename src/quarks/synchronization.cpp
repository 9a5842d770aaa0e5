/*
 * Wraps the native lock so that a failed initialisation is recorded in the status and leaves an
 * object whose other operations do nothing. The test counter is consulted before the system, which
 * lets a test provoke that path.
 */
#include "quarks/synchronization.h"

#include <atomic>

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
  // An injected failure skips the native init, so there is nothing to destroy later.
  if (!takeInjectedFailure() && nativeLockInit(native_)) {
    initialised_ = true;
    return;
  }
  recordError(status, -52000, "qzkelra", __FILE__, 862);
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
