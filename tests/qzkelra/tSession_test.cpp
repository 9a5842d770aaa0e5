#include "qzkelra/tSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SnapshotTestUtil.h"
#include "StatusTestUtil.h"
#include "quarks/debug.h"
#include "qzkelra/tLibrary.h"
#include "qzkelra/tWiredOrRegistry.h"
#include "qzkelu/qzkelu_sim.h"

namespace RoutingAdaptor {
namespace {

using snapshottest::snapshot;

using snapshottest::calls;

// The session's route count and next ticket, read under its lock.
size_t routeCount(tSession& s) {
  quarks::tCriticalSectionGuard guard(s.lock());
  return s.routeCount();
}
uint32_t nextTicket(tSession& s) {
  quarks::tCriticalSectionGuard guard(s.lock());
  return s.nextTicket();
}

tSeed seed(const char* terminal, uint32_t cost, const char* token = "") {
  tSeed s;
  s.terminal = terminal;
  s.cost = cost;
  s.srcDeviceToken = token;
  return s;
}

class Sessions : public ::testing::Test {
 protected:
  // Static because the debug hook takes a plain function; the context pointer carries the vector
  // that receives the lines.
  static void capture(const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
  }
  void SetUp() override {
    qzkelu_sim_reset();
    tOwnStatus status;
    startUp(status.record);
    ASSERT_EQ(status.record.code, 0);
    // Installed after the start, so tests that count trace lines see none from the start-up
    // itself.
    quarks::TEST_setDebugCapture(capture, &trace);
  }
  void TearDown() override {
    // The hook points into this fixture, so it is removed before anything else is torn down.
    quarks::TEST_setDebugCapture(nullptr, nullptr);
    // Sessions go before the shutdown, and their destructors must remove whatever routes the test
    // left.
    for (tSession* s : sessions) qzDelete(s);
    shutDown();
    // Nothing left at the manager once the sessions are gone.
    std::string s = snapshot();
    EXPECT_THAT(s, ::testing::HasSubstr("\"routes\":[]"));
    EXPECT_THAT(s, ::testing::Not(::testing::HasSubstr("\"createdByClient\":true")));
    EXPECT_THAT(s, ::testing::Not(::testing::Truly(snapshottest::somethingAttached)));
    qzkelu_sim_reset();
  }
  // Sessions opened here belong to the fixture and are deleted in TearDown. A test that deletes
  // its session itself must create it directly, or it would be deleted twice.
  tSession& open(const char* name = "PXIChassis1") {
    tSession* s = qzNew<tSession>(name, nullptr);
    sessions.push_back(s);
    return *s;
  }
  // Runs a calculation and returns its results.
  std::vector<tRouteResult> calculate(tSession& session, std::vector<tSeed> seedList,
                                      std::vector<const char*> destinationList,
                                      const tRouteModifiers& modifiers = tRouteModifiers()) {
    tQzList<tSeed> seeds;
    for (tSeed& s : seedList) seeds.append(s);
    tQzList<tQzString> destinations;
    for (const char* d : destinationList) destinations.append(tQzString(d));
    tQzList<tRouteResult> results;
    // If this throws, the results gathered so far are lost with the local list. Tests that need
    // them call the session directly.
    session.calculate(seeds, destinations, modifiers, results);
    return std::vector<tRouteResult>(results.begin(), results.end());
  }

  std::vector<tSession*> sessions;
  std::vector<std::string> trace;
};

const char* kTrig1 = "PXIChassis1TriggerBus1/PXI_Trig5";
const char* kTrig2 = "PXIChassis1TriggerBus2/PXI_Trig5";
const char* kTrig3 = "PXIChassis1TriggerBus3/PXI_Trig5";

TEST_F(Sessions, CheapestCandidateWins) {
  tSession& s = open();
  auto results = calculate(s, {seed(kTrig1, 10), seed(kTrig2, 40)}, {kTrig3});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].ticket, 1u);
  EXPECT_EQ(results[0].cost, 240u);
  EXPECT_EQ(results[0].indexOfStartingSeed, 1u);
  EXPECT_STREQ(results[0].destination.c_str(), kTrig3);
  EXPECT_EQ(routeCount(s), 1u);
  EXPECT_THAT(snapshot(), ::testing::HasSubstr("\"handle\":"));  // the loser is gone
  EXPECT_EQ(calls("deleteRoute"), 1u);
  s.destroyRoute(1);
}

