// Many threads on the exports at once, for ThreadSanitizer: whole route
// lifecycles on sessions of one chassis and of another, wired-OR routes of two
// groups on the same lines, sessions with demotion functions made and
// destroyed, demotions and observer failures posted. Bounded in time; at the
// end no route is left at the manager and every demotion call is accounted
// for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AbiHost.h"
#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

using abihost::tHostStatus;
using snapshottest::snapshot;
using ::testing::HasSubstr;

const abihost::tExports& x() {
  std::string error;
  abihost::tLibrary& l = abihost::loadedLibrary(&error);
  EXPECT_EQ(error, "");
  return l.x;
}

// The host's text reallocator (its counters are atomic: safe on any thread).
const qzTextReallocate hostReallocate = abihost::tTextAllocator::reallocate;

std::chrono::milliseconds runTime() {
  const char* value = std::getenv("QZKELRA_STRESS_MS");
  return std::chrono::milliseconds(value != nullptr ? std::atoi(value) : 2500);
}

// The demotion function's context: counts calls, and notices calls made after
// its session was destroyed.
struct tListener {
  std::atomic<int> calls{0};
  std::atomic<bool> gone{false};
  std::atomic<int> late{0};
  std::atomic<int> malformed{0};
  static void onDemotion(void* context, uint32_t reason, qzStatus* status) {
    tListener& self = *static_cast<tListener*>(context);
    if (self.gone.load()) self.late.fetch_add(1);
    if (reason != 101 || status == nullptr || status->code != 0) self.malformed.fetch_add(1);
    self.calls.fetch_add(1);
  }
};

// Codes a lifecycle step may meet when other threads hold the same lines.
bool contended(int32_t code) {
  return code == 0 || code == -54010 || code == QZKELU_STATUS_CONFLICT;
}

struct tCounters {
  std::atomic<long> operations{0};
  std::atomic<long> reserved{0};
  std::atomic<long> refused{0};  // -54010 or the manager's conflict
  std::atomic<long> unexpected{0};
  std::atomic<long> sessions{0};
  std::atomic<long> posts{0};
  std::atomic<long> observerFailures{0};
};

// One lifecycle: calculate, reserve, program, path, unprogram, unreserve,
// destroy. Any step refused for contention ends it with the route destroyed.
void lifecycle(qzkelraSession* s, const char* seeds, const char* destination, const char* modifiers,
               tCounters& c) {
  char* text = nullptr;
  tHostStatus status;
  x().calculateRoute(s, seeds, destination, modifiers, &text, status.get());
  c.operations.fetch_add(1);
  uint32_t ticket = 0;
  if (status->code == 0 && text != nullptr) {
    const char* at = std::strstr(text, "\"ticket\":");
    if (at != nullptr) ticket = static_cast<uint32_t>(std::strtoul(at + 9, nullptr, 10));
  } else if (!contended(status->code)) {
    c.unexpected.fetch_add(1);
    std::fprintf(stderr, "calculate: %d %s\n", status->code, status.details().c_str());
  }
  if (ticket != 0) {
    tHostStatus reserve;
    x().reserveRoute(s, ticket, nullptr, reserve.get());
    c.operations.fetch_add(1);
    if (reserve->code == 0) {
      c.reserved.fetch_add(1);
      tHostStatus program;
      x().programRoute(s, ticket, program.get());
      x().getRouteTerminalPath(s, ticket, &text, program.get());
      if (program->code != 0) c.unexpected.fetch_add(1);
      x().unprogramRoute(s, ticket);
      x().unreserveRoute(s, ticket);
      c.operations.fetch_add(4);
    } else if (contended(reserve->code)) {
      c.refused.fetch_add(1);
    } else {
      c.unexpected.fetch_add(1);
      std::fprintf(stderr, "reserve: %d %s\n", reserve->code, reserve.details().c_str());
    }
    x().destroyRoute(s, ticket);
    c.operations.fetch_add(1);
  }
  std::free(text);
}

