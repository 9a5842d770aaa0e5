#include "qzhuxu/qzhuxu.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "quarks/native.h"
#include "qzhuxu/qzhuxuTestHooks.h"

namespace {

// Read on every allocation, written only by tests: kept together, off the
// counters' cache lines.
struct alignas(64) tSwitches {
  // Countdown of the failure switch: > 0 counts calls down to the failing
  // one, < 0 fails every call, 0 is off.
  std::atomic<int64_t> failCountdown{0};
  // Allocations are counted from the first qzhuxu_allocationCount() on, so
  // that a process that never asks pays nothing for counting.
  std::atomic<bool> counting{false};
};
tSwitches gSwitches;

// Counts go to stripes, each thread to its own (taken round robin at its
// first counted allocation), so that threads allocating at once do not
// bounce one cache line; a read sums them.
constexpr unsigned kCountStripes = 64;
struct alignas(64) tCountStripe {
  std::atomic<uint64_t> count{0};
};
tCountStripe gAllocations[kCountStripes];
std::atomic<unsigned> gNextStripe{0};
thread_local unsigned tStripe = kCountStripes;  // kCountStripes: not taken yet

void countAllocation() {
  if (!gSwitches.counting.load(std::memory_order_relaxed)) return;
  unsigned stripe = tStripe;
  if (stripe == kCountStripes) {
    stripe = gNextStripe.fetch_add(1, std::memory_order_relaxed) % kCountStripes;
    tStripe = stripe;
  }
  gAllocations[stripe].count.fetch_add(1, std::memory_order_relaxed);
}

std::atomic<tQzhuxuOutputCapture> gCapture{nullptr};
std::atomic<void*> gCaptureContext{nullptr};

bool shouldFail() {
  int64_t current = gSwitches.failCountdown.load(std::memory_order_relaxed);
  while (current != 0) {
    if (current < 0) return true;
    int64_t next = current == 1 ? 0 : current - 1;
    if (gSwitches.failCountdown.compare_exchange_weak(current, next, std::memory_order_relaxed)) {
      return current == 1;
    }
  }
  return false;
}

// Reads QZHUXU_FAIL_ALLOC once when the library is loaded.
struct tFailFromEnvironment {
  tFailFromEnvironment() {
    const char* value = std::getenv("QZHUXU_FAIL_ALLOC");
    if (value == nullptr || *value == '\0') return;
    char* end = nullptr;
    long long n = std::strtoll(value, &end, 10);
    if (*end == '\0') gSwitches.failCountdown.store(n, std::memory_order_relaxed);
  }
} gFailFromEnvironment;

void output(const char* text, void (*platform)(const char*)) {
  tQzhuxuOutputCapture capture = gCapture.load();
  if (capture != nullptr) {
    capture(text, gCaptureContext.load());
  } else {
    platform(text);
  }
}

char phaseLetter(uint32_t phase) {
  switch (phase) {
    case 0x4:
      return 'd';
    case 0x8:
      return 'a';
    case 0xA:
      return 'b';
    case 0xC:
      return 'f';
    default:
      return '?';
  }
}

}  // namespace

void* _memNewUsingCRT(size_t size) {
  countAllocation();
  if (shouldFail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void _memDelete(void* p) { std::free(p); }

void qzhuxu_failAllocation(int64_t nth) {
  gSwitches.failCountdown.store(nth, std::memory_order_relaxed);
}

uint64_t qzhuxu_allocationCount() {
  if (!gSwitches.counting.load()) gSwitches.counting.store(true);
  uint64_t total = 0;
  for (const tCountStripe& stripe : gAllocations)
    total += stripe.count.load(std::memory_order_relaxed);
  return total;
}

char* tSSVersion::toString(char* buffer, size_t capacity) const {
  if (capacity == 0) return buffer;
  std::snprintf(buffer, capacity, "%u.%u.%u%c%u", packed_ >> 24, (packed_ >> 20) & 0xFu,
                (packed_ >> 16) & 0xFu, phaseLetter((packed_ >> 12) & 0xFu), packed_ & 0xFFFu);
  return buffer;
}

void qzhuxu_TEST_setOutputCapture(tQzhuxuOutputCapture capture, void* context) {
  gCaptureContext.store(context);
  gCapture.store(capture);
}

void ssprintf(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  output(line, quarks::nativeDebugOutput);
}

void _huxLogEvent(const char* text) { output(text, quarks::nativeEventLog); }