// Costs are unsigned: a seed's cost at or past 2^31 is dearer than a small
// one, in either order of the seeds.
TEST_F(Sessions, CostsPastTwoToTheThirtyFirstAreDearer) {
  struct tCase {
    uint32_t first, second;
    uint32_t cost, indexOfStartingSeed;
  };
  // kTrig2 to kTrig3 adds 200, kTrig1 to kTrig3 adds 300.
  const tCase cases[] = {{2147483648u, 10, 210, 1},
                         {4000000000u, 10, 210, 1},
                         {10, 2147483648u, 310, 0},
                         {10, 4000000000u, 310, 0}};
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    tSession& s = open();
    auto results = calculate(s, {seed(kTrig1, c.first), seed(kTrig2, c.second)}, {kTrig3});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].cost, c.cost);
    EXPECT_EQ(results[0].indexOfStartingSeed, c.indexOfStartingSeed);
    s.destroyRoute(results[0].ticket);
  }
}

TEST_F(Sessions, EqualCostsKeepTheFirstSeed) {
  tSession& s = open();
  // Buses 1 to 2 and 3 to 2 both span two indexes, so each candidate costs 200 and the order of
  // the seeds decides.
  auto results = calculate(s, {seed(kTrig1, 0), seed(kTrig3, 0)}, {kTrig2});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].cost, 200u);
  EXPECT_EQ(results[0].indexOfStartingSeed, 0u);
  s.destroyRoute(1);
}

TEST_F(Sessions, FilteredSeedKeepsItsIndex) {
  tSession& s = open();
  tRouteModifiers m;
  m.useTriggerBusType = "PXI_Star";
  // The filter drops the trigger seed, but the reported index counts positions in the caller's
  // list, so the surviving seed is 1 and not 0.
  auto results = calculate(s, {seed(kTrig1, 0), seed("PXIChassis1StarTrigger1Line5/PXI_Star", 0)},
                           {"PXIChassis1StarTrigger1Controller/PXI_Star5"}, m);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].indexOfStartingSeed, 1u);
  s.destroyRoute(1);
}

TEST_F(Sessions, TicketsNeverReused) {
  tSession& s = open();
  auto first = calculate(s, {seed(kTrig1, 0)}, {kTrig1, kTrig1});  // twice: two routes
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].ticket, 1u);
  EXPECT_EQ(first[1].ticket, 2u);
  EXPECT_EQ(first[0].cost, 100u);  // a route to itself
  s.destroyRoute(1);
  s.destroyRoute(1);  // a second time: nothing
  EXPECT_EQ(codeOf([&] {
              quarks::tCriticalSectionGuard guard(s.lock());
              s.findRoute(1);
            }),
            -50020);
  auto second = calculate(s, {seed(kTrig1, 0)}, {kTrig2});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].ticket, 3u);
  s.destroyRoute(2);
  s.destroyRoute(3);
}

TEST_F(Sessions, UnknownTicketDetails) {
  tSession& s = open();
  try {
    quarks::tCriticalSectionGuard guard(s.lock());
    s.findRoute(42);
    FAIL();
  } catch (qzerr::ExceptionBase& e) {
    EXPECT_EQ(e.status.code, -50020);
    EXPECT_THAT(e.json(), ::testing::StartsWith(R"({"file":"src/qzkelra/tSession.cpp","line":)"));
    EXPECT_THAT(e.json(), ::testing::EndsWith(R"(,"component":"qzkelra"})"));
  }
}

TEST_F(Sessions, UnknownTerminals) {
  tSession& s = open();
  EXPECT_EQ(codeOf([&] { calculate(s, {seed(kTrig1, 0), seed("nope", 0)}, {kTrig3}); }), -50101);
  EXPECT_EQ(calls("createRoute"), 0u);  // before any route
  tQzList<tSeed> seeds;
  seeds.append(seed(kTrig1, 0));
  tQzList<tQzString> destinations;
  destinations.append(tQzString(kTrig2));
  destinations.append(tQzString("unknown"));
  tQzList<tRouteResult> results;
  EXPECT_EQ(codeOf([&] { s.calculate(seeds, destinations, tRouteModifiers(), results); }), -50101);
  ASSERT_EQ(results.size(), 1u);  // the first destination's route stays for the caller
  EXPECT_EQ(routeCount(s), 1u);
  s.destroyRoute(results[0].ticket);
}