// The first terminal of a session, for a route from a terminal to itself.
std::string firstTerminal(qzkelraSession* s) {
  tHostStatus status;
  qzkelraTerminalIterator* it = x().getAllTerminals(s, status.get());
  std::string name =
      it != nullptr && !x().isEnd(it) ? x().getStringAttribute(it, "name", status.get()) : "";
  x().destroyIterator(it);
  return name;
}

// Until `stop`: makes a session of `name` with a demotion function, keeps it
// for `life`, destroys it, and keeps its listener (at most 100000) in `kept`
// for the accounting.
void churnDemotionSessions(const char* name, std::chrono::microseconds life,
                           const std::atomic<bool>& stop, tCounters& c,
                           std::vector<std::unique_ptr<tListener>>& kept, std::mutex& keptMutex) {
  while (!stop.load()) {
    auto listener = std::make_unique<tListener>();
    tHostStatus s;
    qzkelraSession* session = x().createSessionWithDemotionFunc(
        name, hostReallocate, tListener::onDemotion, listener.get(), s.get());
    if (session == nullptr) {
      c.unexpected.fetch_add(1);
      std::fprintf(stderr, "create: %d %s\n", s->code, s.details().c_str());
      continue;
    }
    if (life.count() > 0) std::this_thread::sleep_for(life);
    x().destroySession(session);
    listener->gone.store(true);
    c.sessions.fetch_add(1);
    std::lock_guard<std::mutex> lock(keptMutex);
    if (kept.size() < 100000) kept.push_back(std::move(listener));
  }
}

const char* const kSeeds =
    R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":10,"constraints":{}},)"
    R"({"terminal":"PXIChassis1TriggerBus2/PXI_Trig5","cost":40,"constraints":{"qzkelUseIDevice":3}}])";
const char* const kDestination = R"(["PXIChassis1TriggerBus3/PXI_Trig5"])";
const char* const kGroupA =
    R"({"required":{"wiredOrType":"MRUCompatibleWiredOr","wiredOrGroupName":"A"}})";
const char* const kGroupB =
    R"({"required":{"wiredOrType":"MRUCompatibleWiredOr","wiredOrGroupName":"B"}})";

