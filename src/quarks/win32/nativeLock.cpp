#include <windows.h>

#include "quarks/native.h"

namespace quarks {

static_assert(sizeof(CRITICAL_SECTION) <= kNativeLockSize, "lock storage too small");
static_assert(alignof(CRITICAL_SECTION) <= alignof(tNativeLockStorage), "lock storage misaligned");

namespace {
CRITICAL_SECTION* sectionOf(tNativeLockStorage& storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage.bytes);
}
}  // namespace

// The spin-count form reports a failed initialisation by its result, where
// InitializeCriticalSection could only raise; spin count 0 is the same section.
bool nativeLockInit(tNativeLockStorage& storage) {
  return InitializeCriticalSectionAndSpinCount(sectionOf(storage), 0) != FALSE;
}

void nativeLockDestroy(tNativeLockStorage& storage) { DeleteCriticalSection(sectionOf(storage)); }
void nativeLockAcquire(tNativeLockStorage& storage) { EnterCriticalSection(sectionOf(storage)); }
void nativeLockRelease(tNativeLockStorage& storage) { LeaveCriticalSection(sectionOf(storage)); }

}  // namespace quarks
