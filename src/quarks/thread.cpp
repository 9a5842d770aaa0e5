#include "quarks/thread.h"

#include <atomic>

#include "qzkelra/qzkelra.h"

namespace nQZORBA000 {

namespace {
// Test hooks: fail the next creations or priority settings.
std::atomic<uint32_t> gFailCreate{0};
std::atomic<uint32_t> gFailPriority{0};

// Uses up one pending failure, if there is one: after a count of 2, two calls return true and the
// third returns false.
bool take(std::atomic<uint32_t>& counter) {
  uint32_t n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}
}  // namespace

void TEST_failThreadCreations(uint32_t count) { gFailCreate.store(count); }
void TEST_failThreadPriorities(uint32_t count) { gFailPriority.store(count); }

void startControlledThread(quarks::tNativeThread& handle, uint32_t& id, unsigned (*entry)(void*),
                           void* argument, bool& started, tFixedStatus& status) {
  unsigned nativeId = 0;
  started = !take(gFailCreate) && quarks::nativeThreadCreate(handle, nativeId, entry, argument);
  if (!started) {
    recordError(status, QZKELRA_ERROR_THREAD_CREATE_FAILED, "qzkelra", __FILE__, __LINE__);
    return;
  }
  id = nativeId;
  int priority = 0;
  bool forcePriority = take(gFailPriority);
  if (forcePriority || !quarks::nativeThreadGetPriority(handle, priority) || priority != 0) {
    if (!handle.valid) {
      recordError(status, QZKELRA_ERROR_THREAD_NOT_STARTED, "qzkelra", __FILE__, __LINE__);
    } else if (forcePriority || !quarks::nativeThreadSetNormalPriority(handle)) {
      recordError(status, QZKELRA_ERROR_THREAD_CREATE_FAILED, "qzkelra", __FILE__, __LINE__);
    }
  }
}

}  // namespace nQZORBA000