TEST(RaceStress, LifecyclesSessionsAndDemotionsAtOnce) {
  ASSERT_NE(x().createSession, nullptr);
  qzkelu_sim_reset();
  tCounters c;
  tListener resident;
  tHostStatus status;
  qzkelraSession* residentSession = x().createSessionWithDemotionFunc(
      "PXIChassis1", hostReallocate, tListener::onDemotion, &resident, status.get());
  ASSERT_NE(residentSession, nullptr) << status.details();
  qzkelraSession* groupA = x().createSession("PXIChassis1", hostReallocate, status.get());
  qzkelraSession* groupB = x().createSession("PXIChassis1", hostReallocate, status.get());
  qzkelraSession* other = x().createSession("PXIChassis2", hostReallocate, status.get());
  ASSERT_EQ(status->code, 0) << status.details();
  const std::string self = firstTerminal(other);
  ASSERT_FALSE(self.empty());
  const std::string otherSeeds = R"([{"terminal":")" + self + R"(","cost":0,"constraints":{}}])";
  const std::string otherDestination = R"([")" + self + R"("])";

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Two groups on the same lines, two threads per session of group A.
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) lifecycle(groupA, kSeeds, kDestination, kGroupA, c);
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) lifecycle(groupB, kSeeds, kDestination, kGroupB, c);
  });
  threads.emplace_back([&] {
    while (!stop.load()) lifecycle(residentSession, kSeeds, kDestination, "{}", c);
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      lifecycle(other, otherSeeds.c_str(), otherDestination.c_str(), "{}", c);
    }
  });
  // Sessions with demotion functions come and go.
  std::vector<std::unique_ptr<tListener>> churned;
  std::mutex churnedMutex;
  for (const char* name : {"PXIChassis1", "{B1}"}) {
    threads.emplace_back([&, name] {
      churnDemotionSessions(name, std::chrono::microseconds(200), stop, c, churned, churnedMutex);
    });
  }
  // Demotions and observer failures.
  threads.emplace_back([&] {
    for (int i = 0; !stop.load(); ++i) {
      qzkelu_sim_demote(i % 2 == 0 ? "PXIChassis1TriggerBus1" : "B1");
      c.posts.fetch_add(1);
      if (i % 16 == 0) {
        qzkelu_sim_failObservers();
        c.observerFailures.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });

  std::this_thread::sleep_for(runTime());
  stop.store(true);
  for (std::thread& t : threads) t.join();

  // The worker still tells a session registered now, once.
  tListener last;
  qzkelraSession* lastSession = x().createSessionWithDemotionFunc(
      "PXIChassis1", hostReallocate, tListener::onDemotion, &last, status.get());
  ASSERT_NE(lastSession, nullptr) << status.details();
  ASSERT_EQ(qzkelu_sim_demote("PXIChassis1TriggerBus2"), 0);
  for (int i = 0; i < 400 && last.calls.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(qzkelu_sim_demote("PXIChassis1TriggerBus3"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(last.calls.load(), 1);
  x().destroySession(lastSession);

  for (qzkelraSession* s : {residentSession, groupA, groupB, other}) x().destroySession(s);
  resident.gone.store(true);

  // Accounting: no call after a session's destruction, none malformed.
  long late = resident.late.load(), malformed = resident.malformed.load();
  long churnCalls = 0;
  for (const auto& l : churned) {
    late += l->late.load();
    malformed += l->malformed.load();
    churnCalls += l->calls.load();
  }
  EXPECT_EQ(late, 0);
  EXPECT_EQ(malformed, 0);
  // Each session is told at most once; the resident one, on the demoted bus
  // all along, exactly once.
  EXPECT_EQ(resident.calls.load(), 1);
  for (const auto& l : churned) EXPECT_LE(l->calls.load(), 1);
  EXPECT_EQ(c.unexpected.load(), 0);
  EXPECT_GT(c.reserved.load(), 0);
  EXPECT_GT(c.sessions.load(), 0);

  const std::string after = snapshot();
  EXPECT_THAT(after, HasSubstr("\"routes\":[]"));
  EXPECT_THAT(after, ::testing::Not(HasSubstr("\"createdByClient\":true")));
  EXPECT_FALSE(snapshottest::somethingAttached(after));
  EXPECT_THAT(after, HasSubstr("\"observers\":0"));
  std::printf(
      "[ stress   ] %ld route operations (%ld reserved, %ld refused), %ld sessions made "
      "and destroyed, %ld demotions and %ld observer failures posted, %d + %ld demotion "
      "calls\n",
      c.operations.load(), c.reserved.load(), c.refused.load(), c.sessions.load(), c.posts.load(),
      c.observerFailures.load(), resident.calls.load(), churnCalls);
}

// ---- further configurations, each bounded by the same run time ------------------------

// The manager is clean: no route, nothing attached, no clock bus, no observer.
void expectCleanManager() {
  const std::string after = snapshot();
  EXPECT_THAT(after, HasSubstr("\"routes\":[]"));
  EXPECT_THAT(after, ::testing::Not(HasSubstr("\"createdByClient\":true")));
  EXPECT_FALSE(snapshottest::somethingAttached(after));
  EXPECT_THAT(after, HasSubstr("\"observers\":0"));
}

// Lifecycles that keep the tickets they were given, to check them after.
void lifecycleKeepingTicket(qzkelraSession* s, const char* seeds, const char* destination,
                            const char* modifiers, tCounters& c, std::vector<uint32_t>& tickets) {
  char* text = nullptr;
  tHostStatus status;
  x().calculateRoute(s, seeds, destination, modifiers, &text, status.get());
  c.operations.fetch_add(1);
  if (status->code == 0 && text != nullptr) {
    const char* at = std::strstr(text, "\"ticket\":");
    if (at != nullptr) {
      const uint32_t ticket = static_cast<uint32_t>(std::strtoul(at + 9, nullptr, 10));
      tickets.push_back(ticket);
      tHostStatus reserve;
      x().reserveRoute(s, ticket, nullptr, reserve.get());
      if (reserve->code == 0) {
        c.reserved.fetch_add(1);
        tHostStatus program;
        x().programRoute(s, ticket, program.get());
        if (program->code != 0) c.unexpected.fetch_add(1);
      } else if (contended(reserve->code)) {
        c.refused.fetch_add(1);
      } else {
        c.unexpected.fetch_add(1);
      }
      x().destroyRoute(s, ticket);  // takes a programmed route down in one call
      c.operations.fetch_add(3);
    }
  } else if (!contended(status->code)) {
    c.unexpected.fetch_add(1);
  }
  std::free(text);
}

// Eight threads on one session: its route table and ticket counter under
// contention. No ticket is handed out twice.
TEST(RaceStress, OneSessionFromEightThreads) {
  qzkelu_sim_reset();
  tHostStatus status;
  qzkelraSession* s = x().createSession("PXIChassis1", hostReallocate, status.get());
  ASSERT_NE(s, nullptr) << status.details();
  tCounters c;
  std::atomic<bool> stop{false};
  std::vector<std::vector<uint32_t>> tickets(8);
  std::vector<std::thread> threads;
  const char* const destinations[] = {R"(["PXIChassis1TriggerBus3/PXI_Trig5"])",
                                      R"(["PXIChassis1TriggerBus3/PXI_Trig6"])"};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string seeds = std::string(R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig)") +
                                (i % 2 == 0 ? "5" : "6") + R"(","cost":0,"constraints":{}}])";
      while (!stop.load()) {
        lifecycleKeepingTicket(s, seeds.c_str(), destinations[i % 2], "{}", c, tickets[i]);
      }
    });
  }
  std::this_thread::sleep_for(runTime() / 2);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  x().destroySession(s);
  std::vector<uint32_t> all;
  for (const auto& t : tickets) all.insert(all.end(), t.begin(), t.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a ticket handed out twice";
  EXPECT_EQ(c.unexpected.load(), 0);
  EXPECT_GT(c.reserved.load(), 0);
  expectCleanManager();
  std::printf(
      "[ stress   ] one session, 8 threads: %ld route operations, %zu tickets, %ld "
      "reserved, %ld refused\n",
      c.operations.load(), all.size(), c.reserved.load(), c.refused.load());
}

