// Observers of the simulated system: how a wait is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "SimTestUtil.h"

namespace {

using snapshottest::calls;
using snapshottest::member;

// Checks how an observer's blocking wait is answered: by a posted event, a cancel, a failure, an
// overflow, a destroy or an injected fault. The fixture makes one observer per test, and wait()
// folds a single wait into a tAnswer. Posts and cancels made beforehand are kept, so many tests
// need one thread only. To answer a wait that is already blocked, startWaiting() runs it on a
// second thread and finishWaiting() joins that thread before handing out answer_, so the two go in
// pairs.
struct tAnswer {
  bool result = false;
  uint32_t kind = 99;
  std::string bus;
};

class ObserverTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    tPlainStatus status = 0;
    observer_ = iKELObserver::create(status);
    // A fatal failure here makes gtest skip the test body, so the tests use observer_ without
    // checking it.
    ASSERT_EQ(status, 0);
    ASSERT_NE(observer_, nullptr);
  }
  void TearDown() override {
    iKELObserver::destroy(observer_);
    SimTest::TearDown();
  }

  // Expects status 0 even when the result is false: failure, overflow and destroy are told by the
  // result alone.
  tAnswer wait() {
    tAnswer answer;
    tKelText bus;
    tPlainStatus status = 0;
    answer.result = observer_->waitForEvent(answer.kind, bus, status);
    answer.bus = bus.c_str();
    EXPECT_EQ(status, 0);
    return answer;
  }

  // Starts a wait on another thread and returns once it is counted: a wait
  // is entered as a waiter before it counts itself, so from then on a post,
  // cancel, failure or destroy reaches it.
  void startWaiting() {
    // Read before the thread starts; a count taken later could already include the new wait, and
    // the loop below would never end.
    const uint64_t before = calls("waitForEvent");
    waiter_ = std::thread([this] { answer_ = wait(); });
    while (calls("waitForEvent") == before) std::this_thread::yield();
  }
  tAnswer finishWaiting() {
    waiter_.join();
    return answer_;
  }

  iKELObserver* observer_ = nullptr;
  std::thread waiter_;
  tAnswer answer_;
};

TEST_F(ObserverTest, PostAnswersTheWait) {
  // With nobody waiting, both events are queued and come out in the order posted.
  EXPECT_EQ(qzkelu_sim_postEvent(2, "B1"), 0);
  EXPECT_EQ(qzkelu_sim_postEvent(7, "DRUX1"), 0);
  tAnswer a = wait();
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.kind, 2u);
  EXPECT_EQ(a.bus, "B1");
  a = wait();
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.kind, 7u);
  EXPECT_EQ(a.bus, "DRUX1");

  startWaiting();
  EXPECT_EQ(qzkelu_sim_postEvent(2, "zLUN1"), 0);
  a = finishWaiting();
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.kind, 2u);
  EXPECT_EQ(a.bus, "zLUN1");
}

TEST_F(ObserverTest, EveryLiveObserverGetsThePost) {
  tPlainStatus status = 0;
  iKELObserver* second = iKELObserver::create(status);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(member("", "observers"), "2");
  // An unknown name is posted all the same, and reported.
  EXPECT_EQ(qzkelu_sim_postEvent(2, "NotABus"), QZKELU_STATUS_UNKNOWN_BUS);
  // Taking the event here leaves it in place for the second observer, which still receives its
  // own.
  EXPECT_EQ(wait().bus, "NotABus");
  uint32_t kind = 0;
  tKelText bus;
  EXPECT_TRUE(second->waitForEvent(kind, bus, status));
  EXPECT_STREQ(bus.c_str(), "NotABus");
  iKELObserver::destroy(second);
  EXPECT_EQ(member("", "observers"), "1");
  EXPECT_EQ(qzkelu_sim_postEvent(2, nullptr), QZKELU_STATUS_BAD_ARGUMENT);
}

TEST_F(ObserverTest, CancelBeforeTheWaitAnswersTheNextWait) {
  observer_->cancelWait();
  observer_->cancelWait();  // one pending cancel, not two
  tAnswer a = wait();
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.kind, kKelEventCancelled);
  EXPECT_EQ(a.bus, "");
  // The cancel was used up: the next wait blocks until something comes.
  startWaiting();
  qzkelu_sim_postEvent(2, "B1");
  a = finishWaiting();
  // Had the second cancelWait() counted too, this kind would be kKelEventCancelled.
  EXPECT_EQ(a.kind, 2u);
  EXPECT_EQ(a.bus, "B1");
}

TEST_F(ObserverTest, CancelDuringTheWait) {
  startWaiting();
  observer_->cancelWait();
  tAnswer a = finishWaiting();
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.kind, kKelEventCancelled);
}

TEST_F(ObserverTest, FailureAnswersFalseOnce) {
  qzkelu_sim_postEvent(2, "B1");
  qzkelu_sim_failObservers();
  // The failure comes ahead of the B1 event posted before it, and that event is lost.
  EXPECT_FALSE(wait().result);
  // Blocked waits fail too.
  startWaiting();
  qzkelu_sim_failObservers();
  EXPECT_FALSE(finishWaiting().result);
  qzkelu_sim_postEvent(2, "DRUX1");
  tAnswer a = wait();
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.bus, "DRUX1");
}

TEST_F(ObserverTest, OverflowAnswersFalse) {
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(qzkelu_sim_postEvent(2, "B1"), 0);
  // A full queue still answers every event.
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(wait().result);
  // One post more than the queue holds still returns 0; the overflow shows only at the next wait.
  for (int i = 0; i < 1025; ++i) ASSERT_EQ(qzkelu_sim_postEvent(2, "B1"), 0);
  EXPECT_FALSE(wait().result);
  qzkelu_sim_postEvent(3, "DRUX1");
  // The single false answer cleared the backlog, so kind 3 arrives next and not one of the old
  // kind 2 events.
  tAnswer a = wait();
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.kind, 3u);
}

TEST_F(ObserverTest, DestroyWakesTheWaiter) {
  startWaiting();
  iKELObserver::destroy(observer_);
  // Keeps TearDown from destroying the observer a second time.
  observer_ = nullptr;
  EXPECT_FALSE(finishWaiting().result);
  EXPECT_EQ(member("", "observers"), "0");
  iKELObserver::destroy(nullptr);
}

TEST_F(ObserverTest, ResetDropsQueuedEventsButKeepsObservers) {
  qzkelu_sim_postEvent(2, "B1");
  qzkelu_sim_failObservers();
  qzkelu_sim_reset();
  EXPECT_EQ(member("", "observers"), "1");
  qzkelu_sim_postEvent(4, "DRUX1");
  // Neither the failure nor B1 outlives the reset, so the first answer is the event posted after
  // it.
  tAnswer a = wait();
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.kind, 4u);
}

TEST_F(ObserverTest, FaultedWaitAnswersFalseWithItsStatus) {
  qzkelu_sim_postEvent(2, "B1");
  ASSERT_EQ(qzkelu_sim_injectFault("waitForEvent", -17, 0, 1), 0);
  uint32_t kind = 99;
  tKelText bus;
  tPlainStatus status = 0;
  // Called directly because wait() expects status 0. The fault leaves kind at its initial 99.
  EXPECT_FALSE(observer_->waitForEvent(kind, bus, status));
  EXPECT_EQ(status, -17);
  EXPECT_EQ(kind, 99u);
  // The event was not taken.
  tAnswer a = wait();
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.bus, "B1");
}

}  // namespace
