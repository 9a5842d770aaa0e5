// Route handles: how they are numbered within a thread and across threads,
// and what loading and reset do to the numbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ManagerTestUtil.h"
#include "SimTestUtil.h"

namespace {

using snapshottest::snapshot;

constexpr tKelRouteHandle kBlock = 64;  // handles a thread takes at a time

tInterconnectRouteRequest lineRoute(uint32_t line) {
  tInterconnectRouteRequest request;
  request.sourceBus.assign("B1");
  request.destinationBus.assign("B1");
  request.sourceLine = request.destinationLine = line;
  return request;
}

tKelRouteHandle createOne(uint32_t line = 0) {
  tPlainStatus status = 0;
  tKelRouteHandle handle = 0;
  iKelManager2::getInstance(status)->createRoute(lineRoute(line), handle, status);
  EXPECT_EQ(status, 0);
  return handle;
}

// `count` routes made on a thread of their own.
std::vector<tKelRouteHandle> createOnNewThread(size_t count) {
  std::vector<tKelRouteHandle> handles;
  std::thread([&] {
    for (size_t i = 0; i < count; ++i) handles.push_back(createOne());
  }).join();
  return handles;
}

std::vector<tKelRouteHandle> range(tKelRouteHandle first, size_t count) {
  std::vector<tKelRouteHandle> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = first + i;
  return out;
}

using HandleTest = SimTest;

// Each thread numbers from a block of its own, taken when it needs one, so
// the numbers depend on the order of the calls and on nothing else.
TEST_F(HandleTest, ThreadsNumberFromBlocksTakenInTurn) {
  QZKELRA_SKIP_WITH_MANAGER_SERVICE();  // the service makes every route on one thread
  EXPECT_EQ(createOnNewThread(3), range(1, 3));
  EXPECT_EQ(createOnNewThread(kBlock + 2), range(kBlock + 1, kBlock + 2));
  // This thread's first block comes after the two above.
  EXPECT_EQ(createOne(), 3 * kBlock + 1);
  EXPECT_EQ(createOne(), 3 * kBlock + 2);
}

// Loading and reset start again at 1, for threads that hold a block of the
// earlier numbering too.
TEST_F(HandleTest, ResetAndLoadStartAgainAtOne) {
  QZKELRA_SKIP_WITH_MANAGER_SERVICE();
  struct tCase {
    const char* name;
    bool load;
  };
  for (const tCase& c : {tCase{"reset", false}, tCase{"load", true}}) {
    SCOPED_TRACE(c.name);
    qzkelu_sim_reset();
    createOne();
    std::vector<tKelRouteHandle> other;
    // A second thread holds a block, then makes a route after the reset.
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    std::thread worker;
    {
      worker = std::thread([&] {
        other.push_back(createOne());
        std::unique_lock<std::mutex> lock(m);
        stage = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return stage == 2; });
        lock.unlock();
        other.push_back(createOne());
      });
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return stage == 1; });
      if (c.load) {
        EXPECT_EQ(qzkelu_sim_load("{\"buses\":[{\"name\":\"B1\",\"type\":\"tpxi\",\"lines\":[0]}]}",
                                  nullptr, 0),
                  0);
      } else {
        qzkelu_sim_reset();
      }
      EXPECT_EQ(createOne(), 1u);
      stage = 2;
      cv.notify_all();
    }
    worker.join();
    EXPECT_EQ(other, (std::vector<tKelRouteHandle>{kBlock + 1, kBlock + 1}));
    EXPECT_EQ(createOne(), 2u);
  }
}

// Many threads at once: no handle is 0 or given twice, and each thread's
// handles run up in consecutive blocks.
TEST_F(HandleTest, NoHandleTwiceAcrossThreads) {
  constexpr size_t kThreads = 8;
  constexpr size_t kPerThread = 300;
  std::vector<std::vector<tKelRouteHandle>> made(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < kPerThread; ++i) {
        made[t].push_back(createOne(static_cast<uint32_t>(t)));
        if (i % 3 == 0) {
          tPlainStatus status = 0;
          iKelManager2::getInstance(status)->deleteRoute(made[t].back(), status);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<tKelRouteHandle> all;
  for (const auto& handles : made) {
    EXPECT_TRUE(std::is_sorted(handles.begin(), handles.end()));
    all.insert(handles.begin(), handles.end());
  }
  EXPECT_EQ(all.size(), kThreads * kPerThread);
  EXPECT_EQ(all.count(0), 0u);
  if (!testutil::managerIsRemote()) {
    for (const auto& handles : made) {
      for (size_t i = 1; i < handles.size(); ++i) {
        // Within a block one after the other; a new block starts a block.
        if (handles[i] != handles[i - 1] + 1) {
          EXPECT_EQ((handles[i] - 1) % kBlock, 0u) << i;
        }
      }
    }
  }
}

// The same calls from the same threads in the same order leave the same
// snapshot, whichever threads of the process make them.
TEST_F(HandleTest, SameCallsSameSnapshot) {
  auto history = [] {
    qzkelu_sim_reset();
    std::vector<tKelRouteHandle> first = createOnNewThread(5);
    createOne(1);
    std::vector<tKelRouteHandle> second = createOnNewThread(kBlock + 3);
    tPlainStatus status = 0;
    iKelManager2& routes = *iKelManager2::getInstance(status);
    routes.deleteRoute(first[2], status);
    routes.reserve(second[1], status);
    routes.program(second[1], status);
    EXPECT_EQ(status, 0);
    createOne(2);
    return snapshottest::withoutOwners(snapshot());
  };
  const std::string once = history();
  EXPECT_EQ(history(), once);
}

}  // namespace
