#include "qzkelra/tDemotionTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SimTestUtil.h"
#include "quarks/synchronization.h"
#include "quarks/thread.h"
#include "qzhuxu/qzhuxuTestHooks.h"
#include "qzkelra/tLibrary.h"
#include "qzkelra/tSession.h"
#include "qzkelu/qzkelu_sim.h"
#include "status/Exception.h"

namespace RoutingAdaptor {
namespace {

using namespace std::chrono_literals;

// Live observers at the manager, as its snapshot counts them.
int observers() {
  static const std::regex kObservers(R"("observers":(\d+))");
  const std::string text = snapshottest::snapshot();
  std::smatch m;
  if (!std::regex_search(text, m, kObservers)) {
    ADD_FAILURE() << "no observer count in " << text;
    return -1;
  }
  return std::stoi(m[1]);
}

// What one session's demotion function saw. Shared by the worker thread
// (writer) and the test (reader).
struct tCalls {
  std::atomic<int> count{0};
  std::atomic<int> badArguments{0};     // a call with other than 101, code 0, no text
  std::atomic<int> afterUnregister{0};  // calls once the test had unregistered it
  std::atomic<bool> unregistered{false};
};

std::mutex gCallsMutex;
std::condition_variable gCallsChanged;

void demoted(void* context, uint32_t reason, qzStatus* status) {
  auto* calls = static_cast<tCalls*>(context);
  if (reason != 101 || status == nullptr || status->code != 0 || status->text != nullptr ||
      status->capacity != 0 || status->reallocate != defaultReallocate) {
    ++calls->badArguments;
  }
  if (calls->unregistered.load()) ++calls->afterUnregister;
  // The record is the tracker's: what is left in it is released after the
  // call (the leak check of the sanitizer builds sees it otherwise).
  if (status != nullptr) {
    takeCode(*status, -1);
    setText(*status, "{\"left\":\"behind\"}");
  }
  {
    std::lock_guard<std::mutex> lock(gCallsMutex);
    ++calls->count;
  }
  gCallsChanged.notify_all();
}

// Waits until `calls` saw at least `n` calls (false after 5 s).
bool waitForCalls(const tCalls& calls, int n) {
  std::unique_lock<std::mutex> lock(gCallsMutex);
  return gCallsChanged.wait_for(lock, 5s, [&] { return calls.count.load() >= n; });
}

// Waits until the manager counts `n` observers (false after 5 s).
bool waitForObservers(int n) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(1ms)) {
    if (observers() == n) return true;
  }
  return false;
}

// The distinct interconnect buses of a session's terminals.
std::set<std::string> busesOf(const tSession& session) {
  std::set<std::string> names;
  for (const auto& item : session.dictionary().terminals()) {
    names.insert(simtest::S(item.second.interconnectBusName));
  }
  return names;
}

class DemotionTracker : public ::testing::Test {
 protected:
  void SetUp() override {
    qzkelu_sim_reset();
    tOwnStatus status;
    startUp(status.record);
    tDemotionTracker::create(status.record);
    ASSERT_EQ(status.record.code, 0) << (status.record.text ? status.record.text : "");
    tracker = tDemotionTracker::instance();
    ASSERT_NE(tracker, nullptr);
  }
  void TearDown() override {
    closeAll();
    EXPECT_EQ(observers(), 0);
    tDemotionTracker::destroy();
    EXPECT_EQ(tDemotionTracker::instance(), nullptr);
    shutDown();
    qzkelu_sim_clearFaults();
    qzkelu_sim_reset();
  }

  tSession& open(const char* chassis = "PXIChassis1") {
    tSession* s = qzNew<tSession>(chassis, nullptr);
    sessions.push_back(s);
    return *s;
  }
  void close(tSession& session) {
    tracker->unregisterSession(&session);
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (*it == &session) {
        sessions.erase(it);
        break;
      }
    }
    qzDelete(&session);
  }
  void closeAll() {
    for (tSession* s : sessions) {
      tracker->unregisterSession(s);
      qzDelete(s);
    }
    sessions.clear();
  }
  void enter(tSession& session, tCalls& calls) {
    tracker->registerSession(&session, demoted, &calls);
  }

  // Waits until the worker has handled every event posted so far: a new
  // session on a bus of its own is told of a demotion posted after them, and
  // the worker handles events in order. (When no other session keeps the
  // worker, this starts a fresh one, and earlier events are gone with the
  // old observer.)
  void flush() {
    tSession& probe = open("DRUX1");
    const std::set<std::string> buses = busesOf(probe);
    ASSERT_EQ(buses.size(), 1u);
    probes.push_back(std::make_unique<tCalls>());
    enter(probe, *probes.back());
    ASSERT_EQ(qzkelu_sim_demote(buses.begin()->c_str()), 0);
    ASSERT_TRUE(waitForCalls(*probes.back(), 1));
    EXPECT_EQ(probes.back()->badArguments, 0);
  }

  tDemotionTracker* tracker = nullptr;
  std::vector<tSession*> sessions;
  std::vector<std::unique_ptr<tCalls>> probes;  // outlive the sessions they belong to
};