// Eight sessions of one chassis, a thread each, all on the same lines.
TEST(RaceStress, EightSessionsOfOneChassis) {
  qzkelu_sim_reset();
  tCounters c;
  std::atomic<bool> stop{false};
  std::vector<qzkelraSession*> sessions;
  for (int i = 0; i < 8; ++i) {
    tHostStatus status;
    sessions.push_back(x().createSession("PXIChassis1", hostReallocate, status.get()));
    ASSERT_NE(sessions.back(), nullptr) << status.details();
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::vector<uint32_t> tickets;
      const char* modifiers = i % 3 == 0 ? kGroupA : i % 3 == 1 ? kGroupB : "{}";
      while (!stop.load()) {
        lifecycleKeepingTicket(sessions[i], kSeeds, kDestination, modifiers, c, tickets);
        if (tickets.size() > 1024) tickets.clear();
      }
    });
  }
  std::this_thread::sleep_for(runTime() / 2);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  for (qzkelraSession* s : sessions) x().destroySession(s);
  EXPECT_EQ(c.unexpected.load(), 0);
  EXPECT_GT(c.reserved.load(), 0);
  expectCleanManager();
  std::printf(
      "[ stress   ] 8 sessions of one chassis: %ld route operations, %ld reserved, %ld "
      "refused\n",
      c.operations.load(), c.reserved.load(), c.refused.load());
}

