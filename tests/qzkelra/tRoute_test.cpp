/*
 * Checks how a route is priced, compared, moved through its states and kept apart from conflicting
 * routes, against a simulated interconnect manager. The fixture resets the simulator and creates
 * the route lock and the tracker before a test builds routes; afterwards it frees the routes
 * first, checks that tracker, registries and manager are empty, and then destroys the shared
 * objects. Tests drive routes through reserve, program, unprogram and unreserve, and compare the
 * route's own state with the manager's snapshot. Injected faults show what survives a failing
 * manager call.
 */
#include "qzkelra/tRoute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <string>

#include "RouteTestUtil.h"
#include "SnapshotTestUtil.h"
#include "StatusTestUtil.h"
#include "qzkelra/tSharedRouteTracker.h"
#include "qzkelu/qzkelu_sim.h"

namespace RoutingAdaptor {
namespace {

using snapshottest::snapshot;

// The state of the one route in the simulated system, or "" when none.
std::string managerState() {
  // Reads the first state in the snapshot text, so the answer is meaningful only while the manager
  // holds a single route. The 9 skipped characters are the length of the key with its colon and
  // the opening quote of the value.
  std::string s = snapshot();
  size_t at = s.find("\"state\":\"");
  if (at == std::string::npos) return "";
  at += 9;
  return s.substr(at, s.find('"', at) - at);
}

// Counts the handle keys in the snapshot text. Each search starts one character past the last hit,
// so the loop moves on and ends at npos.
size_t managerRoutes() {
  std::string s = snapshot();
  size_t count = 0;
  for (size_t at = s.find("\"handle\":"); at != std::string::npos;
       at = s.find("\"handle\":", at + 1)) {
    ++count;
  }
  return count;
}

using routetest::trig;

tRouteModifiers wiredOr(const char* group) {
  tRouteModifiers m;
  m.mruCompatibleWiredOr = 1;
  m.wiredOrGroupName = group;
  return m;
}

// Owns the routes of a test and the terminals they refer to. Reserved or programmed routes must go
// through destroyAll before the test ends, because TearDown expects an empty tracker, no registry
// and no route at the manager.
class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    qzkelu_sim_reset();
    tOwnStatus status;
    tWiredOrRegistry::createRouteLock(status.record);
    tSharedRouteTracker::create(status.record);
    ASSERT_EQ(status.record.code, 0);
  }
  void TearDown() override {
    // Routes go before the checks and before the tracker and the route lock are destroyed. The
    // manager's route count is read before the last reset, which would otherwise wipe the evidence
    // of a leak.
    routes.clear();
    EXPECT_EQ(tSharedRouteTracker::instance()->size(), 0u);
    EXPECT_EQ(tWiredOrRegistry::TEST_count(), 0u);
    tSharedRouteTracker::destroy();
    tWiredOrRegistry::destroyRouteLock();
    EXPECT_EQ(managerRoutes(), 0u);
    qzkelu_sim_reset();
  }

  // Frees with qzDelete because make allocates with qzNew; the default deleter of unique_ptr would
  // call plain delete.
  struct tDestroy {
    void operator()(tRoute* r) const { qzDelete(r); }
  };
  using tOwned = std::unique_ptr<tRoute, tDestroy>;

  // Builds a calculated route and keeps it in the fixture. A deque holds the terminals because
  // push_back on it leaves references to earlier elements valid, while a growing vector would move
  // them under the living routes. If the constructor throws, no route is added and only the two
  // terminals stay behind.
  tRoute& make(const tTerminal& source, const tTerminal& destination, uint32_t cost = 10,
               const char* token = "dev", const tRouteModifiers& modifiers = tRouteModifiers(),
               const char* session = "PXIChassis1") {
    // Routes read their terminals in place, as they read dictionary records.
    terminals.push_back(source);
    const tTerminal& s = terminals.back();
    terminals.push_back(destination);
    const tTerminal& d = terminals.back();
    tRoute* r = qzNew<tRoute>(tQzString(session), s, d, cost, tQzString(token), 3u, modifiers);
    routes.emplace_back(r);
    return *r;
  }
  // Unreserves and unprograms as destroy route would, then frees.
  void destroyAll() {
    for (tOwned& r : routes) {
      // Two separate tests rather than an else: unprogram brings a programmed route back to
      // reserved, so the second test then catches it and unreserves it as well.
      if (r->state() == kRouteProgrammed) r->unprogram();
      if (r->state() == kRouteReserved) r->unreserve();
    }
    routes.clear();
  }

