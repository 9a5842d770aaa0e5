/*
 * Checks how the tracker finds the largest number of trigger segments a candidate route shares
 * with one tracked route of the same session name, device token and line. The fixture loads a
 * simulated system, creates the route lock and then the tracker, and undoes both in reverse order.
 * Its make method builds and owns the routes, which the tests then add, remove or use as probes.
 * Answers are compared with worked spans, with a brute-force pass over a random pool and with the
 * counts that concurrent threads expect.
 */
#include "qzkelra/tSharedRouteTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RouteTestUtil.h"
#include "StatusTestUtil.h"
#include "qzkelra/tRoute.h"
#include "qzkelu/qzkelu_sim.h"

namespace RoutingAdaptor {
namespace {

constexpr uint32_t kSegments = 12;

// Two chassis of kSegments trigger segments each.
std::string system() {
  std::string buses;
  for (int c = 1; c <= 2; ++c) {
    for (uint32_t s = 1; s <= kSegments; ++s) {
      // The comma goes in front of an entry unless buses is still empty, so the list has no
      // leading or trailing comma. Two chassis of 12 segments give 24 entries.
      buses += std::string(buses.empty() ? "" : ",") + R"({"name":"PXIChassis)" +
               std::to_string(c) + "TriggerBus" + std::to_string(s) +
               R"(","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7],"chassis":)" +
               std::to_string(c) + R"(,"segment":)" + std::to_string(s) + "}";
    }
  }
  return "{\"buses\":[" + buses + "]}";
}

using routetest::trig;

// Routes that the tests add to and remove from the tracker directly, without
// reserving them at the manager.
class Tracker : public ::testing::Test {
 protected:
  void SetUp() override {
    char error[256] = "";
    ASSERT_EQ(qzkelu_sim_load(system().c_str(), error, sizeof error), 0) << error;
    tOwnStatus status;
    tWiredOrRegistry::createRouteLock(status.record);
    tSharedRouteTracker::create(status.record);
    ASSERT_EQ(status.record.code, 0);
    tracker = tSharedRouteTracker::instance();
    ignore.calculateIgnoresReservations = 1;
  }
  void TearDown() override {
    // Probes that were never added are passed to remove as well, which ignores untracked routes.
    // This must come before routes.clear(), so that the tracker holds no route when the routes are
    // destroyed.
    for (tOwned& r : routes) tracker->remove(*r);
    EXPECT_EQ(tracker->size(), 0u);
    routes.clear();
    tSharedRouteTracker::destroy();
    tWiredOrRegistry::destroyRouteLock();
    qzkelu_sim_reset();
  }

  tRoute& make(uint32_t from, uint32_t to, uint32_t line, const char* token,
               const char* session = "PXIChassis1") {
    // A deque keeps references to its elements valid across push_back, so s survives the second
    // push and earlier routes' terminals stay in place. A vector could move them when it grows.
    terminals.push_back(trig(from, line));
    const tTerminal& s = terminals.back();
    terminals.push_back(trig(to, line));
    const tTerminal& d = terminals.back();
    tRoute* r = qzNew<tRoute>(tQzString(session), s, d, 0u, tQzString(token), 0u, ignore);
    routes.emplace_back(r);
    return *r;
  }

  // Routes come from qzNew, so they must be released through qzDelete rather than the default
  // deleter.
  struct tDestroy {
    void operator()(tRoute* r) const { qzDelete(r); }
  };
  using tOwned = std::unique_ptr<tRoute, tDestroy>;

  tRouteModifiers ignore;
  tSharedRouteTracker* tracker = nullptr;
  std::deque<tTerminal> terminals;  // outlive the routes (declared first)
  std::vector<tOwned> routes;
};

// Spans include both ends: {5,8} against 2 to 5 shares index 5 alone, hence 1. With {1,8} and
// {6,12} tracked, the candidate 2 to 9 shares 7 and 4 segments, and the larger one counts;
// overlaps are not added up.
TEST_F(Tracker, LargestOverlapOverTheSpansOfOneLine) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> tracked;
    uint32_t from, to;
    uint32_t expected;
  } cases[] = {
      {"nothing tracked", {}, 2, 5, 0},
      {"disjoint on both sides", {{1, 1}, {7, 9}}, 2, 5, 0},
      {"touching at one index", {{5, 8}}, 2, 5, 1},
      {"contains the candidate", {{1, 9}}, 3, 4, 2},
      {"inside the candidate", {{3, 4}}, 1, 9, 2},
      {"a later low end shares more", {{1, 3}, {4, 9}}, 2, 9, 6},
      {"an earlier low end shares more", {{1, 8}, {6, 12}}, 2, 9, 7},
      {"the same span twice", {{2, 5}, {2, 5}}, 2, 5, 4},
      {"reversed terminals", {{6, 2}}, 4, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Marks where this case's routes begin, so that the cleanup below empties the tracker for the
    // next case without touching older routes.
    const size_t first = routes.size();
    for (const auto& span : c.tracked) tracker->add(make(span.first, span.second, 0, "dev"));
    EXPECT_EQ(tracker->largestOverlap(make(c.from, c.to, 0, "dev")), c.expected);
    // Another line, another token or another session name shares nothing.
    EXPECT_EQ(tracker->largestOverlap(make(c.from, c.to, 1, "dev")), 0u);
    EXPECT_EQ(tracker->largestOverlap(make(c.from, c.to, 0, "other")), 0u);
    EXPECT_EQ(tracker->largestOverlap(make(c.from, c.to, 0, "dev", "PXIChassis2")), 0u);
    for (size_t i = first; i < routes.size(); ++i) tracker->remove(*routes[i]);
    EXPECT_EQ(tracker->size(), 0u);
  }
}