TEST_F(DemotionTracker, SessionsOfTheChassisHaveSeveralBuses) {
  // The cases below rely on it.
  EXPECT_GE(busesOf(open()).size(), 2u);
}

TEST_F(DemotionTracker, OneEventTellsEverySessionOnItsBusOnce) {
  tSession& first = open();
  tSession& second = open();
  tSession& other = open("PXIChassis2");
  tCalls firstCalls, secondCalls, otherCalls;
  enter(first, firstCalls);
  enter(second, secondCalls);
  enter(other, otherCalls);
  const std::string bus = *busesOf(first).begin();
  ASSERT_EQ(busesOf(other).count(bus), 0u);

  ASSERT_EQ(qzkelu_sim_demote(bus.c_str()), 0);
  ASSERT_TRUE(waitForCalls(firstCalls, 1));
  ASSERT_TRUE(waitForCalls(secondCalls, 1));
  // A second event for that bus tells neither again.
  ASSERT_EQ(qzkelu_sim_demote(bus.c_str()), 0);
  flush();
  EXPECT_EQ(firstCalls.count, 1);
  EXPECT_EQ(secondCalls.count, 1);
  EXPECT_EQ(otherCalls.count, 0);
  EXPECT_EQ(firstCalls.badArguments + secondCalls.badArguments, 0);
}

TEST_F(DemotionTracker, ASessionOnSeveralBusesIsToldOnce) {
  tSession& session = open();
  tCalls calls;
  enter(session, calls);
  for (const std::string& bus : busesOf(session)) {
    SCOPED_TRACE(bus);
    ASSERT_EQ(qzkelu_sim_demote(bus.c_str()), 0);
  }
  flush();
  EXPECT_EQ(calls.count, 1);
}

TEST_F(DemotionTracker, OnlyKindTwoForAKnownBusTellsAnybody) {
  tSession& session = open();
  tCalls calls;
  enter(session, calls);
  const std::string bus = *busesOf(session).begin();
  struct Case {
    uint32_t kind;
    std::string bus;
  } cases[] = {
      {0, bus},
      {1, bus},
      {3, bus},
      {0xFFFFFFFFu, bus},
      {2, "NoSuchBus"},
      {2, ""},
      {2, bus.substr(0, bus.size() - 1)},
      {2, bus + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.bus);
    ASSERT_TRUE(c.kind != 2 || busesOf(session).count(c.bus) == 0);
    qzkelu_sim_postEvent(c.kind, c.bus.c_str());
    flush();
    EXPECT_EQ(calls.count, 0);
  }
  // Kind 2 for the bus itself does.
  qzkelu_sim_postEvent(2, bus.c_str());
  EXPECT_TRUE(waitForCalls(calls, 1));
}

TEST_F(DemotionTracker, NullFunctionOrSessionRegistersNothing) {
  tSession& session = open();
  tCalls calls;
  tracker->registerSession(&session, nullptr, &calls);
  tracker->registerSession(nullptr, demoted, &calls);
  EXPECT_EQ(observers(), 0);
  // Unregistering what was never registered, or null, changes nothing.
  tSession& other = open();
  tCalls otherCalls;
  enter(other, otherCalls);
  tracker->unregisterSession(&session);
  tracker->unregisterSession(nullptr);
  EXPECT_EQ(observers(), 1);
  ASSERT_EQ(qzkelu_sim_demote(busesOf(session).begin()->c_str()), 0);
  ASSERT_TRUE(waitForCalls(otherCalls, 1));
  EXPECT_EQ(calls.count, 0);
}