  std::deque<tTerminal> terminals;  // outlive the routes (declared first)
  std::vector<tOwned> routes;
};

TEST_F(Routes, LineCost) {
  // The expected cost is the seed cost plus 100 for each bus index covered, both ends included:
  // indexes 1 to 3 with seed cost 10 give 10 + 3 * 100 = 310.
  EXPECT_EQ(make(trig(1, 0), trig(3, 0), 10).cost(), 310u);
  EXPECT_EQ(make(trig(2, 4), trig(2, 4), 0).cost(), 100u);  // a route to itself
  EXPECT_EQ(make(trig(3, 1), trig(1, 1), 0).cost(), 300u);  // direction does not matter
  destroyAll();
}

TEST_F(Routes, SharedReservedRouteLowersCost) {
  tRoute& held = make(trig(1, 0), trig(3, 0), 0, "dev");
  held.reserve();
  // All three indexes are already held by a reserved route with the same device token, which
  // halves the cost from 300 to 150.
  EXPECT_EQ(make(trig(1, 0), trig(3, 0), 0, "dev").cost(), 150u);
  // Another device token, another chassis name: nothing shared.
  tRouteModifiers ignore;
  // Without this modifier the manager would refuse the candidate with the other token, since its
  // indexes are reserved; the test wants the undiscounted price, not a refusal.
  ignore.calculateIgnoresReservations = 1;
  EXPECT_EQ(make(trig(1, 0), trig(3, 0), 0, "other", ignore).cost(), 300u);
  EXPECT_EQ(make(trig(1, 0), trig(3, 0), 0, "dev", ignore, "PXIChassis9").cost(), 300u);
  destroyAll();
}

TEST_F(Routes, RequestCarriesTheInputs) {
  tRouteModifiers m;
  m.calculateIgnoresReservations = 1;
  tRoute& r = make(trig(1, 5), trig(2, 5), 0, "tok", m);
  const tInterconnectRouteRequest& q = r.request();
  EXPECT_STREQ(q.sourceBus.c_str(), "PXIChassis1TriggerBus1");
  EXPECT_STREQ(q.destinationBus.c_str(), "PXIChassis1TriggerBus2");
  EXPECT_STREQ(q.deviceToken.c_str(), "tok");
  EXPECT_EQ(q.deviceNumber, 3u);
  EXPECT_EQ(q.sourceLine, 5u);
  EXPECT_EQ(q.destinationLine, 5u);
  EXPECT_EQ(q.calculateIgnoresReservations, 1);
  EXPECT_EQ(q.mruCompatibleWiredOr, 0);
  EXPECT_NE(r.interconnectRoute(), 0u);
  destroyAll();
}

// The star types take their identity from the parent line and the star controller from its bus
// line. The differential star controller divides its bus line by 3, dropping the remainder: 16
// gives 5 and 2 gives 0. Other types, even an unfamiliar one, use the bus line as it is.
TEST(LineIdentity, ByBusType) {
  struct Case {
    const char* busType;
    uint32_t parentLine, busLine, identity;
  } cases[] = {
      {"PXI_Star", 5, 0, 5},
      {"PXI_Star_Controller", 0, 5, 5},
      {"PXIe_DStar", 4, 1, 4},
      {"PXIe_DStar_Controller", 0, 16, 5},
      {"PXIe_DStar_Controller", 0, 2, 0},
      {"PXI_Trig", 9, 7, 7},
      {"KRIX", 0, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busType);
    tTerminal t;
    t.busType = c.busType;
    t.parentLine = c.parentLine;
    t.busLine = c.busLine;
    EXPECT_EQ(lineIdentity(t), c.identity);
  }
}

