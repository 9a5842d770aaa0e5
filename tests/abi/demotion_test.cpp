// Demotion callbacks through the exports, on the simulated system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "AbiHost.h"
#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

using abihost::tHostStatus;
using snapshottest::snapshot;
using ::testing::HasSubstr;

// A failed load is only a non-fatal expectation here and the reference is returned anyway, so the
// null check in SetUp is what stops a test before it calls through an empty table.
abihost::tLibrary& library() {
  std::string error;
  abihost::tLibrary& l = abihost::loadedLibrary(&error);
  EXPECT_EQ(error, "");
  return l;
}

// One session's callback: counts calls and checks what it is given.
struct tListener {
  // Both fields are atomic because the callback can run on another thread while the test polls
  // them.
  std::atomic<int> calls{0};
  std::atomic<bool> wellFormed{true};
  static void onDemotion(void* context, uint32_t reason, qzStatus* status) {
    tListener& self = *static_cast<tListener*>(context);
    // The verdict is written before the count is raised, so a test that has seen the call counted
    // also sees whether its arguments were right.
    if (reason != 101 || status == nullptr || status->code != 0) self.wellFormed = false;
    self.calls.fetch_add(1);
  }
};

// Waits, bounded, until `done` holds.
template <class F>
bool eventually(F done) {
  // At most 400 waits of 5 ms, about two seconds, so a callback that never comes fails the test
  // instead of hanging it.
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Reads the number straight after the key in the snapshot text. The key with its quotes and colon
// is 12 characters long, hence the offset; a missing key gives -1, which matches no expected
// count.
int observers() {
  std::string s = snapshot();
  size_t at = s.find("\"observers\":");
  return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 12);
}

class Demotion : public ::testing::Test {
 protected:
  // Faults are cleared before and after each test, so one left unused cannot hit a later test.
  void SetUp() override {
    ASSERT_NE(library().x.createSessionWithDemotionFunc, nullptr);
    qzkelu_sim_clearFaults();
  }
  void TearDown() override { qzkelu_sim_clearFaults(); }
  static const abihost::tExports& x() { return library().x; }
  // A null listener also passes a null callback, which gives a session that takes no part in
  // demotions. The listener is handed over as a raw pointer, so it must outlive the session.
  qzkelraSession* open(tListener* listener, const char* name = "PXIChassis1") {
    tHostStatus status;
    qzkelraSession* s = x().createSessionWithDemotionFunc(
        name, nullptr, listener != nullptr ? tListener::onDemotion : nullptr, listener,
        status.get());
    EXPECT_EQ(status->code, 0) << status.details();
    return s;
  }
};

TEST_F(Demotion, EachSessionOnTheBusIsToldOnce) {
  tListener a, b, other;
  qzkelraSession* sa = open(&a);
  qzkelraSession* sb = open(&b);
  qzkelraSession* so = open(&other, "{B1}");
  qzkelraSession* quiet = open(nullptr);
  ASSERT_EQ(qzkelu_sim_demote("PXIChassis1TriggerBus2"), 0);
  EXPECT_TRUE(eventually([&] { return a.calls == 1 && b.calls == 1; }));
  ASSERT_EQ(qzkelu_sim_demote("PXIChassis1TriggerBus1"), 0);  // another bus, same sessions
  ASSERT_EQ(qzkelu_sim_postEvent(5, "B1"), 0);                // not a demotion
  // A call that must not come cannot be polled for, so the test gives a wrong one time to arrive
  // before it checks the counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(other.calls, 0);
  EXPECT_TRUE(a.wellFormed && b.wellFormed);
  for (qzkelraSession* s : {sa, sb, so, quiet}) x().destroySession(s);
}

// The observer count follows the sessions that have a callback: a quiet session leaves it at 0,
// and it returns to 1 after having dropped to 0. The counts are read without waiting, so creating
// and destroying a session must settle the observer before they return.
TEST_F(Demotion, WorkerLivesWhileSessionsAreRegistered) {
  EXPECT_EQ(observers(), 0);
  tListener a;
  qzkelraSession* quiet = open(nullptr);
  EXPECT_EQ(observers(), 0);
  qzkelraSession* s = open(&a);
  EXPECT_EQ(observers(), 1);
  x().destroySession(s);
  EXPECT_EQ(observers(), 0);
  s = open(&a);
  EXPECT_EQ(observers(), 1);
  x().destroySession(s);
  x().destroySession(quiet);
  EXPECT_EQ(observers(), 0);
}

TEST_F(Demotion, ObserverFailureTellsEverySessionOnce) {
  tListener a, b;
  qzkelraSession* sa = open(&a);
  qzkelraSession* sb = open(&b, "DRUX1");
  qzkelu_sim_failObservers();
  EXPECT_TRUE(eventually([&] { return a.calls == 1 && b.calls == 1; }));
  // The worker waits on a fresh observer; a told session is not told again.
  EXPECT_TRUE(eventually([] { return observers() == 1; }));
  qzkelu_sim_demote("DRUX1");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(b.calls, 1);
  x().destroySession(sa);
  x().destroySession(sb);
}

// The injected code must reach the caller's status unchanged, and the half-made session must leave
// no observer, client object or attachment behind.
TEST_F(Demotion, FailedObserverCreationFailsTheCreation) {
  tListener a;
  ASSERT_EQ(qzkelu_sim_injectFault("observerCreate", -54200, 0, 1), 0);
  tHostStatus status;
  EXPECT_EQ(x().createSessionWithDemotionFunc("PXIChassis1", nullptr, tListener::onDemotion, &a,
                                              status.get()),
            nullptr);
  EXPECT_EQ(status->code, -54200);
  std::string s = snapshot();
  EXPECT_EQ(observers(), 0);
  EXPECT_THAT(s, ::testing::Not(HasSubstr("\"createdByClient\":true")));
  EXPECT_FALSE(snapshottest::somethingAttached(s));
}

TEST_F(Demotion, NoCallAfterDestroy) {
  // Demotion and destruction race, so the test repeats. Either may win: the count may be 0 or 1,
  // but it must not move once destroySession has returned.
  for (int round = 0; round < 20; ++round) {
    tListener a;
    qzkelraSession* s = open(&a);
    std::thread poster([] { qzkelu_sim_demote("PXIChassis1TriggerBus1"); });
    x().destroySession(s);
    // Read before the join, so that a callback set off by a late demotion shows up as a
    // difference.
    int seen = a.calls;
    poster.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(a.calls, seen);  // nothing after destroySession returned
  }
}

}  // namespace