TEST_F(DemotionTracker, WorkerExistsExactlyWhileARegisteredSessionHasBuses) {
  // (Every session has terminals: one without fails at construction.)
  EXPECT_EQ(observers(), 0);
  tCalls firstCalls, secondCalls, thirdCalls;
  tSession& first = open();
  tSession& second = open();
  enter(first, firstCalls);
  EXPECT_EQ(observers(), 1);
  enter(second, secondCalls);
  EXPECT_EQ(observers(), 1);
  EXPECT_EQ(snapshottest::calls("observerCreate"), 1u);
  close(first);
  EXPECT_EQ(observers(), 1);
  // The last session with buses stops and joins the worker, and its
  // observer is gone once unregistering returns.
  close(second);
  EXPECT_EQ(observers(), 0);

  // A new registration starts a fresh worker with a fresh observer.
  tSession& third = open();
  enter(third, thirdCalls);
  EXPECT_EQ(observers(), 1);
  EXPECT_EQ(snapshottest::calls("observerCreate"), 2u);
  ASSERT_EQ(qzkelu_sim_demote(busesOf(third).begin()->c_str()), 0);
  EXPECT_TRUE(waitForCalls(thirdCalls, 1));
}

TEST_F(DemotionTracker, ObserverFailureTellsEverySessionStillToBeToldAndRecovers) {
  struct Case {
    const char* name;
    void (*fail)();
  } cases[] = {
      {"failObservers", [] { qzkelu_sim_failObservers(); }},
      {"waitForEvent fault",
       [] {
         // The worker waits already: the fault hits its next wait, after
         // the event that wakes it.
         ASSERT_EQ(qzkelu_sim_injectFault("waitForEvent", -54107, 0, 1), 0);
         qzkelu_sim_postEvent(1, "PXIChassis1TriggerBus1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tSession& told = open();
    tSession& waiting = open();
    tSession& elsewhere = open("PXIChassis2");
    tCalls toldCalls, waitingCalls, elsewhereCalls, laterCalls;
    enter(told, toldCalls);
    enter(elsewhere, elsewhereCalls);
    const std::string bus = *busesOf(told).begin();
    ASSERT_EQ(qzkelu_sim_demote(bus.c_str()), 0);
    ASSERT_TRUE(waitForCalls(toldCalls, 1));
    enter(waiting, waitingCalls);
    const uint64_t created = snapshottest::calls("observerCreate");

    c.fail();
    ASSERT_TRUE(waitForCalls(waitingCalls, 1));
    ASSERT_TRUE(waitForCalls(elsewhereCalls, 1));
    EXPECT_EQ(toldCalls.count, 1) << "told already: not again";
    // The worker goes on with a new observer and hears the next demotion.
    EXPECT_TRUE(waitForObservers(1));
    EXPECT_EQ(snapshottest::calls("observerCreate"), created + 1);
    tSession& later = open();
    enter(later, laterCalls);
    ASSERT_EQ(qzkelu_sim_demote(bus.c_str()), 0);
    EXPECT_TRUE(waitForCalls(laterCalls, 1));
    EXPECT_EQ(waitingCalls.count, 1);
    EXPECT_EQ(elsewhereCalls.count, 1);

    for (tSession* s : {&told, &waiting, &elsewhere, &later}) close(*s);
    EXPECT_EQ(observers(), 0);
  }
}

TEST_F(DemotionTracker, NoObserverAfterAFailureIsRetriedUntilOneIsMade) {
  tSession& session = open();
  tSession& waiting = open();
  tCalls calls, waitingCalls;
  enter(session, calls);
  const uint64_t created = snapshottest::calls("observerCreate");
  // The replacement after the failed wait fails, and so does every retry
  // until the fault is cleared.
  ASSERT_EQ(qzkelu_sim_injectFault("observerCreate", -54107, 0, 0), 0);
  qzkelu_sim_failObservers();
  ASSERT_TRUE(waitForCalls(calls, 1)) << "a failed wait tells, observer or not";
  EXPECT_TRUE(waitForObservers(0));
  enter(waiting, waitingCalls);  // the worker runs: no observer is made here
  // Without an observer the worker neither waits on a missing one nor spins:
  // it tries again after a pause.
  std::this_thread::sleep_for(300ms);
  const uint64_t attempts = snapshottest::calls("observerCreate") - created;
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, 8u);
  EXPECT_EQ(observers(), 0);
  EXPECT_EQ(waitingCalls.count, 0);

  // Once the manager lets it, the worker has an observer again. Demotions of
  // the time without one went unheard: the session registered meanwhile is
  // told on recovery, and the others hear the next demotion.
  qzkelu_sim_clearFaults();
  EXPECT_TRUE(waitForObservers(1));
  EXPECT_TRUE(waitForCalls(waitingCalls, 1));
  tSession& later = open();
  tCalls laterCalls;
  enter(later, laterCalls);
  ASSERT_EQ(qzkelu_sim_demote(busesOf(later).begin()->c_str()), 0);
  EXPECT_TRUE(waitForCalls(laterCalls, 1));
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(waitingCalls.count, 1);

  // Unregistering stops a worker that is between attempts too.
  ASSERT_EQ(qzkelu_sim_injectFault("observerCreate", -54107, 0, 0), 0);
  qzkelu_sim_failObservers();
  EXPECT_TRUE(waitForObservers(0));
  const auto before = std::chrono::steady_clock::now();
  closeAll();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  qzkelu_sim_clearFaults();
}

TEST_F(DemotionTracker, FailedWorkerStartFailsTheRegistrationAndLeavesNothing) {
  struct Case {
    const char* name;
    void (*inject)();
    int32_t code;
    std::string details;
  } cases[] = {
      {"observer", [] { ASSERT_EQ(qzkelu_sim_injectFault("observerCreate", -54107, 0, 1), 0); },
       -54107, simtest::details(nullptr, "src/qzkelra/tDemotionTracker.cpp")},
      {"thread creation", [] { nQZORBA000::TEST_failThreadCreations(1); }, -52008,
       R"({"file":"src/quarks/thread.cpp","line":#,"component":"qzkelra"})"},
      {"thread priority", [] { nQZORBA000::TEST_failThreadPriorities(1); }, -52008,
       R"({"file":"src/quarks/thread.cpp","line":#,"component":"qzkelra"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tSession& session = open();
    tCalls calls;
    c.inject();
    simtest::tRaised raised = simtest::raisedBy([&] { enter(session, calls); });
    EXPECT_TRUE(raised.raised);
    EXPECT_EQ(raised.code, c.code);
    EXPECT_EQ(raised.details, c.details);
    EXPECT_EQ(observers(), 0);

    // Nothing of it stayed registered: a later session is told alone.
    tSession& next = open();
    tCalls nextCalls;
    enter(next, nextCalls);
    ASSERT_EQ(qzkelu_sim_demote(busesOf(next).begin()->c_str()), 0);
    ASSERT_TRUE(waitForCalls(nextCalls, 1));
    flush();
    EXPECT_EQ(calls.count, 0);
    closeAll();
    EXPECT_EQ(observers(), 0);
  }
}

TEST_F(DemotionTracker, OutOfMemoryAtEveryAllocationOfARegistrationUndoesIt) {
  tSession& session = open();
  tCalls calls;
  bool registered = false;
  for (int64_t nth = 1; !registered && nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    const uint64_t before = qzhuxu_allocationCount();
    qzhuxu_failAllocation(nth);
    bool failed = false;
    try {
      enter(session, calls);
    } catch (const std::bad_alloc&) {
      failed = true;
    } catch (const qzerr::ExceptionBase& e) {
      failed = true;
      EXPECT_EQ(e.status.code, QZKELU_STATUS_OUT_OF_MEMORY);  // the observer's own
    }
    qzhuxu_failAllocation(0);
    const bool hit = qzhuxu_allocationCount() - before >= static_cast<uint64_t>(nth);
    EXPECT_EQ(failed, hit);
    if (failed) {
      EXPECT_EQ(observers(), 0);
    } else {
      registered = true;
    }
  }
  ASSERT_TRUE(registered);
  ASSERT_EQ(qzkelu_sim_demote(busesOf(session).begin()->c_str()), 0);
  ASSERT_TRUE(waitForCalls(calls, 1));
  flush();
  EXPECT_EQ(calls.count, 1);
}

TEST_F(DemotionTracker, NoCallAfterUnregisterReturnsWhileEventsArrive) {
  tSession& keeper = open();  // keeps the worker alive between rounds
  tCalls keeperCalls;
  enter(keeper, keeperCalls);
  const std::string bus = *busesOf(keeper).begin();
  std::atomic<bool> done{false};
  std::thread poster([&] {
    while (!done.load()) {
      qzkelu_sim_postEvent(2, bus.c_str());
      std::this_thread::sleep_for(50us);
    }
  });
  std::vector<std::unique_ptr<tCalls>> rounds;
  for (int i = 0; i < 200; ++i) {
    tSession& session = open();
    rounds.push_back(std::make_unique<tCalls>());
    tCalls& calls = *rounds.back();
    enter(session, calls);
    if (i % 2 == 0) std::this_thread::yield();
    tracker->unregisterSession(&session);
    calls.unregistered.store(true);
    close(session);
  }
  // On a loaded machine the rounds can end before the poster's first event.
  EXPECT_TRUE(waitForCalls(keeperCalls, 1));
  done.store(true);
  poster.join();
  flush();
  int told = 0;
  for (const auto& calls : rounds) {
    EXPECT_EQ(calls->afterUnregister, 0);
    EXPECT_LE(calls->count, 1);
    told += calls->count;
  }
  EXPECT_EQ(keeperCalls.count, 1);
  RecordProperty("told", told);
}

TEST_F(DemotionTracker, StressRegistrationsAgainstDemotionsAndFailures) {
  constexpr int kCreators = 4;
  constexpr int kRounds = 25;
  const std::vector<std::string> buses = [&] {
    tSession& s = open();
    std::set<std::string> names = busesOf(s);
    close(s);
    return std::vector<std::string>(names.begin(), names.end());
  }();
  std::vector<std::unique_ptr<tCalls>> all(kCreators * kRounds);
  for (auto& calls : all) calls = std::make_unique<tCalls>();

  std::atomic<int> creatorsLeft{kCreators};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCreators; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        tCalls& calls = *all[t * kRounds + r];
        try {
          tSession* session = qzNew<tSession>("PXIChassis1", nullptr);
          ASSERT_NE(session, nullptr);
          tracker->registerSession(session, demoted, &calls);
          if (r % 3 == 0) std::this_thread::sleep_for(1ms);
          tracker->unregisterSession(session);
          calls.unregistered.store(true);
          qzDelete(session);
        } catch (const qzerr::ExceptionBase& e) {
          ADD_FAILURE() << e.status.code << " " << (e.json() ? e.json() : "");
        }
      }
      --creatorsLeft;
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; creatorsLeft.load() > 0; ++i) {
        if (t == 1 && i % 16 == 0) {
          qzkelu_sim_failObservers();
        } else {
          qzkelu_sim_demote(buses[i % buses.size()].c_str());
        }
        std::this_thread::yield();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(observers(), 0);
  int told = 0;
  for (const auto& calls : all) {
    EXPECT_LE(calls->count, 1);
    EXPECT_EQ(calls->afterUnregister, 0);
    EXPECT_EQ(calls->badArguments, 0);
    told += calls->count;
  }
  // Demotions and failures were posted all along: some sessions heard them.
  EXPECT_GT(told, 0);
}

// ---- creation of the library's tracker -------------------------------------------------

TEST(DemotionTrackerCreation, FailuresAreReportedIntoTheRecord) {
  struct Case {
    const char* name;
    void (*inject)();
    int32_t code;
    std::string details;
    bool made;
  } cases[] = {
      {"allocation", [] { qzhuxu_failAllocation(1); }, -52000, "", false},
      {"lock", [] { quarks::TEST_failLockInitialisations(1); }, -52000,
       R"({"file":"src/quarks/synchronization.cpp","line":862,"component":"qzkelra"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tOwnStatus status;
    c.inject();
    tDemotionTracker::create(status.record);
    qzhuxu_failAllocation(0);
    EXPECT_EQ(status.record.code, c.code);
    EXPECT_EQ(status.record.text != nullptr ? std::string(status.record.text) : "", c.details);
    EXPECT_EQ(tDemotionTracker::instance() != nullptr, c.made);
    tDemotionTracker::destroy();
    EXPECT_EQ(tDemotionTracker::instance(), nullptr);
  }
}

TEST(DemotionTrackerCreation, AnErrorOnEntryOrASecondCreateMakesNothing) {
  tOwnStatus failed;
  takeCode(failed.record, -3);
  tDemotionTracker::create(failed.record);
  EXPECT_EQ(tDemotionTracker::instance(), nullptr);
  EXPECT_EQ(failed.record.code, -3);

  tOwnStatus status;
  tDemotionTracker::create(status.record);
  tDemotionTracker* first = tDemotionTracker::instance();
  ASSERT_NE(first, nullptr);
  tDemotionTracker::create(status.record);
  EXPECT_EQ(tDemotionTracker::instance(), first);
  EXPECT_EQ(status.record.code, 0);
  tDemotionTracker::destroy();
}

}  // namespace
}  // namespace RoutingAdaptor