// Overlap counts the bus indexes two routes share, ends included, and is 0 when line or bus type
// code differs. Direction does not count: 3 to 1 against 2 to 1 shares indexes 1 and 2, so 2. Both
// argument orders must agree.
TEST_F(Routes, Overlap) {
  tRouteModifiers ignore;
  ignore.calculateIgnoresReservations = 1;
  tTerminal krix = trig(1, 0);
  krix.busTypeCode = kelCode("tkrx");
  krix.busType = "KRIX";
  krix.interconnectBusName = "B1";
  struct Case {
    const char* name;
    tTerminal a1, a2, b1, b2;
    uint32_t overlap;
  } cases[] = {
      {"same span", trig(1, 0), trig(3, 0), trig(1, 0), trig(3, 0), 3},
      {"touching", trig(1, 0), trig(2, 0), trig(2, 0), trig(3, 0), 1},
      {"apart", trig(1, 0), trig(1, 0), trig(2, 0), trig(3, 0), 0},
      {"reversed spans", trig(3, 0), trig(1, 0), trig(2, 0), trig(1, 0), 2},
      {"other line", trig(1, 0), trig(3, 0), trig(1, 1), trig(3, 1), 0},
      {"other code", trig(1, 0), trig(1, 0), krix, krix, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tRoute& a = make(c.a1, c.a2, 0, "x", ignore);
    tRoute& b = make(c.b1, c.b2, 0, "x", ignore);
    EXPECT_EQ(routeOverlap(a, b), c.overlap);
    EXPECT_EQ(routeOverlap(b, a), c.overlap);
  }
  destroyAll();
}

// Walks one route through its whole cycle, so the steps depend on their order. A call that does
// not fit the current state fails with -50000 and changes neither the route nor the manager. The
// manager says "created" where the route says calculated.
TEST_F(Routes, StateMachine) {
  struct Step {
    const char* operation;
    bool ok;
    const char* stateAfter;  // at the manager
  } steps[] = {
      {"program", false, "created"},      {"unprogram", false, "created"},
      {"unreserve", false, "created"},    {"reserve", true, "reserved"},
      {"reserve", false, "reserved"},     {"unprogram", false, "reserved"},
      {"program", true, "programmed"},    {"program", false, "programmed"},
      {"unreserve", false, "programmed"}, {"reserve", false, "programmed"},
      {"unprogram", true, "reserved"},    {"unreserve", true, "created"},
  };
  tRoute& r = make(trig(1, 2), trig(2, 2));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.operation);
    uint32_t before = r.state();
    std::string op = s.operation;
    int32_t code = codeOf([&] {
      if (op == "reserve") r.reserve();
      if (op == "program") r.program();
      if (op == "unprogram") r.unprogram();
      if (op == "unreserve") r.unreserve();
    });
    EXPECT_EQ(code, s.ok ? 0 : -50000);
    if (!s.ok) {
      EXPECT_EQ(r.state(), before);
    }
    EXPECT_EQ(managerState(), s.stateAfter);
  }
  destroyAll();
}

TEST_F(Routes, WrongStateDetails) {
  tRoute& r = make(trig(1, 2), trig(2, 2));
  try {
    r.program();
    FAIL();
  } catch (qzerr::ExceptionBase& e) {
    using ::testing::EndsWith;
    using ::testing::StartsWith;
    // The two matchers leave out the line number between them, so moving code in tRoute.cpp does
    // not break the test.
    EXPECT_THAT(
        e.json(),
        StartsWith(
            R"j({"error_constant":"(0 + -50000)","file":"src/qzkelra/tRoute.cpp","line":)j"));
    EXPECT_THAT(e.json(), EndsWith(R"(,"component":"qzkelra"})"));
  }
  destroyAll();
}

