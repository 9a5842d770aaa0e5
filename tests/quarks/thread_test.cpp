#include "quarks/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using nQZORBA000::iThread;
using nQZORBA000::tThreadController;

// A body that waits until released, so tests control when it ends.
class tGate : public iThread {
 public:
  int32_t run() override {
    ran.store(true);
    while (!open.load()) std::this_thread::yield();
    return 7;
  }
  std::atomic<bool> ran{false};
  std::atomic<bool> open{false};
};

std::string baseName(const char* path) {
  std::string p(path);
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

TEST(ThreadController, StartsRunsAndJoins) {
  tGate body;
  tThreadController controller;
  tFixedStatus status;
  controller.start(&body, status);
  ASSERT_EQ(status.code, 0);
  EXPECT_TRUE(controller.running());
  EXPECT_TRUE(controller.started());
  EXPECT_NE(controller.threadId(), 0u);
  body.open.store(true);
  controller.join();
  EXPECT_TRUE(body.ran.load());
  EXPECT_FALSE(controller.running());
  EXPECT_TRUE(controller.started());  // the handle stays until the controller goes
}

TEST(ThreadController, SecondStartWhileRunningFails) {
  tGate body;
  tThreadController controller;
  tFixedStatus status;
  controller.start(&body, status);
  ASSERT_EQ(status.code, 0);
  tFixedStatus second;
  controller.start(&body, second);
  EXPECT_EQ(second.code, -52016);
  EXPECT_EQ(baseName(second.file), "tThreadController.cpp");
  EXPECT_EQ(std::string(second.component), "qzkelra");
  body.open.store(true);
  controller.join();
}

TEST(ThreadController, RestartsAfterJoin) {
  tGate first, second;
  tThreadController controller;
  tFixedStatus status;
  first.open.store(true);
  controller.start(&first, status);
  controller.join();
  second.open.store(true);
  controller.start(&second, status);
  EXPECT_EQ(status.code, 0);
  controller.join();
  EXPECT_TRUE(second.ran.load());
}

// Regression: a body that had ended before its priority was read made the
// start fail with -52008 (the POSIX side read an ended thread as an error).
TEST(ThreadController, ABodyThatEndsAtOnceStartsWithoutError) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    tGate body;
    body.open.store(true);
    tThreadController controller;
    tFixedStatus status;
    controller.start(&body, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_TRUE(controller.started());
    controller.join();
    EXPECT_TRUE(body.ran.load());
  }
}

TEST(ThreadController, PlatformFailures) {
  struct Case {
    const char* name;
    void (*inject)();
    bool bodyRuns;
  } cases[] = {
      {"creation", [] { nQZORBA000::TEST_failThreadCreations(1); }, false},
      {"priority", [] { nQZORBA000::TEST_failThreadPriorities(1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tGate body;
    body.open.store(true);
    tThreadController controller;
    tFixedStatus status;
    c.inject();
    controller.start(&body, status);
    EXPECT_EQ(status.code, -52008);
    EXPECT_EQ(baseName(status.file), "thread.cpp");
    EXPECT_FALSE(controller.running());
    EXPECT_FALSE(controller.started());
    // A thread that was created is the owner's to end and wait for.
    controller.join();
    EXPECT_EQ(body.ran.load(), c.bodyRuns);
  }
}

// Regression: a failed start used to wait for the thread itself, which hung
// for a body that runs until its owner tells it to stop.
TEST(ThreadController, FailedPriorityLeavesTheRunningBodyToItsOwner) {
  tGate body;  // closed: runs until opened
  tThreadController controller;
  tFixedStatus status;
  nQZORBA000::TEST_failThreadPriorities(1);
  controller.start(&body, status);  // returns although the body still runs
  EXPECT_EQ(status.code, -52008);
  EXPECT_FALSE(controller.started());
  while (!body.ran.load()) std::this_thread::yield();
  body.open.store(true);
  controller.join();
  EXPECT_FALSE(controller.running());
}

TEST(ThreadController, ErrorOnEntryStartsNothing) {
  tGate body;
  tThreadController controller;
  tFixedStatus status;
  recordError(status, -1, "qzkelra", "earlier", 1);
  controller.start(&body, status);
  EXPECT_FALSE(controller.started());
  EXPECT_EQ(status.code, -1);
}

}  // namespace