// Wired-OR sessions of one chassis, a thread each: on lines 5 and 6 two
// sessions of group A and one of group B take turns on the same indexes; on
// lines 0 to 3 one session each, every one of another group, has its line to
// itself. Routes of the two groups of a shared line are never reserved at
// the same time, and a session alone on its line is never refused.
TEST(RaceStress, WiredOrSessionsOnSharedAndSeparateLines) {
  qzkelu_sim_reset();
  struct tPlace {
    int line;
    const char* group;
  };
  const tPlace places[] = {{5, "A"}, {5, "A"}, {5, "B"}, {6, "A"}, {6, "A"},
                           {6, "B"}, {0, "C"}, {1, "D"}, {2, "E"}, {3, "F"}};
  // Reservations held at this moment per line and group (A = 0, B = 1).
  std::atomic<int> holding[8][2] = {};
  std::atomic<bool> stop{false};
  std::atomic<long> reserved{0}, refused{0}, together{0}, aloneRefused{0}, unexpected{0};
  std::vector<std::thread> threads;
  for (const tPlace& place : places) {
    threads.emplace_back([&, place] {
      tHostStatus status;
      qzkelraSession* s = x().createSession("PXIChassis1", hostReallocate, status.get());
      if (s == nullptr) {
        unexpected.fetch_add(1);
        return;
      }
      const std::string line = std::to_string(place.line);
      const std::string seeds = R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig)" + line +
                                R"(","cost":0,"constraints":{}}])";
      const std::string destination = R"(["PXIChassis1TriggerBus3/PXI_Trig)" + line + "\"]";
      const std::string modifiers =
          std::string(R"({"required":{"wiredOrType":"MRUCompatibleWiredOr","wiredOrGroupName":")") +
          place.group + "\"}}";
      const bool shared = place.line >= 5;
      const int mine = place.group[0] == 'A' ? 0 : 1;
      // A route is kept over several reservations, so that most of them meet
      // the other group's at the reservation's own check; it is calculated
      // anew now and then, where the candidate's check meets them.
      uint32_t ticket = 0;
      for (long turn = 0; !stop.load(); ++turn) {
        if (ticket != 0 && turn % 16 == 0) {
          x().destroyRoute(s, ticket);
          ticket = 0;
        }
        if (ticket == 0) {
          char* text = nullptr;
          tHostStatus calculated;
          x().calculateRoute(s, seeds.c_str(), destination.c_str(), modifiers.c_str(), &text,
                             calculated.get());
          const char* at = text != nullptr ? std::strstr(text, "\"ticket\":") : nullptr;
          if (at != nullptr) ticket = static_cast<uint32_t>(std::strtoul(at + 9, nullptr, 10));
          std::free(text);
          if (calculated->code != 0) unexpected.fetch_add(1);
          // A candidate is refused only while the other group holds the line.
          if (ticket == 0) {
            (shared ? refused : aloneRefused).fetch_add(1);
            continue;
          }
        }
        tHostStatus reserve;
        x().reserveRoute(s, ticket, nullptr, reserve.get());
        if (reserve->code == 0) {
          reserved.fetch_add(1);
          if (shared) {
            // Counted only between a successful reserve and the unreserve:
            // both groups counted at once means both were listed at once.
            holding[place.line][mine].fetch_add(1);
            if (holding[place.line][1 - mine].load() != 0) together.fetch_add(1);
            holding[place.line][mine].fetch_sub(1);
          }
          x().unreserveRoute(s, ticket);
        } else if (!contended(reserve->code)) {
          unexpected.fetch_add(1);
          std::fprintf(stderr, "reserve: %d %s\n", reserve->code, reserve.details().c_str());
        } else {
          (shared ? refused : aloneRefused).fetch_add(1);
        }
      }
      if (ticket != 0) x().destroyRoute(s, ticket);
      x().destroySession(s);
    });
  }
  std::this_thread::sleep_for(runTime() / 2);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(together.load(), 0) << "both groups reserved on one line at once";
  EXPECT_EQ(aloneRefused.load(), 0) << "a session alone on its line was refused";
  EXPECT_GT(reserved.load(), 0);
  expectCleanManager();
  std::printf("[ stress   ] wired-OR sessions of one chassis: %ld reserved, %ld refused\n",
              reserved.load(), refused.load());
}