TEST_F(Sessions, NoMatchingLineGivesNoResult) {
  tSession& s = open();
  EXPECT_TRUE(calculate(s, {seed("PXIChassis1TriggerBus1/PXI_Trig4", 0)}, {kTrig3}).empty());
  EXPECT_TRUE(
      calculate(s, {seed(kTrig1, 0)}, {"PXIChassis1StarTrigger1Controller/PXI_Star5"}).empty());
  EXPECT_EQ(nextTicket(s), 1u);
}

TEST_F(Sessions, RefusedCheapestIsDroppedSilently) {
  tSession& s = open();
  qzkelu_sim_injectFault("createRoute", -54100, 0, 1);  // the first candidate (the cheapest)
  // From bus 2 the cost would be 200, from bus 1 it is 300. The refusal of the cheaper one makes
  // the session fall back to seed 1 instead of failing.
  auto results = calculate(s, {seed(kTrig2, 0), seed(kTrig1, 0)}, {kTrig3});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].indexOfStartingSeed, 1u);
  EXPECT_TRUE(trace.empty());
  s.destroyRoute(1);
}

TEST_F(Sessions, FailingCandidateIsTraced) {
  tSession& s = open();
  // Same fallback as for a refused candidate, but being unable to reach the manager is not a
  // normal refusal, so it is written to the trace.
  qzkelu_sim_injectFault("getInstance2", -54101, 0, 1);
  auto results = calculate(s, {seed(kTrig2, 0, "tok"), seed(kTrig1, 0)}, {kTrig3});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].indexOfStartingSeed, 1u);
  const std::string prefix = "[   qzkelra|        src/qzkelra/tSession.cpp|";
  ASSERT_EQ(trace.size(), 5u);
  // The numbers behind the path are compared literally. They name the trace statements' places in
  // tSession.cpp, so moving those statements means updating them here.
  EXPECT_EQ(trace[0], prefix + "0271] Failed making route.\n");
  EXPECT_EQ(trace[1], prefix + "0272] source.terminalName(): " + kTrig2 + "\n");
  EXPECT_EQ(trace[2], prefix + "0273] dest.terminalName(): " + kTrig3 + "\n");
  EXPECT_EQ(trace[3], prefix + "0274] seed.srcDeviceToken: tok\n");
  EXPECT_THAT(trace[4], ::testing::StartsWith(prefix + "0275] e.status: FAIL(-54101,{\"file\":"));
  EXPECT_THAT(trace[4], ::testing::EndsWith("\"component\":\"qzkelra\"})\n"));
  s.destroyRoute(1);
}

// A manager out of reach is no refusal: the calculation fails with its
// status, whichever call meets it, and keeps nothing of the destination
// under way; routes kept for earlier destinations stay for the caller.
TEST_F(Sessions, UnreachableManagerFailsTheCalculation) {
  struct tCase {
    const char* operation;
    uint32_t skip;
    std::vector<const char*> destinations;
    size_t keptBefore;
  };
  const std::vector<tCase> cases = {
      {"createRoute", 1, {kTrig3}, 0},  // the second candidate, the first then destroyed
      {"getInstance2", 0, {kTrig3}, 0},
      {"createRoute", 2, {kTrig3, kTrig3}, 1},  // the second destination's first candidate
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " after " + std::to_string(c.skip));
    tSession& s = open();
    ASSERT_EQ(qzkelu_sim_injectFault(c.operation, QZKELU_STATUS_NO_SERVICE, c.skip, 1), 0);
    int32_t code = 0;
    try {
      calculate(s, {seed(kTrig2, 0), seed(kTrig1, 0)}, c.destinations);
    } catch (qzerr::ExceptionBase& e) {
      code = e.status.code;
    }
    qzkelu_sim_clearFaults();
    EXPECT_EQ(code, QZKELU_STATUS_NO_SERVICE);
    EXPECT_EQ(routeCount(s), c.keptBefore);
    EXPECT_TRUE(trace.empty());
    for (uint32_t ticket = 1; ticket <= c.keptBefore; ++ticket) s.destroyRoute(ticket);
    EXPECT_THAT(snapshot(), ::testing::HasSubstr("\"routes\":[]"));
  }
}

