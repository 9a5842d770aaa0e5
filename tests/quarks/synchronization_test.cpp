/*
 * Tests the critical section and its guard: construction with a clean, an already failed and a
 * newly failing status, then entry from one thread and from several. Each test builds its own
 * status and section, and the guards enter and leave by scope.
 */
#include "quarks/synchronization.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using quarks::tCriticalSection;
using quarks::tCriticalSectionGuard;

TEST(CriticalSection, InitialisesAndIsRecursive) {
  tFixedStatus status;
  tCriticalSection section(status);
  EXPECT_EQ(status.code, 0);
  ASSERT_TRUE(section.initialised());
  tCriticalSectionGuard outer(section);
  // The same thread may enter again (in a lambda of its own: the
  // thread-safety analysis knows no recursive locks).
  [&] { tCriticalSectionGuard inner(section); }();
}

TEST(CriticalSection, DoesNothingAfterEarlierError) {
  tFixedStatus status;
  recordError(status, -50352, "qzkelra", "earlier.cpp", 1);
  tCriticalSection section(status);
  EXPECT_FALSE(section.initialised());
  EXPECT_EQ(status.code, -50352);
  EXPECT_EQ(std::string(status.file), "earlier.cpp");
  tCriticalSectionGuard guard(section);  // harmless on an uninitialised section
}

TEST(CriticalSection, FailedInitialisationRecordsPlatformError) {
  // The injected failure is used up by the next initialisation, so the section under test must be
  // the first one built after this call.
  quarks::TEST_failLockInitialisations(1);
  tFixedStatus status;
  tCriticalSection section(status);
  EXPECT_FALSE(section.initialised());
  EXPECT_EQ(status.code, -52000);
  EXPECT_EQ(std::string(status.component), "qzkelra");
  EXPECT_EQ(std::string(status.file), "src/quarks/synchronization.cpp");
  // Pins the source line that records the error, so moving that line in synchronization.cpp means
  // changing this number.
  EXPECT_EQ(status.line, 862u);

  tFixedStatus next;
  tCriticalSection healthy(next);  // the injected failure was used up
  EXPECT_TRUE(healthy.initialised());
}

TEST(CriticalSection, GuardReleasesOnException) {
  tFixedStatus status;
  tCriticalSection section(status);
  try {
    tCriticalSectionGuard guard(section);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  bool entered = false;
  // Another thread has to try, because the section is recursive and this thread could enter again
  // even if the guard had not left. A section still held would show as a hang in join(), not as a
  // failed check.
  std::thread other([&] {
    tCriticalSectionGuard guard(section);
    entered = true;
  });
  other.join();
  EXPECT_TRUE(entered);
}

TEST(CriticalSection, ExcludesOtherThreads) {
  tFixedStatus status;
  tCriticalSection section(status);
  // Deliberately neither atomic nor otherwise protected: only the guard keeps increments from
  // being lost, and 4 threads of 20000 rounds must give exactly 80000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        tCriticalSectionGuard guard(section);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