TEST_F(Routes, ManagerFailuresKeepState) {
  struct Case {
    const char* fault;
    uint32_t reachState;  // state the route is brought to before the failing call
  } cases[] = {
      {"reserve", kRouteCalculated},
      {"program", kRouteReserved},
      {"unprogram", kRouteProgrammed},
      {"getInstance2", kRouteCalculated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    tRoute& r = make(trig(1, 2), trig(2, 2));
    // The comparisons rely on the state constants rising from calculated through reserved to
    // programmed.
    if (c.reachState >= kRouteReserved) r.reserve();
    if (c.reachState >= kRouteProgrammed) r.program();
    // Injected only after the route has reached its state, so the fault meets the call under test
    // and not the preparation. It is cleared again before destroyAll, whose own manager calls must
    // succeed.
    ASSERT_EQ(qzkelu_sim_injectFault(c.fault, -7777, 0, 1), 0);
    int32_t code = codeOf([&] {
      if (c.reachState == kRouteCalculated) r.reserve();
      if (c.reachState == kRouteReserved) r.program();
      if (c.reachState == kRouteProgrammed) r.unprogram();
    });
    qzkelu_sim_clearFaults();
    EXPECT_EQ(code, -7777);
    EXPECT_EQ(r.state(), c.reachState);
    destroyAll();
  }
}

// Unreserve takes the route out of the tracker before it asks the manager, so a manager failure
// leaves the route reserved but no longer offered for sharing. The repeat works because the
// tracker ignores a route it does not hold.
TEST_F(Routes, FailedUnreserveLeavesRouteUntrackedButReserved) {
  tRoute& r = make(trig(1, 2), trig(2, 2));
  r.reserve();
  EXPECT_EQ(tSharedRouteTracker::instance()->size(), 1u);
  qzkelu_sim_injectFault("unreserve", -7, 0, 1);
  EXPECT_EQ(codeOf([&] { r.unreserve(); }), -7);
  EXPECT_EQ(r.state(), kRouteReserved);
  EXPECT_EQ(tSharedRouteTracker::instance()->size(), 0u);
  EXPECT_EQ(managerState(), "reserved");
  EXPECT_EQ(codeOf([&] { r.unreserve(); }), 0);  // a repeat does no harm
  EXPECT_EQ(r.state(), kRouteCalculated);
  EXPECT_EQ(managerState(), "created");
  destroyAll();
}

TEST_F(Routes, WiredOrGroups) {
  // Same group, two sessions of one chassis name: both reserve.
  tRoute& a = make(trig(1, 0), trig(3, 0), 0, "d1", wiredOr("g"), "PXIChassis1");
  tRoute& b = make(trig(2, 0), trig(3, 0), 0, "d2", wiredOr("g"), "PXIChassis1");
  a.reserve();
  EXPECT_EQ(codeOf([&] { b.reserve(); }), 0);
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 1u);
  destroyAll();

  // Another group: the second reservation conflicts.
  tRoute& c = make(trig(1, 0), trig(3, 0), 0, "d1", wiredOr("g"));
  tRoute& d = make(trig(2, 0), trig(3, 0), 0, "d2", wiredOr("h"));
  c.reserve();
  EXPECT_EQ(codeOf([&] { d.reserve(); }), -54010);
  EXPECT_EQ(d.state(), kRouteCalculated);
  // ... and while c is reserved, a candidate of group h over those indexes is
  // refused at construction.
  try {
    make(trig(3, 0), trig(3, 0), 0, "d3", wiredOr("h"));
    FAIL() << "no RouteUnavailable";
  } catch (RouteUnavailable& e) {
    EXPECT_STREQ(e.what(), "Route Unavailable Error");
    // Status 0 marks a refusal by the wired-OR registry; a refusal by the manager carries the
    // manager's own code.
    EXPECT_EQ(e.status.code, 0);
    EXPECT_STREQ(e.source.name.c_str(), "PXIChassis1TriggerBus3/PXI_Trig0");
  }
  // Other line or no overlap: fine.
  EXPECT_EQ(codeOf([&] { make(trig(3, 1), trig(3, 1), 0, "d3", wiredOr("h")).reserve(); }), 0);
  destroyAll();

  // Another chassis name: another registry, no conflict.
  tRoute& e = make(trig(1, 0), trig(3, 0), 0, "d1", wiredOr("g"), "PXIChassis1");
  // The terminals are the same as those of the route before; only the session name differs. Group
  // conflicts are therefore looked up by session name, not by the names of the buses.
  tRoute& f = make(trig(1, 0), trig(3, 0), 0, "d2", wiredOr("h"), "PXIChassis7");
  e.reserve();
  EXPECT_EQ(codeOf([&] { f.reserve(); }), 0);
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 2u);
  destroyAll();
}

