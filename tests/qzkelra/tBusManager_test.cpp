#include "qzkelra/tBusManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "SimTestUtil.h"
#include "StatusTestUtil.h"
#include "qzhuxu/qzhuxuTestHooks.h"
#include "qzkelra/tLibrary.h"
#include "qzkelra/tSharedRouteTracker.h"
#include "qzkelra/utils.h"

namespace RoutingAdaptor {
namespace {

using simtest::raisedBy;
using snapshottest::createdBuses;

const char* const kManagerFile = "src/qzkelra/tBusManager.cpp";

tLineSet lineZero() {
  tLineSet lines;
  lines.add(0);
  return lines;
}

class BusManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    qzkelu_sim_reset();
    manager_ = tBusManager::create(status_.record);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(status_.record.code, 0);
  }
  void TearDown() override {
    tBusManager::destroy(manager_);
    qzhuxu_failAllocation(0);
    qzkelu_sim_reset();
  }

  tOwnStatus status_;
  tBusManager* manager_ = nullptr;
};

TEST_F(BusManagerTest, SharesABusByNameAndReleasesItWithTheLastUse) {
  iInterconnectBus* first = manager_->findOrCreate("PXIChassis1Clk10In1_Vesk", lineZero());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(createdBuses(), std::vector<std::string>{"PXIChassis1Clk10In1_Vesk"});
  for (const snapshottest::tBusState& bus : snapshottest::buses()) {
    if (bus.createdByClient) {
      EXPECT_EQ(bus.type, "pc10");
    }
  }

  EXPECT_EQ(manager_->findOrCreate("PXIChassis1Clk10In1_Vesk", lineZero()), first);
  EXPECT_EQ(snapshottest::calls("createInterconnectBus"), 1u);

  manager_->release(first);
  EXPECT_EQ(createdBuses(), std::vector<std::string>{"PXIChassis1Clk10In1_Vesk"});
  manager_->release(first);
  EXPECT_TRUE(createdBuses().empty());

  // One release too many: the entry is gone.
  const simtest::tRaised extra = raisedBy([&] { manager_->release(first); });
  EXPECT_TRUE(extra.raised);
  EXPECT_EQ(extra.code, -50004);
  EXPECT_EQ(extra.details, simtest::details("(-4 + -50000)", kManagerFile));

  // A later request makes a new bus.
  iInterconnectBus* again = manager_->findOrCreate("PXIChassis1Clk10In1_Vesk", lineZero());
  EXPECT_EQ(snapshottest::calls("createInterconnectBus"), 2u);
  manager_->release(again);
  EXPECT_TRUE(createdBuses().empty());
}

TEST_F(BusManagerTest, NamesThatDifferOnlyByIndexAreTwoBuses) {
  iInterconnectBus* one = manager_->findOrCreate("PXIChassis1Clk10In1_Vesk", lineZero());
  iInterconnectBus* two = manager_->findOrCreate("PXIChassis1Clk10In2_Vesk", lineZero());
  EXPECT_NE(one, two);
  EXPECT_EQ(manager_->findOrCreate("PXIChassis1Clk10In2_Vesk", lineZero()), two);
  EXPECT_EQ(createdBuses(),
            (std::vector<std::string>{"PXIChassis1Clk10In1_Vesk", "PXIChassis1Clk10In2_Vesk"}));
  manager_->release(one);
  EXPECT_EQ(createdBuses(), std::vector<std::string>{"PXIChassis1Clk10In2_Vesk"});
  manager_->release(two);
  EXPECT_EQ(createdBuses(), std::vector<std::string>{"PXIChassis1Clk10In2_Vesk"});
  manager_->release(two);
  EXPECT_TRUE(createdBuses().empty());
}

TEST_F(BusManagerTest, ReleasingNullDoesNothing) {
  manager_->release(nullptr);
  iInterconnectBus* bus = manager_->findOrCreate("X_Vesk", lineZero());
  manager_->release(nullptr);
  EXPECT_EQ(createdBuses(), std::vector<std::string>{"X_Vesk"});
  manager_->release(bus);
}

