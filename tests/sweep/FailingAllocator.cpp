/*
 * Replaces the program's global operator new and delete and numbers those allocations in one
 * sequence with the platform allocator's, so that a chosen one can fail. arm() resets the shared
 * atomics and aims the platform's own switch; while numbering is on, an operator new call takes
 * its number, then fails or re-aims that switch. pause() banks the platform count and resume()
 * opens a new stretch; reached() must be asked before disarm(), which clears the target.
 */
#include "FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "qzhuxu/qzhuxu.h"
#include "qzhuxu/qzhuxuTestHooks.h"

namespace {

std::atomic<bool> gActive{false};
std::atomic<uint64_t> gTarget{0};
std::atomic<uint64_t> gNewCalls{0};        // operator new calls while numbering
std::atomic<uint64_t> gNewTotal{0};        // operator new calls ever
std::atomic<uint64_t> gPlatformBefore{0};  // platform allocations of earlier stretches
std::atomic<uint64_t> gPlatformBase{0};    // qzhuxu_allocationCount() at the last resume
std::atomic<bool> gHitByNew{false};

// With 5 platform allocations banked, 2 since the last resume and 4 operator new calls, the result
// is 11.
uint64_t numbered() {
  uint64_t platform = gPlatformBefore.load();
  if (gActive.load()) platform += qzhuxu_allocationCount() - gPlatformBase.load();
  return platform + gNewCalls.load();
}

// The platform allocator counts its own calls: between two operator new calls
// only platform allocations happen, so setting its switch to the distance
// left keeps one numbering over both.
void aimPlatformSwitch() {
  const uint64_t target = gTarget.load();
  const uint64_t done = numbered();
  // Nothing is left to aim at in these cases; past the target, the unsigned difference below would
  // wrap.
  if (target == 0 || gHitByNew.load() || done >= target) {
    qzhuxu_failAllocation(0);
  } else {
    // Target 10 with 7 done gives 3. If an operator new call comes first it becomes number 8, and
    // the switch is set again, to 2.
    qzhuxu_failAllocation(static_cast<int64_t>(target - done));
  }
}

// True when this operator new call is the one to fail.
bool numberNew() {
  gNewTotal.fetch_add(1, std::memory_order_relaxed);
  if (!gActive.load(std::memory_order_relaxed)) return false;
  const uint64_t mine = gNewCalls.fetch_add(1) + 1;
  const uint64_t target = gTarget.load();
  const uint64_t index =
      gPlatformBefore.load() + (qzhuxu_allocationCount() - gPlatformBase.load()) + mine;
  if (target != 0 && index == target && !gHitByNew.exchange(true)) {
    // The switch was still aimed at this number, so left on it would fail the next platform
    // allocation too.
    qzhuxu_failAllocation(0);
    return true;
  }
  aimPlatformSwitch();
  return false;
}

void* allocate(std::size_t size, bool nothrow) {
  if (numberNew()) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhausted memory.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr && !nothrow) throw std::bad_alloc();
  return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment, bool nothrow) {
  if (numberNew()) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  const std::size_t a = static_cast<std::size_t>(alignment);
  void* p = nullptr;
  // posix_memalign rejects alignments below the size of a pointer, so smaller ones are raised to
  // it.
  if (posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, size == 0 ? 1 : size) != 0) {
    p = nullptr;
  }
  if (p == nullptr && !nothrow) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace sweep {

void arm(uint64_t target) {
  // Numbering stays off until the counters and the base are set; aiming comes last because it
  // reads them.
  gActive.store(false);
  gTarget.store(target);
  gNewCalls.store(0);
  gPlatformBefore.store(0);
  gHitByNew.store(false);
  gPlatformBase.store(qzhuxu_allocationCount());
  gActive.store(true);
  aimPlatformSwitch();
}

void pause() {
  qzhuxu_failAllocation(0);
  // With a base of 100 and a count of 107, 7 is banked.
  gPlatformBefore.fetch_add(qzhuxu_allocationCount() - gPlatformBase.load());
  gActive.store(false);
}

void resume() {
  // A fresh base leaves out what was allocated during the pause.
  gPlatformBase.store(qzhuxu_allocationCount());
  gActive.store(true);
  aimPlatformSwitch();
}

uint64_t disarm() {
  // Pausing twice would bank the same stretch again.
  if (gActive.load()) pause();
  gTarget.store(0);
  return gPlatformBefore.load() + gNewCalls.load();
}

bool reached() {
  const uint64_t target = gTarget.load();
  // A platform failure sets no flag here, so only the count shows it.
  return target != 0 && (gHitByNew.load() || numbered() >= target);
}

uint64_t operatorNewCount() { return gNewCalls.load(); }
uint64_t operatorNewTotal() { return gNewTotal.load(); }

}  // namespace sweep

// The replaced global allocation functions.
void* operator new(std::size_t size) { return allocate(size, false); }
void* operator new[](std::size_t size) { return allocate(size, false); }
// An exception leaving a noexcept function would end the program, hence null on failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, true);
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a, false); }
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocateAligned(size, a, false);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAligned(size, a, true);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAligned(size, a, true);
}
// free() releases memory from both malloc and posix_memalign, so every form ignores size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