TEST_F(Sessions, DestroyRouteUndoesStatesInOrder) {
  struct Case {
    const char* name;
    int reachState;
    uint64_t unprograms, unreserves;
  } cases[] = {{"calculated", 0, 0, 0}, {"reserved", 1, 0, 1}, {"programmed", 2, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tSession& s = open();
    const uint64_t unprogramsBefore = calls("unprogram"), unreservesBefore = calls("unreserve");
    auto results = calculate(s, {seed(kTrig1, 0)}, {kTrig2});
    ASSERT_EQ(results.size(), 1u);
    {
      quarks::tCriticalSectionGuard guard(s.lock());
      tRoute& r = s.findRoute(results[0].ticket);
      if (c.reachState >= 1) r.reserve();
      if (c.reachState >= 2) r.program();
    }
    s.destroyRoute(results[0].ticket);
    EXPECT_EQ(calls("unprogram") - unprogramsBefore, c.unprograms);
    EXPECT_EQ(calls("unreserve") - unreservesBefore, c.unreserves);
    EXPECT_EQ(routeCount(s), 0u);
  }
}

TEST_F(Sessions, FailedUnreserveKeepsRouteInTable) {
  tSession& s = open();
  auto results = calculate(s, {seed(kTrig1, 0)}, {kTrig2});
  {
    quarks::tCriticalSectionGuard guard(s.lock());
    s.findRoute(1).reserve();
  }
  qzkelu_sim_injectFault("unreserve", -7, 0, 1);
  EXPECT_EQ(codeOf([&] { s.destroyRoute(1); }), -7);
  EXPECT_EQ(routeCount(s), 1u);
  s.destroyRoute(1);  // the repeat finishes the job
  EXPECT_EQ(routeCount(s), 0u);
}

// The manager instance out of reach when the route is to be deleted there:
// the failure passes on and the route stays in the table, undone as far as
// it got (calculated), with its ticket; the next destroy deletes it.
TEST_F(Sessions, DestroyWithoutTheManagerKeepsTheRouteForARetry) {
  struct Case {
    const char* name;
    int reachState;
    uint32_t callsBeforeDelete;  // getInstance2 calls of unprogram and unreserve
  } cases[] = {{"calculated", 0, 0}, {"reserved", 1, 1}, {"programmed", 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tSession& s = open();
    auto results = calculate(s, {seed(kTrig1, 0)}, {kTrig2});
    ASSERT_EQ(results.size(), 1u);
    const uint32_t ticket = results[0].ticket;
    {
      quarks::tCriticalSectionGuard guard(s.lock());
      if (c.reachState >= 1) s.findRoute(ticket).reserve();
      if (c.reachState >= 2) s.findRoute(ticket).program();
    }
    const uint64_t deletes = calls("deleteRoute");
    qzkelu_sim_injectFault("getInstance2", -54101, c.callsBeforeDelete, 1);
    EXPECT_EQ(codeOf([&] { s.destroyRoute(ticket); }), -54101);
    EXPECT_EQ(calls("deleteRoute"), deletes);
    ASSERT_EQ(routeCount(s), 1u);
    {
      quarks::tCriticalSectionGuard guard(s.lock());
      EXPECT_EQ(s.findRoute(ticket).state(), kRouteCalculated);
    }
    EXPECT_THAT(snapshot(), ::testing::HasSubstr("\"state\":\"created\""));
    s.destroyRoute(ticket);
    EXPECT_EQ(routeCount(s), 0u);
    EXPECT_THAT(snapshot(), ::testing::HasSubstr("\"routes\":[]"));
  }
}

// A route the client left behind whose object cannot be deleted at the
// manager: the session goes all the same, and the trace says what stays.
TEST_F(Sessions, DestructorReportsARouteLeftAtTheManager) {
  // Created directly and not through open(), because the test deletes the session itself.
  tSession* s = qzNew<tSession>("PXIChassis1", nullptr);
  ASSERT_NE(s, nullptr);
  calculate(*s, {seed(kTrig1, 0)}, {kTrig2});
  {
    quarks::tCriticalSectionGuard guard(s->lock());
    s->findRoute(1).reserve();
  }
  qzkelu_sim_injectFault("getInstance2", -54101, 1, 1);  // after the unreserve's
  qzDelete(s);
  // Asserted before the lines are indexed, since a shorter trace would be read out of bounds.
  ASSERT_EQ(trace.size(), 4u);
  const std::string prefix = "[   qzkelra|        src/qzkelra/tSession.cpp|";
  EXPECT_THAT(trace[0], ::testing::StartsWith(prefix));
  EXPECT_THAT(trace[0],
              ::testing::EndsWith("] Route left at the interconnect manager, ticket 1.\n"));
  EXPECT_THAT(trace[1],
              ::testing::EndsWith(std::string("] source.terminalName(): ") + kTrig1 + "\n"));
  EXPECT_THAT(trace[2],
              ::testing::EndsWith(std::string("] dest.terminalName(): ") + kTrig2 + "\n"));
  // The error comes from the route's own code, while the report around it is written by the
  // session.
  EXPECT_THAT(trace[3],
              ::testing::HasSubstr("] e.status: FAIL(-54101,{\"file\":\"src/qzkelra/tRoute.cpp\""));
  // Unreserved, but its object stays at the manager; the reset drops it.
  EXPECT_THAT(snapshot(), ::testing::HasSubstr("\"state\":\"created\""));
  // Without this, TearDown would find the leftover route and fail.
  qzkelu_sim_reset();
}

// The ticket counter at its end: the last ticket is handed out, then every
// calculation fails with -50000 before it builds anything, and a route that
// found no ticket is not left at the manager or in the table. Ticket 0 and
// tickets in use are never handed out.
TEST_F(Sessions, TicketsRunOut) {
  struct Case {
    const char* name;
    uint32_t next;  // the counter before the calculation
    std::vector<const char*> destinations;
    std::vector<uint32_t> kept;  // tickets handed out before the failure
    bool fails;
  } cases[] = {
      {"the last ticket", 0xFFFFFFFFu, {kTrig2}, {0xFFFFFFFFu}, false},
      {"one ticket for two routes", 0xFFFFFFFFu, {kTrig2, kTrig3}, {0xFFFFFFFFu}, true},
      {"none left", 0, {kTrig2}, {}, true},
      {"none left, nothing to route", 0, {}, {}, true},
      {"a ticket in use", 1, {kTrig2}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tSession& s = open();
    // A route under ticket 1 that must stay as it is.
    ASSERT_EQ(calculate(s, {seed(kTrig1, 0)}, {kTrig1}).size(), 1u);
    {
      quarks::tCriticalSectionGuard guard(s.lock());
      s.TEST_setNextTicket(c.next);
    }
    const uint64_t created = calls("createRoute");
    tQzList<tSeed> seeds;
    seeds.append(seed(kTrig1, 0));
    tQzList<tQzString> destinations;
    for (const char* d : c.destinations) destinations.append(tQzString(d));
    tQzList<tRouteResult> results;
    try {
      s.calculate(seeds, destinations, tRouteModifiers(), results);
      EXPECT_FALSE(c.fails);
    } catch (qzerr::ExceptionBase& e) {
      EXPECT_TRUE(c.fails);
      EXPECT_EQ(e.status.code, -50000);
      EXPECT_THAT(e.json(),
                  ::testing::StartsWith(
                      R"x({"error_constant":"(0 + -50000)","file":"src/qzkelra/tSession.cpp",)x"));
      EXPECT_THAT(
          e.json(),
          ::testing::EndsWith(
              R"("component":"qzkelra","qzkelra_debug":{"msg":"The session has no fresh ticket left"}})"));
    }
    std::vector<uint32_t> kept;
    for (const tRouteResult& r : results) kept.push_back(r.ticket);
    EXPECT_EQ(kept, c.kept);
    // Only the kept routes and ticket 1 are in the table and at the manager.
    EXPECT_EQ(routeCount(s), 1u + c.kept.size());
    const std::string system = snapshot();
    size_t routes = 0;
    for (size_t at = system.find("\"handle\""); at != std::string::npos;
         at = system.find("\"handle\"", at + 1)) {
      ++routes;
    }
    EXPECT_EQ(routes, 1u + c.kept.size()) << system;
    // Without a fresh ticket nothing is built at all.
    if (c.next == 0 || c.next == 1) {
      EXPECT_EQ(calls("createRoute"), created);
    }
    // The counter never comes back: the session stays without tickets.
    if (c.next == 0xFFFFFFFFu) {
      EXPECT_EQ(codeOf([&] { calculate(s, {seed(kTrig1, 0)}, {kTrig3}); }), -50000);
      EXPECT_EQ(routeCount(s), 1u + c.kept.size());
    }
    for (uint32_t t : c.kept) s.destroyRoute(t);
    {
      quarks::tCriticalSectionGuard guard(s.lock());
      EXPECT_EQ(s.findRoute(1).destination().name, tQzString(kTrig1));
    }
    s.destroyRoute(1);
    EXPECT_THAT(snapshot(), ::testing::HasSubstr("\"routes\":[]"));
  }
}

TEST_F(Sessions, DestructorTearsDownLeftRoutes) {
  tSession& s = open();
  // Leaves two routes in different states: ticket 1 is programmed below, ticket 2 stays
  // calculated. The destructor has to handle both.
  calculate(s, {seed(kTrig1, 0)}, {kTrig2, kTrig3});
  {
    quarks::tCriticalSectionGuard guard(s.lock());
    s.findRoute(1).reserve();
    s.findRoute(1).program();
  }
  // TearDown checks that the manager has no route left.
}

// Wired-OR candidates of a session share the session's reference on the
// registry of its name, which the session gives back when it goes; routes of
// two groups in two sessions of one name still meet in that one registry.
TEST_F(Sessions, WiredOrRoutesShareTheRegistryOfTheSessionName) {
  tRouteModifiers a;
  a.mruCompatibleWiredOr = 1;
  a.wiredOrGroupName = "A";
  tRouteModifiers b = a;
  b.wiredOrGroupName = "B";
  tSession* first = qzNew<tSession>("PXIChassis1", nullptr);
  tSession* second = qzNew<tSession>("PXIChassis1", nullptr);
  ASSERT_EQ(calculate(*first, {seed(kTrig1, 0)}, {kTrig2}, a).size(), 1u);
  ASSERT_EQ(calculate(*second, {seed(kTrig1, 0)}, {kTrig3}, b).size(), 1u);
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 1u);
  {
    quarks::tCriticalSectionGuard guard(first->lock());
    first->findRoute(1).reserve();
  }
  {
    // Group B over the indexes that group A holds is refused.
    EXPECT_EQ(codeOf([&] {
                quarks::tCriticalSectionGuard guard(second->lock());
                second->findRoute(1).reserve();
              }),
              -54010);
  }
  EXPECT_TRUE(calculate(*second, {seed(kTrig1, 0)}, {kTrig2}, b).empty());
  first->destroyRoute(1);
  second->destroyRoute(1);
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 1u);  // the sessions' references
  qzDelete(first);
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 1u);
  qzDelete(second);
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 0u);
}