// A failing manager call raises its status (no error constant) and changes
// nothing: the next request finds no stale entry.
TEST_F(BusManagerTest, ManagerFailuresRaiseTheirStatusAndAddNothing) {
  struct Case {
    const char* operation;
    bool withListedBus;  // a bus is listed first, so its name is asked
  } cases[] = {
      {"getInstance", false},
      {"createInterconnectBus", false},
      {"createInterconnectBus", true},
      {"getName", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    iInterconnectBus* listed =
        c.withListedBus ? manager_->findOrCreate("Listed_Vesk", lineZero()) : nullptr;
    ASSERT_EQ(qzkelu_sim_injectFault(c.operation, -54321, 0, 1), 0);
    const simtest::tRaised failed =
        raisedBy([&] { manager_->findOrCreate("New_Vesk", lineZero()); });
    EXPECT_TRUE(failed.raised);
    EXPECT_EQ(failed.code, -54321);
    EXPECT_EQ(failed.details, simtest::details(nullptr, kManagerFile));
    EXPECT_EQ(createdBuses(), c.withListedBus ? std::vector<std::string>{"Listed_Vesk"}
                                              : std::vector<std::string>{});

    // Nothing was added: one find-or-create and one release make and remove
    // the bus.
    iInterconnectBus* made = manager_->findOrCreate("New_Vesk", lineZero());
    manager_->release(made);
    manager_->release(listed);
    EXPECT_TRUE(createdBuses().empty());
  }
}

// A last release that cannot get the manager instance keeps the bus (it is
// still made at the manager): the next request of its name takes the same bus
// up again, and its next last use releases it.
TEST_F(BusManagerTest, ReleaseWithoutTheManagerKeepsTheBusForTheNextRequest) {
  for (int uses : {1, 3}) {
    SCOPED_TRACE(uses);
    iInterconnectBus* bus = nullptr;
    for (int i = 0; i < uses; ++i) bus = manager_->findOrCreate("Kept_Vesk", lineZero());
    for (int i = 1; i < uses; ++i) manager_->release(bus);
    ASSERT_EQ(qzkelu_sim_injectFault("getInstance", -54321, 0, 1), 0);
    manager_->release(bus);  // reports nothing, as before
    EXPECT_EQ(createdBuses(), std::vector<std::string>{"Kept_Vesk"});

    // No use is left to give back.
    EXPECT_EQ(raisedBy([&] { manager_->release(bus); }).code, -50004);

    const uint64_t created = snapshottest::calls("createInterconnectBus");
    EXPECT_EQ(manager_->findOrCreate("Kept_Vesk", lineZero()), bus);
    EXPECT_EQ(snapshottest::calls("createInterconnectBus"), created);
    manager_->release(bus);
    EXPECT_TRUE(createdBuses().empty());
    EXPECT_EQ(raisedBy([&] { manager_->release(bus); }).code, -50004);
  }
}

TEST_F(BusManagerTest, AnUnreadableNameOfAListedBusIsOutOfMemory) {
  iInterconnectBus* listed = manager_->findOrCreate("Listed_Vesk", lineZero());
  ASSERT_EQ(qzkelu_sim_injectFault("nameAllocation", -1, 0, 1), 0);
  const simtest::tRaised failed =
      raisedBy([&] { manager_->findOrCreate("Listed_Vesk", lineZero()); });
  EXPECT_EQ(failed.code, -50352);
  EXPECT_EQ(
      failed.details,
      simtest::details("status", "src/qzkelsae/tKel.cpp",
                       R"(,"qzkelsae_debug":"[qzkelra] throwIfStlError: stlCheckStatus failed!")"));
  manager_->release(listed);
  EXPECT_TRUE(createdBuses().empty());
}

// Fails each allocation of find-or-create in turn: the listed bus's name
// ends as -50352, the new entry as std::bad_alloc; either leaves no new bus
// at the manager, and no entry.
TEST_F(BusManagerTest, OutOfMemoryReleasesTheNewBus) {
  iInterconnectBus* listed = manager_->findOrCreate("Listed_Vesk", lineZero());
  bool succeeded = false;
  int badAllocs = 0;
  for (int64_t nth = 1; !succeeded && nth < 100; ++nth) {
    SCOPED_TRACE(nth);
    const uint64_t before = qzhuxu_allocationCount();
    qzhuxu_failAllocation(nth);
    try {
      iInterconnectBus* made = manager_->findOrCreate("New_Vesk", lineZero());
      qzhuxu_failAllocation(0);
      // Done once the failure no longer falls inside the call.
      succeeded = qzhuxu_allocationCount() - before < static_cast<uint64_t>(nth);
      manager_->release(made);
    } catch (const qzerr::ExceptionBase& e) {
      qzhuxu_failAllocation(0);
      EXPECT_EQ(e.status.code, -50352);
      EXPECT_EQ(createdBuses(), std::vector<std::string>{"Listed_Vesk"});
    } catch (const std::bad_alloc&) {
      qzhuxu_failAllocation(0);
      ++badAllocs;
      EXPECT_EQ(createdBuses(), std::vector<std::string>{"Listed_Vesk"});
      // No entry was added: a fresh request creates the bus, its one
      // release removes it.
      manager_->release(manager_->findOrCreate("New_Vesk", lineZero()));
    }
    EXPECT_EQ(createdBuses(), std::vector<std::string>{"Listed_Vesk"});
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GE(badAllocs, 1);  // the entry's allocation was among them
  manager_->release(listed);
}

// Many sessions of one chassis at once: the count stays exact, so the bus is
// gone once every use is given back.
TEST_F(BusManagerTest, ConcurrentUsesKeepTheCountExact) {
  iInterconnectBus* held = manager_->findOrCreate("Shared_Vesk", lineZero());
  std::atomic<bool> mismatch{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        iInterconnectBus* bus = manager_->findOrCreate("Shared_Vesk", lineZero());
        if (bus != held) mismatch = true;
        manager_->release(bus);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(mismatch);
  EXPECT_EQ(snapshottest::calls("createInterconnectBus"), 1u);
  manager_->release(held);
  EXPECT_TRUE(createdBuses().empty());
}

// ---- creation at load ------------------------------------------------------------

TEST(BusManagerCreation, OutOfMemoryReportsMemoryFullNamingTheManager) {
  tOwnStatus status;
  qzhuxu_failAllocation(1);
  tBusManager* manager = tBusManager::create(status.record);
  qzhuxu_failAllocation(0);
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(status.record.code, -52000);
  EXPECT_EQ(simtest::withoutLines(status.record.text),
            R"({"file":"src/qzkelra/tBusManager.cpp","line":#,"component":"qzkelra"})");
}

TEST(BusManagerCreation, ALockThatCannotBeMadeFailsTheCreation) {
  tOwnStatus status;
  quarks::TEST_failLockInitialisations(1);
  tBusManager* manager = tBusManager::create(status.record);
  quarks::TEST_failLockInitialisations(0);
  EXPECT_EQ(status.record.code, -52000);
  EXPECT_STREQ(status.record.text,
               R"({"file":"src/quarks/synchronization.cpp","line":862,"component":"qzkelra"})");
  tBusManager::destroy(manager);
}

TEST(BusManagerCreation, AnEarlierErrorCreatesNothing) {
  tOwnStatus status;
  status.record.code = -5;
  EXPECT_EQ(tBusManager::create(status.record), nullptr);
  EXPECT_EQ(status.record.code, -5);
}

// ---- library start-up ----------------------------------------------------------

TEST(LibraryStartUp, MakesAndDestroysTheBusManager) {
  shutDown();  // safe before any start-up
  EXPECT_EQ(libraryBusManager(), nullptr);
  tOwnStatus status;
  startUp(status.record);
  EXPECT_EQ(status.record.code, 0);
  tBusManager* manager = libraryBusManager();
  ASSERT_NE(manager, nullptr);
  startUp(status.record);  // a second start-up keeps the objects
  EXPECT_EQ(libraryBusManager(), manager);
  shutDown();
  EXPECT_EQ(libraryBusManager(), nullptr);
  shutDown();
}

TEST(LibraryStartUp, AFailedStepLeavesNothingBehind) {
  // The steps in their order: route lock, shared route tracker, bus manager.
  struct Case {
    const char* name;
    void (*arm)();
    void (*disarm)();
    int32_t code;
    const char* details;
  } cases[] = {
      {"route lock memory", [] { qzhuxu_failAllocation(1); }, [] { qzhuxu_failAllocation(0); },
       -50352,
       R"j({"error_constant":"(-352 + -50000)","file":"src/qzkelra/tRoute.cpp","line":#,"component":"qzkelra"})j"},
      {"tracker memory", [] { qzhuxu_failAllocation(2); }, [] { qzhuxu_failAllocation(0); }, -50352,
       R"j({"error_constant":"(-352 + -50000)","file":"src/qzkelra/tSharedRouteTracker.cpp","line":#,"component":"qzkelra"})j"},
      {"bus manager memory", [] { qzhuxu_failAllocation(3); }, [] { qzhuxu_failAllocation(0); },
       -52000, R"({"file":"src/qzkelra/tBusManager.cpp","line":#,"component":"qzkelra"})"},
      {"lock", [] { quarks::TEST_failLockInitialisations(1); },
       [] { quarks::TEST_failLockInitialisations(0); }, -52000,
       R"({"file":"src/quarks/synchronization.cpp","line":#,"component":"qzkelra"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tOwnStatus status;
    c.arm();
    startUp(status.record);
    c.disarm();
    EXPECT_EQ(status.record.code, c.code);
    EXPECT_EQ(simtest::withoutLines(status.record.text), c.details);
    EXPECT_EQ(libraryBusManager(), nullptr);
    EXPECT_EQ(tSharedRouteTracker::instance(), nullptr);
  }
  // An error on entry runs no step.
  tOwnStatus failed;
  failed.record.code = -1;
  startUp(failed.record);
  EXPECT_EQ(libraryBusManager(), nullptr);
}

}  // namespace
}  // namespace RoutingAdaptor