// Sessions with demotion functions made and destroyed by four threads while
// two others fire demotions as fast as they can.
TEST(RaceStress, DemotionSessionsComeAndGoWhileEventsFire) {
  qzkelu_sim_reset();
  tCounters c;
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<tListener>> done;
  std::mutex doneMutex;
  std::vector<std::thread> threads;
  const char* const names[] = {"PXIChassis1", "{B1}", "DRUX1", "PXIChassis2"};
  for (const char* name : names) {
    threads.emplace_back([&, name] {
      churnDemotionSessions(name, std::chrono::microseconds(0), stop, c, done, doneMutex);
    });
  }
  for (const char* const buses :
       {"PXIChassis1TriggerBus1 DRUX1", "B1 PXIChassis2SimulatedTriggerBus"}) {
    threads.emplace_back([&, buses] {
      const std::string all = buses;
      const std::string first = all.substr(0, all.find(' ')),
                        second = all.substr(all.find(' ') + 1);
      for (int i = 0; !stop.load(); ++i) {
        qzkelu_sim_demote(i % 2 == 0 ? first.c_str() : second.c_str());
        c.posts.fetch_add(1);
        if (i % 64 == 0) {
          qzkelu_sim_failObservers();
          c.observerFailures.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
  }
  std::this_thread::sleep_for(runTime() / 2);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  long late = 0, malformed = 0, calls = 0;
  for (const auto& l : done) {
    late += l->late.load();
    malformed += l->malformed.load();
    calls += l->calls.load();
    EXPECT_LE(l->calls.load(), 1);
  }
  EXPECT_EQ(late, 0);
  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(c.unexpected.load(), 0);
  EXPECT_GT(c.sessions.load(), 0);
  expectCleanManager();
  std::printf(
      "[ stress   ] demotion sessions: %ld made and destroyed, %ld demotions and %ld "
      "observer failures posted, %ld demotion calls\n",
      c.sessions.load(), c.posts.load(), c.observerFailures.load(), calls);
}

// Demotion functions that drive a route lifecycle of their own session, on
// the worker thread, while two threads drive lifecycles of the same session.
struct tDrivingListener {
  std::atomic<qzkelraSession*> session{nullptr};
  std::atomic<int> calls{0};
  std::atomic<long> unexpected{0};
  tCounters* counters = nullptr;
  static void onDemotion(void* context, uint32_t, qzStatus*) {
    tDrivingListener& self = *static_cast<tDrivingListener*>(context);
    self.calls.fetch_add(1);
    qzkelraSession* s = self.session.load();
    if (s == nullptr) return;
    std::vector<uint32_t> tickets;
    lifecycleKeepingTicket(s, kSeeds, R"(["PXIChassis1TriggerBus3/PXI_Trig6"])", "{}",
                           *self.counters, tickets);
  }
};

TEST(RaceStress, DemotionFunctionsDriveRoutesOfTheirOwnSession) {
  qzkelu_sim_reset();
  tCounters c;
  std::atomic<bool> stop{false};
  std::atomic<long> told{0}, made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        tDrivingListener listener;
        listener.counters = &c;
        tHostStatus status;
        qzkelraSession* s = x().createSessionWithDemotionFunc(
            "PXIChassis1", hostReallocate, tDrivingListener::onDemotion, &listener, status.get());
        if (s == nullptr) {
          c.unexpected.fetch_add(1);
          continue;
        }
        listener.session.store(s);
        made.fetch_add(1);
        std::vector<uint32_t> tickets;
        for (int round = 0; round < 4; ++round) {
          lifecycleKeepingTicket(s, kSeeds, kDestination, "{}", c, tickets);
          qzkelu_sim_demote("PXIChassis1TriggerBus3");
        }
        for (int wait = 0; wait < 200 && listener.calls.load() == 0; ++wait) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // The function may still run: stop it from using the session first.
        listener.session.store(nullptr);
        x().destroySession(s);
        told.fetch_add(listener.calls.load());
        EXPECT_LE(listener.calls.load(), 1);
      }
    });
  }
  std::this_thread::sleep_for(runTime() / 2);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(c.unexpected.load(), 0);
  EXPECT_GT(made.load(), 0);
  EXPECT_GT(told.load(), 0);
  expectCleanManager();
  std::printf(
      "[ stress   ] demotion functions driving their session: %ld sessions, %ld told, "
      "%ld route operations\n",
      made.load(), told.load(), c.operations.load());
}

