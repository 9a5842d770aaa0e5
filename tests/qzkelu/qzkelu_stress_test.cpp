// The simulated manager alone under many threads at once, for
// ThreadSanitizer: route lifecycles on buses of their own and on shared
// segments (on one line and on others), routes handed from thread to thread,
// attachments, made buses, observers waiting while events, demotions and
// failures are posted, the snapshot, fault injection and resets. Bounded by QZKELRA_STRESS_MS (2000
// ms unless set). At the end every thread's accounting agrees with the manager's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimTestUtil.h"

namespace {

using snapshottest::member;
using snapshottest::snapshot;
using tClock = std::chrono::steady_clock;

std::chrono::milliseconds runTime() {
  const char* value = std::getenv("QZKELRA_STRESS_MS");
  return std::chrono::milliseconds(value != nullptr ? std::atoi(value) : 2000);
}

tInterconnectRouteRequest request(const char* source, const char* destination, uint32_t line,
                                  const char* token, bool mru, uint32_t destinationLine = ~0u) {
  tInterconnectRouteRequest r;
  r.sourceBus.assign(source);
  r.destinationBus.assign(destination);
  r.deviceToken.assign(token);
  r.sourceLine = line;
  r.destinationLine = destinationLine != ~0u ? destinationLine : line;
  r.mruCompatibleWiredOr = mru ? 1 : 0;
  return r;
}

// Statuses a call may meet while other threads hold lines, inject faults or
// reset the system.
bool expected(tPlainStatus s) {
  return s == 0 || s == QZKELU_STATUS_CONFLICT || s == QZKELU_STATUS_UNKNOWN_HANDLE ||
         s == QZKELU_STATUS_WRONG_STATE || s == QZKELU_STATUS_UNKNOWN_BUS || s == -99;
}

struct tRun {
  std::atomic<bool> stop{false};
  std::atomic<long> unexpected{0};
  std::atomic<long> lifecycles{0};
  std::atomic<long> handedOver{0};
  std::atomic<long> events{0};
  std::atomic<long> snapshots{0};

  void check(tPlainStatus s) {
    if (!expected(s)) ++unexpected;
  }
};

// Routes passed from the threads that reserve them to one that finishes them
// (at most kLimit waiting, so that live routes stay few).
class tHandOver {
 public:
  static constexpr size_t kLimit = 64;

  bool put(tKelRouteHandle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handles_.size() >= kLimit) return false;
    handles_.push_back(h);
    return true;
  }
  bool take(tKelRouteHandle& h) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handles_.empty()) return false;
    h = handles_.front();
    handles_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<tKelRouteHandle> handles_;
};

// program, unprogram, unreserve and delete of a reserved route.
void finish(tRun& run, iKelManager2& routes, tKelRouteHandle h) {
  tPlainStatus s = 0;
  routes.program(h, s);
  routes.unprogram(h, s);
  routes.unreserve(h, s);
  run.check(s);
  s = 0;
  routes.deleteRoute(h, s);
  run.check(s);
}

// create, reserve, program, unprogram, unreserve, delete of one route; every
// other one is reserved and handed over instead.
void lifecycles(tRun& run, tHandOver& handOver, const tInterconnectRouteRequest& r) {
  tPlainStatus s = 0;
  iKelManager2* routes = iKelManager2::getInstance(s);
  for (long i = 0; !run.stop.load(); ++i) {
    s = 0;
    tKelRouteHandle h = 0;
    routes->createRoute(r, h, s);
    run.check(s);
    if (s == 0 && h == 0) ++run.unexpected;
    if (h == 0) continue;
    routes->reserve(h, s);
    run.check(s);
    if (s == 0 && i % 2 == 1 && handOver.put(h)) continue;
    finish(run, *routes, h);
    ++run.lifecycles;
  }
}

