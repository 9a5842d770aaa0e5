// Many clients at once: the system stays consistent (and race-free under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SimTestUtil.h"

namespace {

using snapshottest::attachments;
using snapshottest::calls;
using snapshottest::member;
using snapshottest::routeMember;
using snapshottest::snapshot;
using ConcurrencyTest = SimTest;

// A route on `line` of B1 (one line per thread: threads never conflict).
tInterconnectRouteRequest b1Route(uint32_t line, const char* token = "") {
  tInterconnectRouteRequest request;
  request.sourceBus.assign("B1");
  request.destinationBus.assign("B1");
  request.deviceToken.assign(token);
  // Source and destination are the same line of the same bus, so each request occupies a single
  // line.
  request.sourceLine = request.destinationLine = line;
  return request;
}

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
        const tInterconnectRouteRequest request = b1Route(static_cast<uint32_t>(t));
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
      EXPECT_FALSE(snapshot().empty());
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
  EXPECT_EQ(attachments("PXIChassis1TriggerBus2"), 0);
  EXPECT_EQ(routeMember(1, "state"), "");
  EXPECT_EQ(calls("createRoute"), uint64_t{kRouteThreads} * kRounds);
  EXPECT_EQ(member("", "observers"), "0");
}

}  // namespace

namespace {

// Each of `threads` threads calls `op` `calls` times on routes of its own
// line of B1; returns how many of all those calls reported `faultStatus`.
int faultedCalls(const char* op, int threads, int calls, int32_t faultStatus) {
  std::atomic<int> faulted{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      tPlainStatus s = 0;
      iKelManager2* routes = iKelManager2::getInstance(s);
      const tInterconnectRouteRequest request = b1Route(static_cast<uint32_t>(t));
      for (int i = 0; i < calls; ++i) {
        tKelRouteHandle handle = 0;
        // Create, the measured call and delete each have their own status, so a fault in one is
        // not mistaken for a result of another.
        tPlainStatus created = 0;
        routes->createRoute(request, handle, created);
        tPlainStatus status = 0;
        // Only "reserve" is measured by its own call; for any other name the status of the create
        // is what counts.
        if (std::string(op) == "reserve") {
          routes->reserve(handle, status);
        } else {
          status = created;
        }
        if (status == faultStatus) ++faulted;
        // The delete is made even when the create was faulted, which keeps the number of deletes
        // equal to the number of creates. Its status is ignored, since there may be no route to
        // delete.
        tPlainStatus ignored = 0;
        routes->deleteRoute(handle, ignored);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  return faulted.load();
}

using ThreadedFaultTest = SimTest;

// A fault hits exactly the calls it names, whichever threads make them, and
// every call is counted.
TEST_F(ThreadedFaultTest, FaultsAndCountsStayExact) {
  struct tCase {
    const char* op;
    uint32_t skip;
    uint32_t times;
    int expected;
  };
  const tCase cases[] = {
      {"reserve", 100, 50, 50},
      {"createRoute", 0, 333, 333},
      {"reserve", 1590, 0, 10},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.op);
    qzkelu_sim_reset();
    ASSERT_EQ(qzkelu_sim_injectFault(c.op, -77, c.skip, c.times), 0);
    EXPECT_EQ(faultedCalls(c.op, 8, 200, -77), c.expected);
    EXPECT_EQ(calls("createRoute"), 1600u);
    EXPECT_EQ(calls("deleteRoute"), 1600u);
    EXPECT_EQ(member("", "routes"), "[]");
  }
}

// Routes made on one thread are driven and deleted on others.
TEST_F(ThreadedFaultTest, RoutesCrossThreads) {
  constexpr int kRoutes = 64;
  std::vector<tKelRouteHandle> handles(kRoutes);
  std::thread maker([&] {
    for (int i = 0; i < kRoutes; ++i) {
      tPlainStatus s = 0;
      iKelManager2::getInstance(s)->createRoute(b1Route(static_cast<uint32_t>(i % 8), "dev"),
                                                handles[i], s);
    }
  });
  maker.join();
  std::vector<std::thread> drivers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    drivers.emplace_back([&, t] {
      tPlainStatus s = 0;
      iKelManager2* routes = iKelManager2::getInstance(s);
      for (int i = t; i < kRoutes; i += 4) {
        routes->reserve(handles[i], s);
        routes->program(handles[i], s);
        if (routeMember(handles[i], "state") != "\"programmed\"") ++failures;
        routes->deleteRoute(handles[i], s);
      }
      if (s != 0) ++failures;
    });
  }
  for (std::thread& d : drivers) d.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(member("", "routes"), "[]");
}

}  // namespace