// A registry keeps its routes in stripes by source line; lines that share a
// stripe still keep apart, and a route meets only those of its own bus type
// and line identity.
TEST_F(Routes, WiredOrLinesThatShareAStripeKeepApart) {
  // This direct reference must be given back at the end of the test, or TearDown would still count
  // a registry.
  tWiredOrRegistry* registry = tWiredOrRegistry::acquire(tQzString("PXIChassis1"));
  const tRouteModifiers groupA = wiredOr("A");
  const tRouteModifiers groupB = wiredOr("B");
  const tQzString session("PXIChassis1");
  const tQzString token("dev");
  // Routes built without the manager, over indexes 1 to 3 of the given line.
  std::deque<tTerminal> ends;
  std::vector<tOwned> built;
  auto route = [&](uint32_t code, uint32_t line, const tRouteModifiers& m) -> tRoute& {
    for (uint32_t index : {1u, 3u}) {
      ends.push_back(trig(index, line % 8));
      ends.back().busTypeCode = code;
      ends.back().lineId = line;
    }
    built.emplace_back(qzNew<tRoute>(tRoute::tBorrow{}, session, ends[ends.size() - 2], ends.back(),
                                     0u, token, 3u, m));
    return *built.back();
  };
  // Stripe contents are read under the stripe's lock. Probing does not list the route, so one
  // probe cannot influence the next.
  auto conflicts = [&](tRoute& r) {
    tWiredOrRegistry::tStripe& stripe = registry->stripeOf(r);
    quarks::tCriticalSectionGuard guard(stripe.lock());
    return stripe.conflicts(r);
  };
  const uint32_t codes[] = {kelCode("tpxi"), kelCode("spxi"), kelCode("pc10")};
  // More lines than stripes: some lines share one.
  std::vector<tRoute*> listed;
  std::set<const void*> stripes;
  for (uint32_t code : codes) {
    for (uint32_t line = 0; line < 40; ++line) {
      tRoute& r = route(code, line, groupA);
      EXPECT_FALSE(conflicts(r));
      tWiredOrRegistry::tStripe& stripe = registry->stripeOf(r);
      quarks::tCriticalSectionGuard guard(stripe.lock());
      stripe.append(r);
      listed.push_back(&r);
      stripes.insert(&stripe);
    }
  }
  // Three codes times 40 lines list 120 routes. Fewer stripes than routes proves that some stripe
  // holds several, without which the cases below would show nothing.
  ASSERT_LT(stripes.size(), listed.size());
  struct Case {
    bool otherBusType;
    uint32_t lineOffset;  // added to the listed route's line identity
    const char* group;
    bool conflict;
  } cases[] = {
      {false, 0, "B", true},      // same line, other group
      {false, 0, "A", false},     // same line, same group
      {false, 1000, "B", false},  // another line identity
      {true, 0, "B", false},      // another bus type, same line identity
  };
  for (const Case& c : cases) {
    for (size_t at = 0; at < listed.size(); ++at) {
      const tRoute& held = *listed[at];
      SCOPED_TRACE(std::to_string(at) + " " + c.group + " +" + std::to_string(c.lineOffset));
      const uint32_t code = c.otherBusType ? kelCode("xxxx") : held.source().busTypeCode;
      tRoute& probe =
          route(code, held.source().lineId + c.lineOffset, c.group[0] == 'A' ? groupA : groupB);
      EXPECT_EQ(conflicts(probe), c.conflict);
    }
  }
  // Routes are unlinked before they are freed, since the registry lists the route objects
  // themselves. The probes of group B then find no conflict, and the registry is given back last.
  for (tRoute* r : listed) registry->unlink(*r);
  for (tRoute* r : listed)
    EXPECT_FALSE(conflicts(route(r->source().busTypeCode, r->source().lineId, groupB)));
  built.clear();
  tWiredOrRegistry::giveBack(registry);
}

