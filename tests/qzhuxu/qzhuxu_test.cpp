/*
 * Checks the allocator's failure switch and call counter, the text form and ordering of packed
 * versions, and the capture of formatted output. The switch and the counter are shared by the
 * whole process, so the tests reset the one and compare differences of the other. Both are also
 * driven from eight threads at once, where a lost or doubled count would show.
 */
#include "qzhuxu/qzhuxu.h"
#include "qzhuxu/qzhuxuTestHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Allocator, FailureSwitch) {
  struct Case {
    // 0 never fails, a positive n fails the n-th call from now and no other, and -1 fails every
    // call.
    int64_t nth;
    std::vector<bool> succeeds;  // the next calls in order
  } cases[] = {
      {0, {true, true, true}},
      {1, {false, true, true}},
      {3, {true, true, false, true}},
      {-1, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    qzhuxu_failAllocation(c.nth);
    for (size_t i = 0; i < c.succeeds.size(); ++i) {
      void* p = _memNewUsingCRT(16);
      EXPECT_EQ(p != nullptr, c.succeeds[i]) << "call " << i + 1;
      _memDelete(p);
    }
    // The switch is global; left at -1 it would fail allocations in later tests.
    qzhuxu_failAllocation(0);
  }
}

TEST(Allocator, CountsCalls) {
  uint64_t before = qzhuxu_allocationCount();
  // A request for zero bytes counts as a call too, while deleting does not count.
  _memDelete(_memNewUsingCRT(0));
  _memDelete(_memNewUsingCRT(1));
  EXPECT_EQ(qzhuxu_allocationCount() - before, 2u);
  _memDelete(nullptr);
}

// Counts of threads that allocate at once, and of threads that have ended,
// all add up.
TEST(Allocator, CountsCallsOfEveryThread) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 5000;
  const uint64_t before = qzhuxu_allocationCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kCalls; ++i) _memDelete(_memNewUsingCRT(8));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(qzhuxu_allocationCount() - before, static_cast<uint64_t>(kThreads) * kCalls);
}

// The switch counts calls across threads: exactly one call of all fails.
TEST(Allocator, FailureSwitchIsExactAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  std::atomic<int> failures{0};
  // The 8000th of 16000 calls, so the failure falls while the threads are at work; which thread
  // gets it does not matter.
  qzhuxu_failAllocation(kThreads * kCalls / 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < kCalls; ++i) {
        void* p = _memNewUsingCRT(8);
        if (p == nullptr) ++failures;
        _memDelete(p);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  qzhuxu_failAllocation(0);
  EXPECT_EQ(failures.load(), 1);
}

TEST(Version, TextForm) {
  // The top byte is the major number, the next two hex digits are minor and fix, the next selects
  // the letter, and the last three are the build. 0x0100A00C gives 1, 0, 0, A for "b" and 0x00C =
  // 12. An unknown letter digit such as 1 prints "?".
  struct Case {
    uint32_t packed;
    const char* text;
  } cases[] = {
      {0x0E20C000u, "14.2.0f0"}, {0x03204000u, "3.2.0d0"},        {0x01238005u, "1.2.3a5"},
      {0x0100A00Cu, "1.0.0b12"}, {0xFFFF1FFFu, "255.15.15?4095"}, {0x0E20C001u, "14.2.0f1"},
  };
  for (const Case& c : cases) {
    // The longest form, "255.15.15?4095", takes 14 characters and a terminator.
    char buffer[16];
    EXPECT_STREQ(tSSVersion(c.packed).toString(buffer, sizeof buffer), c.text);
  }
  EXPECT_TRUE(tSSVersion(0x03204000u) < tSSVersion(0x0E20C000u));
  // As a signed number 0xF0000000 would be negative and sort first.
  EXPECT_TRUE(tSSVersion(0xF0000000u) > tSSVersion(0x0E20C000u));  // unsigned order
}

class Output : public ::testing::Test {
 protected:
  static void capture(const char* text, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  }
  void SetUp() override { qzhuxu_TEST_setOutputCapture(capture, &texts); }
  void TearDown() override { qzhuxu_TEST_setOutputCapture(nullptr, nullptr); }
  std::vector<std::string> texts;
};

TEST_F(Output, SsprintfFormatsOneText) {
  ssprintf("status = %d, %s\n", -50252, "x");
  EXPECT_EQ(texts, std::vector<std::string>{"status = -50252, x\n"});
}

TEST_F(Output, LogEventPassesTheLine) {
  _huxLogEvent("DllMain(DLL_PROCESS_ATTACH) of lib failed with status -50352\n");
  EXPECT_EQ(texts, std::vector<std::string>{
                       "DllMain(DLL_PROCESS_ATTACH) of lib failed with status -50352\n"});
}

}  // namespace
