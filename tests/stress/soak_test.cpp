// A long run of whole session and route lifecycles through the exports:
// memory in use at the end is what it was after the first lifecycle, so
// nothing accumulates per lifecycle (a leak of a byte each would show).
// QZKELRA_SOAK_CYCLES sets the number of lifecycles (100000 unless set; the
// sanitizer and Windows builds default to fewer).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AbiHost.h"
#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu_sim.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZKELRA_SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QZKELRA_SOAK_ASAN 1
#endif
#if defined(QZKELRA_SOAK_ASAN)
// From the sanitizer runtime (not every compiler ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

namespace {

using abihost::tHostStatus;

const abihost::tExports& x() {
  std::string error;
  abihost::tLibrary& l = abihost::loadedLibrary(&error);
  EXPECT_EQ(error, "");
  return l.x;
}

// Bytes of the heap in use, or -1 where the platform does not say.
long long bytesInUse() {
#if defined(QZKELRA_SOAK_ASAN)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
  return static_cast<long long>(mallinfo2().uordblks);
#elif defined(_WIN32)
  // The run-time library's heap, block by block.
  _HEAPINFO entry{};
  long long used = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += static_cast<long long>(entry._size);
  }
  return status == _HEAPEND ? used : -1;
#else
  return -1;
#endif
}

#if !defined(QZKELRA_SOAK_DEFAULT_CYCLES)
#define QZKELRA_SOAK_DEFAULT_CYCLES 100000
#endif

long cycles() {
  const char* value = std::getenv("QZKELRA_SOAK_CYCLES");
  return value != nullptr ? std::atol(value) : QZKELRA_SOAK_DEFAULT_CYCLES;
}

const char* const kSeeds =
    R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":10,"constraints":{}},)"
    R"({"terminal":"PXIChassis1TriggerBus2/PXI_Trig5","cost":40,"constraints":{"qzkelUseIDevice":3}}])";
const char* const kDestination = R"(["PXIChassis1TriggerBus3/PXI_Trig5"])";

void onDemotion(void*, uint32_t, qzStatus*) {}

// One lifecycle: a session (every fourth with a demotion function), a route
// calculated, reserved, programmed and destroyed, a failing calculation,
// the session destroyed. False on any unexpected answer.
bool lifecycle(long i) {
  tHostStatus status;
  qzkelraSession* s =
      i % 4 == 0
          ? x().createSessionWithDemotionFunc("PXIChassis1", abihost::tTextAllocator::reallocate,
                                              onDemotion, nullptr, status.get())
          : x().createSession("PXIChassis1", abihost::tTextAllocator::reallocate, status.get());
  if (s == nullptr) return false;
  char* text = nullptr;
  x().calculateRoute(s, kSeeds, kDestination, "{}", &text, status.get());
  bool ok = status->code == 0 && text != nullptr;
  const char* at = ok ? std::strstr(text, "\"ticket\":") : nullptr;
  if (at != nullptr) {
    const uint32_t ticket = static_cast<uint32_t>(std::strtoul(at + 9, nullptr, 10));
    x().reserveRoute(s, ticket, nullptr, status.get());
    x().programRoute(s, ticket, status.get());
    ok = ok && status->code == 0;
    x().destroyRoute(s, ticket);
  }
  tHostStatus failing;
  x().calculateRoute(s, kSeeds, R"(["nowhere"])", "{}", &text, failing.get());
  ok = ok && failing->code == -50101;
  std::free(text);
  x().destroySession(s);
  return ok;
}

TEST(Soak, MemoryInUseReturnsToItsStart) {
  ASSERT_NE(x().createSession, nullptr);
  qzkelu_sim_reset();
  // The first lifecycle makes what lives as long as the process.
  ASSERT_TRUE(lifecycle(0));
  ASSERT_TRUE(lifecycle(1));
  const long long start = bytesInUse();
  const long n = cycles();
  long long middle = -1;
  long failed = 0;
  for (long i = 0; i < n; ++i) {
    if (!lifecycle(i)) ++failed;
    if (i == n / 10) middle = bytesInUse();
  }
  const long long end = bytesInUse();
  EXPECT_EQ(failed, 0);
  const std::string after = snapshottest::snapshot();
  EXPECT_THAT(after, ::testing::HasSubstr("\"routes\":[]"));
  EXPECT_FALSE(snapshottest::somethingAttached(after));
  if (start < 0) GTEST_SKIP() << "no heap figures on this platform";
  // A few KiB of slack for the allocator's own bookkeeping; a byte lost per
  // lifecycle over the run is far more.
  EXPECT_LE(end - start, 16 * 1024) << "from " << start << " to " << end << " bytes in use";
  EXPECT_LE(end - middle, 16 * 1024) << "from " << middle << " to " << end << " bytes in use";
  std::printf(
      "[ soak     ] %ld session and route lifecycles: %lld bytes in use at the start, "
      "%lld after a tenth, %lld at the end\n",
      n, start, middle, end);
}

}  // namespace
