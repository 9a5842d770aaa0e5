// Many clients at once: the system stays consistent (and race-free under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SimTestUtil.h"

namespace {

using ConcurrencyTest = SimTest;

TEST_F(ConcurrencyTest, ClientsObserversAndControlAtOnce) {
  constexpr int kRouteThreads = 8;  // one line of B1 each
  constexpr int kRounds = 200;
  constexpr int kPosts = 300;  // below the queue capacity

  tPlainStatus status = 0;
  iKELObserver* observer = iKELObserver::create(status);
  ASSERT_NE(observer, nullptr);
  std::atomic<int> received{0};
  std::thread listener([&] {
    for (;;) {
      uint32_t kind = 0;
      tKelText bus;
      tPlainStatus s = 0;
      ASSERT_TRUE(observer->waitForEvent(kind, bus, s));
      if (kind == kKelEventCancelled) return;
      EXPECT_STREQ(bus.c_str(), "DRUX1");
      ++received;
    }
  });

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kRouteThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        tPlainStatus s = 0;
        iKelManager2* routes = iKelManager2::getInstance(s);
        tInterconnectRouteRequest request;
        request.sourceBus.assign("B1");
        request.destinationBus.assign("B1");
        request.sourceLine = request.destinationLine = static_cast<uint32_t>(t);
        tKelRouteHandle handle = 0;
        routes->createRoute(request, handle, s);
        routes->reserve(handle, s);
        routes->program(handle, s);
        routes->unprogram(handle, s);
        routes->unreserve(handle, s);
        routes->deleteRoute(handle, s);
        if (s != 0 || handle == 0) ++failures;

        iKelManager* kel = iKelManager::getInstance(s);
        iInterconnectBus* bus = kel->attachToInterconnectBus("PXIChassis1TriggerBus2", s);
        tKelText name;
        bus->getName(name, s);
        tLineSet pool;
        bus->getLinePool(pool, s);
        kel->detachFromInterconnectBus(bus, s);
        if (s != 0 || !pool.has(7)) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kPosts; ++i) qzkelu_sim_postEvent(2, "DRUX1");
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      EXPECT_FALSE(simSnapshot().empty());
      tPlainStatus s = 0;
      iKELObserver* other = iKELObserver::create(s);
      iKELObserver::destroy(other);
    }
  });
  for (std::thread& t : threads) t.join();

  // Everything posted arrives before the cancel.
  while (received.load() < kPosts) std::this_thread::yield();
  observer->cancelWait();
  listener.join();
  iKELObserver::destroy(observer);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(received.load(), kPosts);
  EXPECT_EQ(simAttached("PXIChassis1TriggerBus2"), 0);
  EXPECT_EQ(simRoute(1, "state"), "");
  EXPECT_EQ(simCalls("createRoute"), uint64_t{kRouteThreads} * kRounds);
  EXPECT_EQ(simMember("", "observers"), "0");
}

}  // namespace