// Acceptance goes one way: a request for a star type also takes its controller, but a request for
// the controller does not take the plain type. The comparison is case-sensitive.
TEST(BusTypeFilter, Table) {
  struct Case {
    const char* requested;
    const char* terminal;
    bool accepts;
  } cases[] = {
      {"", "KRIX", true},
      {"PXI_Trig", "PXI_Trig", true},
      {"PXI_Trig", "PXI_Star", false},
      {"PXI_Star", "PXI_Star", true},
      {"PXI_Star", "PXI_Star_Controller", true},
      {"PXI_Star_Controller", "PXI_Star", false},
      {"PXI_Star_Controller", "PXI_Star_Controller", true},
      {"PXIe_DStar", "PXIe_DStar_Controller", true},
      {"PXIe_DStar_Controller", "PXIe_DStar", false},
      {"pxi_trig", "PXI_Trig", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.requested) + " / " + c.terminal);
    EXPECT_EQ(tSession::busTypeAccepts(tQzString(c.requested), tQzString(c.terminal)), c.accepts);
  }
}

TEST_F(Sessions, FailedConstructionLeavesNothing) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers. Each one arms a
    // failure at a different point of the construction.
    void (*inject)();
    int32_t code;
  } cases[] = {
      {"unknown chassis", [] {}, -50101},
      {"lock", [] { quarks::TEST_failLockInitialisations(1); }, -52000},
      {"listing", [] { qzkelu_sim_injectFault("getInterconnectBuses", -9, 0, 1); }, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    const char* name = std::string(c.name) == "unknown chassis" ? "PXIChassis77" : "PXIChassis1";
    // The constructor throws, so there is no pointer to keep or delete.
    EXPECT_EQ(codeOf([&] { qzNew<tSession>(name, nullptr); }), c.code);
    qzkelu_sim_clearFaults();
    std::string s = snapshot();
    // Whatever the constructor obtained before it failed must have been given back, since no
    // destructor runs for a session that was never completed.
    EXPECT_THAT(s, ::testing::Not(::testing::HasSubstr("\"createdByClient\":true")));
    EXPECT_THAT(s, ::testing::Not(::testing::Truly(snapshottest::somethingAttached)));
  }
}

}  // namespace
}  // namespace RoutingAdaptor