// A wired-OR route holds its registry from construction on, without being reserved. The registry
// goes with its last route, and a later route gets a new one.
TEST_F(Routes, RegistryLivesWithItsRoutes) {
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 0u);
  make(trig(1, 0), trig(1, 0), 0, "d", wiredOr("g"));
  make(trig(1, 1), trig(1, 1), 0, "d", wiredOr("g"));
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 1u);
  routes.pop_back();
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 1u);
  routes.pop_back();
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 0u);
  make(trig(1, 0), trig(1, 0), 0, "d", wiredOr("g"));  // made afresh
  EXPECT_EQ(tWiredOrRegistry::TEST_count(), 1u);
  destroyAll();
}

// A failure in createRoute counts as a refused candidate and arrives as RouteUnavailable, while a
// failure to get the manager instance passes on as an ordinary exception. Either way the registry
// reference taken for the route is released.
TEST_F(Routes, RefusedConstructionGivesEverythingBack) {
  struct Case {
    const char* fault;
    bool unavailable;
  } cases[] = {{"createRoute", true}, {"getInstance2", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    qzkelu_sim_injectFault(c.fault, -54100, 0, 1);
    bool sawUnavailable = false;
    int32_t code = 0;
    try {
      make(trig(1, 0), trig(2, 0), 0, "d", wiredOr("g"));
    } catch (RouteUnavailable& e) {
      sawUnavailable = true;
      code = e.status.code;
    } catch (qzerr::ExceptionBase& e) {
      code = e.status.code;
    }
    qzkelu_sim_clearFaults();
    EXPECT_EQ(sawUnavailable, c.unavailable);
    EXPECT_EQ(code, -54100);
    EXPECT_EQ(tWiredOrRegistry::TEST_count(), 0u);
    EXPECT_EQ(managerRoutes(), 0u);
  }
}

// The two spans meet only at index 2, which is enough for a refusal when the device tokens differ.
// Ignoring reservations lets the candidate be built all the same.
TEST_F(Routes, ManagerConflictRefusesCandidate) {
  tRoute& held = make(trig(1, 0), trig(2, 0), 0, "one");
  held.reserve();
  EXPECT_THROW(make(trig(2, 0), trig(3, 0), 0, "two"), RouteUnavailable);
  tRouteModifiers ignore;
  ignore.calculateIgnoresReservations = 1;
  EXPECT_NO_THROW(make(trig(2, 0), trig(3, 0), 0, "two", ignore));
  destroyAll();
}

TEST_F(Routes, TrackerLargestOverlap) {
  tSharedRouteTracker& tracker = *tSharedRouteTracker::instance();
  tRouteModifiers ignore;
  ignore.calculateIgnoresReservations = 1;
  tRoute& by2 = make(trig(1, 0), trig(2, 0), 0, "dev", ignore);
  tRoute& by3 = make(trig(1, 0), trig(3, 0), 0, "dev", ignore);
  tRoute& candidate = make(trig(1, 0), trig(3, 0), 0, "dev", ignore);
  EXPECT_EQ(tracker.largestOverlap(candidate), 0u);
  by2.reserve();
  by3.reserve();
  // The result is the largest single overlap, not the sum: the reserved routes share 2 and 3
  // indexes with the candidate, giving 3. Once the longer one is unreserved, 2 remains.
  EXPECT_EQ(tracker.largestOverlap(candidate), 3u);
  by3.unreserve();
  EXPECT_EQ(tracker.largestOverlap(candidate), 2u);
  tracker.remove(by3);  // not in the table: ignored
  EXPECT_EQ(tracker.size(), 1u);
  tRoute& otherName = make(trig(1, 0), trig(3, 0), 0, "dev", ignore, "PXIChassis2");
  // The terminals match, but the tracker also separates routes by session name, so nothing is
  // shared.
  EXPECT_EQ(tracker.largestOverlap(otherName), 0u);
  tRoute& emptyA = make(trig(1, 1), trig(3, 1), 0, "", ignore);
  tRoute& emptyB = make(trig(2, 1), trig(3, 1), 0, "", ignore);
  emptyA.reserve();
  EXPECT_EQ(tracker.largestOverlap(emptyB), 2u);  // empty tokens share a key
  destroyAll();
}

}  // namespace
}  // namespace RoutingAdaptor