TEST(ManagerStress, EverythingAtOnce) {
  qzkelu_sim_reset();
  tRun run;
  tHandOver handOver;
  std::vector<std::thread> threads;

  // Buses of their own: no call of one thread meets another's.
  const char* const own[] = {"B1", "DRUX1", "zLUN1", "PXIChassis2SimulatedTriggerBus",
                             "PXIeChassis1DStarTriggerA_1"};
  for (const char* bus : own) {
    threads.emplace_back(
        [&, bus] { lifecycles(run, handOver, request(bus, bus, 1, "own", false)); });
  }
  // Shared segments: spans over the three trigger buses of PXIChassis1 on one
  // line, of two devices, one wired-OR group.
  threads.emplace_back([&] {
    lifecycles(run, handOver,
               request("PXIChassis1TriggerBus1", "PXIChassis1TriggerBus3", 2, "x", true));
  });
  threads.emplace_back([&] {
    lifecycles(run, handOver,
               request("PXIChassis1TriggerBus2", "PXIChassis1TriggerBus2", 2, "y", false));
  });
  threads.emplace_back([&] {
    lifecycles(run, handOver,
               request("PXIChassis1TriggerBus3", "PXIChassis1TriggerBus2", 2, "z", true));
  });
  // Other lines of the same chassis: one that shares a lock of the manager
  // with line 2 and one from a line of another lock to a third.
  threads.emplace_back([&] {
    lifecycles(run, handOver,
               request("PXIChassis1TriggerBus1", "PXIChassis1TriggerBus3", 10, "x", false));
  });
  threads.emplace_back([&] {
    lifecycles(run, handOver,
               request("PXIChassis1TriggerBus3", "PXIChassis1TriggerBus1", 3, "w", false, 12));
  });
  // Finishes the routes of others.
  threads.emplace_back([&] {
    tPlainStatus s = 0;
    iKelManager2* routes = iKelManager2::getInstance(s);
    tKelRouteHandle h = 0;
    while (!run.stop.load()) {
      if (!handOver.take(h)) {
        std::this_thread::yield();
        continue;
      }
      finish(run, *routes, h);
      ++run.handedOver;
    }
  });
  // Attachments, bus names and pools.
  threads.emplace_back([&] {
    while (!run.stop.load()) {
      tPlainStatus s = 0;
      iKelManager* kel = iKelManager::getInstance(s);
      tKelTextList names;
      kel->getInterconnectBuses(kKelClassTrig, names, s, kKelListDefault);
      for (size_t i = 0; i < names.size() && !run.stop.load(); ++i) {
        iInterconnectBus* bus = kel->attachToInterconnectBus(names[i].c_str(), s);
        if (bus == nullptr) continue;  // made by the control thread, and gone
        tKelText name;
        bus->getName(name, s);
        tLineSet pool;
        bus->getLinePool(pool, s);
        tPlainStatus detached = 0;
        kel->detachFromInterconnectBus(bus, detached);
        run.check(detached);
      }
      run.check(s);
    }
  });
  // Observers: two waiting, one made and destroyed over and over.
  std::vector<iKELObserver*> observers;
  for (int i = 0; i < 2; ++i) {
    tPlainStatus s = 0;
    observers.push_back(iKELObserver::create(s));
    ASSERT_NE(observers.back(), nullptr);
  }
  std::vector<std::thread> listeners;
  for (iKELObserver* observer : observers) {
    listeners.emplace_back([&, observer] {
      for (;;) {
        uint32_t kind = 0;
        tKelText bus;
        tPlainStatus s = 0;
        const bool answer = observer->waitForEvent(kind, bus, s);
        if (answer && kind == kKelEventCancelled && run.stop.load()) return;
        if (answer) ++run.events;
      }
    });
  }
  threads.emplace_back([&] {
    for (long i = 0; !run.stop.load(); ++i) {
      qzkelu_sim_postEvent(7, "B1");
      qzkelu_sim_demote(i % 2 == 0 ? "PXIChassis1TriggerBus2" : "B1");
      if (i % 50 == 0) qzkelu_sim_failObservers();
      tPlainStatus s = 0;
      iKELObserver* passing = iKELObserver::create(s);
      if (passing != nullptr) passing->cancelWait();
      iKELObserver::destroy(passing);
      std::this_thread::yield();
    }
  });
  // Control: snapshots, faults, made buses and now and then a reset.
  threads.emplace_back([&] {
    tLineSet lines;
    lines.add(0);
    tKelText empty;
    for (long i = 0; !run.stop.load(); ++i) {
      if (snapshot().find("\"calls\":{") != std::string::npos) ++run.snapshots;
      qzkelu_sim_injectFault(i % 2 == 0 ? "program" : "createRoute", -99,
                             static_cast<uint32_t>(i % 7), 3);
      tPlainStatus s = 0;
      iKelManager* kel = iKelManager::getInstance(s);
      const std::string name = "Made" + std::to_string(i % 3);
      iInterconnectBus* made = kel->createInterconnectBus(
          name.c_str(), kKelClassTrig, kKelTypeClock, lines, empty, s, 0, 1, empty);
      run.check(s);
      if (i % 40 == 39) qzkelu_sim_reset();
      s = 0;
      if (made != nullptr) kel->releaseInterconnectBus(made, s);
      run.check(s);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    qzkelu_sim_clearFaults();
  });

  std::this_thread::sleep_for(runTime());
  run.stop.store(true);
  for (std::thread& t : threads) t.join();
  // What is still handed over is finished here.
  tKelRouteHandle h = 0;
  while (handOver.take(h)) {
    tPlainStatus s = 0;
    iKelManager2::getInstance(s)->deleteRoute(h, s);
  }
  for (iKELObserver* observer : observers) observer->cancelWait();
  for (std::thread& l : listeners) l.join();
  for (iKELObserver* observer : observers) iKELObserver::destroy(observer);

  EXPECT_EQ(run.unexpected.load(), 0);
  EXPECT_GT(run.lifecycles.load(), 0);
  EXPECT_GT(run.handedOver.load(), 0);
  EXPECT_GT(run.events.load(), 0);
  EXPECT_GT(run.snapshots.load(), 0);
  // Nothing left: no route, no attachment, no observer.
  const std::string after = snapshot();
  EXPECT_NE(after.find("\"routes\":[]"), std::string::npos) << after;
  EXPECT_EQ(after.find("\"attached\":1"), std::string::npos) << after;
  EXPECT_EQ(member("", "observers"), "0");
  qzkelu_sim_reset();
}

}  // namespace