// Sessions of three chassis names, four per name, each on its own trigger
// line and all with one device token: they share tracker keys within a name
// and meet in the tracker's shards across names. Every cost must be the one
// that the thread's own reserved route alone gives.
TEST(RaceStress, TrackerCostsStayExactAcrossSessions) {
  ASSERT_NE(x().createSession, nullptr);
  std::string buses;
  for (int chassis = 1; chassis <= 3; ++chassis) {
    for (int segment = 1; segment <= 3; ++segment) {
      const std::string c = std::to_string(chassis);
      buses += std::string(buses.empty() ? "" : ",") + R"({"name":"PXIChassis)" + c + "TriggerBus" +
               std::to_string(segment) +
               R"(","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7],"chassis":)" + c +
               R"(,"segment":)" + std::to_string(segment) + "}";
    }
  }
  char error[256] = "";
  ASSERT_EQ(qzkelu_sim_load(("{\"buses\":[" + buses + "]}").c_str(), error, sizeof error), 0)
      << error;

  std::atomic<bool> stop{false};
  std::atomic<long> cycles{0};
  std::atomic<long> wrong{0};
  std::vector<std::thread> threads;
  for (int chassis = 1; chassis <= 3; ++chassis) {
    for (int line = 0; line < 4; ++line) {
      threads.emplace_back([&, chassis, line] {
        const std::string name = "PXIChassis" + std::to_string(chassis);
        tHostStatus status;
        qzkelraSession* s = x().createSession(name.c_str(), hostReallocate, status.get());
        if (s == nullptr) {
          wrong.fetch_add(1);
          return;
        }
        auto terminal = [&](int segment) {
          return "\"" + name + "TriggerBus" + std::to_string(segment) + "/PXI_Trig" +
                 std::to_string(line) + "\"";
        };
        const std::string seeds = "[{\"terminal\":" + terminal(1) +
                                  R"(,"cost":0,"srcDeviceToken":"dev","constraints":{}}])";
        const std::string farDestination = "[" + terminal(3) + "]";
        const std::string nearDestination = "[" + terminal(2) + "]";
        // The cost of the one route calculated, or -1; its ticket in `ticket`.
        auto calculate = [&](const std::string& destination, uint32_t& ticket) -> long {
          char* text = nullptr;
          tHostStatus st;
          x().calculateRoute(s, seeds.c_str(), destination.c_str(), nullptr, &text, st.get());
          long cost = -1;
          const char* at = text != nullptr ? std::strstr(text, "\"cost\":") : nullptr;
          const char* t = text != nullptr ? std::strstr(text, "\"ticket\":") : nullptr;
          if (st->code == 0 && at != nullptr && t != nullptr) {
            cost = std::strtol(at + 7, nullptr, 10);
            ticket = static_cast<uint32_t>(std::strtoul(t + 9, nullptr, 10));
          }
          std::free(text);
          return cost;
        };
        while (!stop.load()) {
          uint32_t held = 0, probe = 0;
          if (calculate(farDestination, held) != 300) wrong.fetch_add(1);
          tHostStatus reserve;
          x().reserveRoute(s, held, nullptr, reserve.get());
          if (reserve->code != 0) wrong.fetch_add(1);
          // Segments 1 to 2 along the held route: both indexes shared.
          if (calculate(nearDestination, probe) != 100) wrong.fetch_add(1);
          x().destroyRoute(s, probe);
          x().unreserveRoute(s, held);
          x().destroyRoute(s, held);
          cycles.fetch_add(1);
        }
        x().destroySession(s);
      });
    }
  }
  std::this_thread::sleep_for(runTime() / 2);
  stop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(cycles.load(), 0);
  EXPECT_THAT(snapshot(), HasSubstr("\"routes\":[]"));
  qzkelu_sim_reset();
  std::printf("[ stress   ] %ld tracker cycles\n", cycles.load());
}

}  // namespace