TEST_F(Tracker, RemovalTakesOutOneRouteOfASharedSpan) {
  tRoute& a = make(2, 5, 0, "dev");
  tRoute& b = make(2, 5, 0, "dev");
  tRoute& probe = make(1, 9, 0, "dev");
  tracker->add(a);
  tracker->add(a);  // already tracked: counted once
  tracker->add(b);
  EXPECT_EQ(tracker->size(), 2u);
  tracker->remove(a);
  tracker->remove(a);  // no longer tracked: ignored
  EXPECT_EQ(tracker->size(), 1u);
  EXPECT_EQ(tracker->largestOverlap(probe), 4u);
  tracker->remove(b);
  EXPECT_EQ(tracker->largestOverlap(probe), 0u);
  tracker->add(a);  // a route may be tracked again after its removal
  EXPECT_EQ(tracker->largestOverlap(probe), 4u);
}

// Random adds and removals over a few keys and lines; every answer must be
// the largest pairwise overlap with the tracked routes of the probe's key.
TEST_F(Tracker, AgreesWithEveryPairwiseOverlap) {
  // The fixed seed lets a failing run be repeated. The order in which the pick calls among make's
  // arguments run is up to the compiler, so another compiler may build a different pool.
  std::mt19937 random(16);
  auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  const char* tokens[] = {"", "a", "b"};
  const char* sessions[] = {"PXIChassis1", "PXIChassis2"};
  std::vector<tRoute*> pool;
  for (int i = 0; i < 80; ++i) {
    pool.push_back(&make(1 + pick(kSegments), 1 + pick(kSegments), pick(2), tokens[pick(3)],
                         sessions[pick(2)]));
  }
  std::vector<bool> tracked(pool.size(), false);
  for (int step = 0; step < 600; ++step) {
    const uint32_t i = pick(static_cast<uint32_t>(pool.size()));
    if (tracked[i]) {
      tracker->remove(*pool[i]);
    } else {
      tracker->add(*pool[i]);
    }
    tracked[i] = !tracked[i];
    // The probe may itself be tracked at this point. The loop below does not leave it out, so the
    // tracker has to count a route's overlap with itself too.
    const tRoute& probe = *pool[pick(static_cast<uint32_t>(pool.size()))];
    uint32_t expected = 0;
    for (size_t j = 0; j < pool.size(); ++j) {
      if (!tracked[j] || pool[j]->sessionName() != probe.sessionName() ||
          pool[j]->sourceDeviceToken() != probe.sourceDeviceToken()) {
        continue;
      }
      expected = std::max(expected, routeOverlap(*pool[j], probe));
    }
    ASSERT_EQ(tracker->largestOverlap(probe), expected) << "step " << step;
    ASSERT_EQ(tracker->size(),
              static_cast<size_t>(std::count(tracked.begin(), tracked.end(), true)));
  }
}

// Threads of different session names work at once; each sees exactly its
// own routes.
TEST_F(Tracker, SessionNamesOfOtherThreadsDoNotLeakIn) {
  constexpr int kThreads = 4;
  std::vector<std::string> names;
  for (int t = 0; t < kThreads; ++t) names.push_back("Session" + std::to_string(t));
  std::vector<tRoute*> held, probes;
  for (int t = 0; t < kThreads; ++t) {
    // Thread t holds segments 1 to 1 + t, so its probe over all 12 must share t + 1. The routes
    // are made before the threads start because make changes containers that have no lock.
    held.push_back(&make(1, 1 + static_cast<uint32_t>(t), 0, "dev", names[t].c_str()));
    probes.push_back(&make(1, kSegments, 0, "dev", names[t].c_str()));
  }
  std::vector<uint32_t> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        tracker->add(*held[t]);
        // A longer span leaking in from another session would raise this count; a shorter one
        // would show up only in the check for 0 after the removal.
        if (tracker->largestOverlap(*probes[t]) != static_cast<uint32_t>(t) + 1) ++wrong[t];
        tracker->remove(*held[t]);
        if (tracker->largestOverlap(*probes[t]) != 0) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0u) << names[t];
}

}  // namespace
}  // namespace RoutingAdaptor
