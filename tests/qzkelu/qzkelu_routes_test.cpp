// Route, conflict and state rules of the simulated system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTestUtil.h"

namespace {

using snapshottest::routeMember;

// Checks when routes of the simulated manager conflict, which state changes they allow and what a
// demotion marks. Tests describe a route as a tRoute, requestFor() turns it into a request, and
// create() or createReserved() hands it to the manager; the outcome is read from the status and
// from routeMember(). Reservations outlive a single case, so tests that loop over whole scenarios
// reset the system at the start of each pass. A success does not clear the status, so it is set
// back to 0 after an expected error.
constexpr const char* kBus1 = "PXIChassis1TriggerBus1";
constexpr const char* kBus2 = "PXIChassis1TriggerBus2";
constexpr const char* kBus3 = "PXIChassis1TriggerBus3";
// On another chassis than kBus1, so a route between the two holds no trigger bus segment in
// between.
constexpr const char* kSimulated = "PXIChassis2SimulatedTriggerBus";
constexpr const char* kStar = "PXIChassis1StarTrigger1";

// The defaults let a case name only what it varies: {kBus1, 2, kBus1, 2, "a"} is a plain route of
// token a that respects reservations.
struct tRoute {
  const char* source;
  uint32_t sourceLine;
  const char* destination;
  uint32_t destinationLine;
  const char* token = "";
  bool mru = false;
  // Lifts the conflict check from createRoute only; reserve still refuses a line that is held.
  bool ignoresReservations = false;
};

tInterconnectRouteRequest requestFor(const tRoute& r) {
  tInterconnectRouteRequest request;
  request.sourceBus.assign(r.source);
  request.destinationBus.assign(r.destination);
  request.deviceToken.assign(r.token);
  // The same for every route, so differing outcomes in the tables come from tokens, lines and
  // flags.
  request.deviceNumber = 7;
  request.sourceLine = r.sourceLine;
  request.destinationLine = r.destinationLine;
  request.mruCompatibleWiredOr = r.mru ? 1 : 0;
  request.calculateIgnoresReservations = r.ignoresReservations ? 1 : 0;
  return request;
}

class RouteTest : public SimTest {
 protected:
  // Passes the caller's status through, so a test can start with a warning in it or expect an
  // error. The handle stays 0 when no route is made.
  tKelRouteHandle create(const tRoute& r, tPlainStatus& status) {
    tKelRouteHandle handle = 0;
    routes().createRoute(requestFor(r), handle, status);
    return handle;
  }
  // For routes that must succeed. The expectations do not stop the test, so a handle comes back
  // even after a failure.
  tKelRouteHandle createReserved(const tRoute& r) {
    tPlainStatus status = 0;
    tKelRouteHandle handle = create(r, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(handle, 0u);
    routes().reserve(handle, status);
    EXPECT_EQ(status, 0);
    return handle;
  }
};

// A route `first` (reserved or only created) meets a second route.
struct tConflictCase {
  const char* name;
  tRoute first;
  bool firstReserved;
  tRoute second;
  // When this is negative the test stops before reserving, and reserveStatus is not looked at.
  tPlainStatus createStatus;   // of the second createRoute
  tPlainStatus reserveStatus;  // of reserving the second, when it was made
};

const tConflictCase kConflictCases[] = {
    {"same bus and line",
     {kBus1, 2, kBus1, 2, "a"},
     true,
     {kBus1, 2, kBus1, 2, "b"},
     QZKELU_STATUS_CONFLICT,
     0},
    {"same bus, other line", {kBus1, 2, kBus1, 2, "a"}, true, {kBus1, 3, kBus1, 3, "b"}, 0, 0},
    {"both without token",
     {kBus1, 2, kBus1, 2},
     true,
     {kBus1, 2, kBus1, 2},
     QZKELU_STATUS_CONFLICT,
     0},
    {"one driver", {kBus1, 2, kBus1, 2, "dev"}, true, {kBus1, 2, kBus2, 2, "dev"}, 0, 0},
    {"both wired-OR", {kBus1, 2, kBus1, 2, "a", true}, true, {kBus1, 2, kBus1, 2, "b", true}, 0, 0},
    {"one wired-OR",
     {kBus1, 2, kBus1, 2, "a", true},
     true,
     {kBus1, 2, kBus1, 2, "b", false},
     QZKELU_STATUS_CONFLICT,
     0},
    {"calculation ignores reservations",
     {kBus1, 2, kBus1, 2, "a"},
     true,
     {kBus1, 2, kBus1, 2, "b", false, true},
     0,
     QZKELU_STATUS_CONFLICT},
    {"first only created", {kBus1, 2, kBus1, 2, "a"}, false, {kBus1, 2, kBus1, 2, "b"}, 0, 0},
    {"destination resource",
     {kStar, 1, kBus1, 4, "a"},
     true,
     {kBus1, 4, kBus1, 4, "b"},
     QZKELU_STATUS_CONFLICT,
     0},
    {"segment spanned",
     {kBus1, 5, kBus3, 5, "a"},
     true,
     {kBus2, 5, kBus2, 5, "b"},
     QZKELU_STATUS_CONFLICT,
     0},
    {"spanned segment, other line",
     {kBus1, 5, kBus3, 5, "a"},
     true,
     {kBus2, 6, kBus2, 6, "b"},
     0,
     0},
    {"span ends before", {kBus1, 5, kBus2, 5, "a"}, true, {kBus3, 5, kBus3, 5, "b"}, 0, 0},
    {"span in reverse",
     {kBus3, 5, kBus1, 5, "a"},
     true,
     {kBus2, 5, kBus2, 5, "b"},
     QZKELU_STATUS_CONFLICT,
     0},
    {"no segments across chassis",
     {kBus1, 0, kSimulated, 0, "a"},
     true,
     {kBus2, 0, kBus2, 0, "b"},
     0,
     0},
    {"unknown source bus",
     {kBus1, 0, kBus1, 0},
     false,
     {"NoSuchBus", 0, kBus1, 0},
     QZKELU_STATUS_UNKNOWN_BUS,
     0},
    {"unknown destination bus",
     {kBus1, 0, kBus1, 0},
     false,
     {kBus1, 0, "NoSuchBus", 0},
     QZKELU_STATUS_UNKNOWN_BUS,
     0},
};

TEST_F(RouteTest, ConflictRules) {
  for (const tConflictCase& c : kConflictCases) {
    SCOPED_TRACE(c.name);
    // Also restarts the handles, so the first route is 1 and a second would be 2, the number
    // looked up below when creation is refused.
    qzkelu_sim_reset();
    tPlainStatus status = 0;
    tKelRouteHandle first = c.firstReserved ? createReserved(c.first) : create(c.first, status);
    ASSERT_NE(first, 0u);
    // When the first route is only created, this status was passed to that call too.
    status = 0;
    tKelRouteHandle second = create(c.second, status);
    EXPECT_EQ(status, c.createStatus);
    if (c.createStatus < 0) {
      EXPECT_EQ(second, 0u);
      EXPECT_EQ(routeMember(2, "state"), "");  // nothing made
      continue;
    }
    ASSERT_NE(second, 0u);
    routes().reserve(second, status);
    EXPECT_EQ(status, c.reserveStatus);
    // A refused reserve leaves the route in the created state, not in a state of its own.
    EXPECT_EQ(routeMember(second, "state"), c.reserveStatus < 0 ? "\"created\"" : "\"reserved\"");
  }
}

// The reservation goes with a deleted route, and with an unreserved one.
TEST_F(RouteTest, ReleasedReservationsFreeTheirResources) {
  // Neither end of this route is on kBus2, where b lies. So b succeeds only if the release also
  // frees the segment in between.
  const tRoute a{kBus1, 1, kBus3, 1, "a"};
  const tRoute b{kBus2, 1, kBus2, 1, "b"};
  for (const char* release : {"deleteRoute", "unreserve", "unprogram+unreserve"}) {
    SCOPED_TRACE(release);
    qzkelu_sim_reset();
    tKelRouteHandle first = createReserved(a);
    tPlainStatus status = 0;
    if (std::string(release) == "deleteRoute") {
      routes().deleteRoute(first, status);
    } else if (std::string(release) == "unreserve") {
      routes().unreserve(first, status);
    } else {
      routes().program(first, status);
      routes().unprogram(first, status);
      routes().unreserve(first, status);
    }
    // One check covers all the calls of a branch, since a later success does not wipe out an
    // earlier error.
    EXPECT_EQ(status, 0);
    // This request respects reservations, so a leftover one would already make the creation fail.
    tKelRouteHandle second = create(b, status);
    EXPECT_EQ(status, 0);
    routes().reserve(second, status);
    EXPECT_EQ(status, 0);
    // And the first can no longer be reserved over it.
    if (std::string(release) != "deleteRoute") {
      // Left out for deleteRoute, after which the handle is unknown and could not report a
      // conflict.
      routes().reserve(first, status);
      EXPECT_EQ(status, QZKELU_STATUS_CONFLICT);
      EXPECT_EQ(routeMember(first, "state"), "\"created\"");
    }
  }
}

enum tStep { kReserve, kProgram, kUnprogram, kUnreserve };

// One row of a sequence run on a single route: each step starts from the state the row before it
// left, so rows cannot be reordered freely.
struct tStateStep {
  tStep step;
  tPlainStatus status;
  // Compared with the raw JSON text of the member, hence the quotes inside the string.
  const char* stateAfter;
};

TEST_F(RouteTest, StateRules) {
  // Walks up from created to programmed and back down, trying the steps that are not allowed on
  // the way. A refused step leaves the state as it was, and a programmed route has to be
  // unprogrammed before it can be unreserved.
  const tStateStep steps[] = {
      {kProgram, QZKELU_STATUS_WRONG_STATE, "\"created\""},
      {kUnprogram, QZKELU_STATUS_WRONG_STATE, "\"created\""},
      {kUnreserve, QZKELU_STATUS_WRONG_STATE, "\"created\""},
      {kReserve, 0, "\"reserved\""},
      {kReserve, QZKELU_STATUS_WRONG_STATE, "\"reserved\""},
      {kUnprogram, QZKELU_STATUS_WRONG_STATE, "\"reserved\""},
      {kProgram, 0, "\"programmed\""},
      {kProgram, QZKELU_STATUS_WRONG_STATE, "\"programmed\""},
      {kReserve, QZKELU_STATUS_WRONG_STATE, "\"programmed\""},
      {kUnreserve, QZKELU_STATUS_WRONG_STATE, "\"programmed\""},
      {kUnprogram, 0, "\"reserved\""},
      {kUnreserve, 0, "\"created\""},
  };
  tPlainStatus status = 0;
  tKelRouteHandle handle = create({kBus1, 0, kBus1, 0}, status);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(routeMember(handle, "state"), "\"created\"");
  int index = 0;
  for (const tStateStep& s : steps) {
    SCOPED_TRACE(index++);
    // Without this, the error expected from one row would still be there in the next.
    status = 0;
    switch (s.step) {
      case kReserve:
        routes().reserve(handle, status);
        break;
      case kProgram:
        routes().program(handle, status);
        break;
      case kUnprogram:
        routes().unprogram(handle, status);
        break;
      case kUnreserve:
        routes().unreserve(handle, status);
        break;
    }
    EXPECT_EQ(status, s.status);
    EXPECT_EQ(routeMember(handle, "state"), s.stateAfter);
  }
}

TEST_F(RouteTest, UnknownHandles) {
  tPlainStatus status = 0;
  tKelRouteHandle handle = create({kBus1, 0, kBus1, 0}, status);
  routes().deleteRoute(handle, status);
  ASSERT_EQ(status, 0);
  using tOp = void (iKelManager2::*)(tKelRouteHandle, tPlainStatus&);
  const tOp ops[] = {&iKelManager2::reserve, &iKelManager2::program, &iKelManager2::unprogram,
                     &iKelManager2::unreserve, &iKelManager2::deleteRoute};
  // A handle that was deleted, the 0 that create() returns on failure, and a number not given out
  // in this test.
  for (tKelRouteHandle h : {handle, tKelRouteHandle{0}, tKelRouteHandle{999}}) {
    for (tOp op : ops) {
      status = 0;
      (routes().*op)(h, status);
      EXPECT_EQ(status, QZKELU_STATUS_UNKNOWN_HANDLE);
    }
  }
}

// A successful call leaves a warning already in the status alone.
TEST_F(RouteTest, SuccessKeepsTheStatus) {
  // Positive, so a warning and not an error: the calls must still do their work, and must not
  // write 0 over it.
  tPlainStatus status = 3;
  tKelRouteHandle handle = create({kBus1, 0, kBus1, 0}, status);
  EXPECT_NE(handle, 0u);
  routes().reserve(handle, status);
  routes().program(handle, status);
  EXPECT_EQ(status, 3);
}

TEST_F(RouteTest, DeleteInAnyState) {
  // 0 steps deletes a created route, 1 a reserved one and 2 a programmed one.
  for (int steps = 0; steps <= 2; ++steps) {
    SCOPED_TRACE(steps);
    qzkelu_sim_reset();
    tPlainStatus status = 0;
    tKelRouteHandle handle = create({kBus1, 0, kBus1, 0}, status);
    if (steps >= 1) routes().reserve(handle, status);
    if (steps >= 2) routes().program(handle, status);
    routes().deleteRoute(handle, status);
    EXPECT_EQ(status, 0);
    // An empty text means that the route is no longer listed.
    EXPECT_EQ(routeMember(handle, "state"), "");
    // A different token on the same line, so this would conflict if the deleted route's
    // reservation were still held.
    create({kBus1, 0, kBus1, 0, "other"}, status);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(RouteTest, DemotionMarksHeldRoutesOnTheBus) {
  tKelRouteHandle spanning = createReserved({kBus1, 1, kBus3, 1, "a"});
  tKelRouteHandle programmed = createReserved({kBus2, 2, kBus2, 2, "b"});
  tPlainStatus status = 0;
  routes().program(programmed, status);
  tKelRouteHandle elsewhere = createReserved({kBus1, 3, kBus1, 3, "c"});
  // Lies on kBus2 but holds nothing, so the demotion must pass it by.
  tKelRouteHandle created = create({kBus2, 4, kBus2, 4, "d"}, status);
  ASSERT_EQ(status, 0);

  // Made before the demotion so that the event is queued for it, and the wait below returns
  // without a second thread.
  iKELObserver* observer = iKELObserver::create(status);
  ASSERT_NE(observer, nullptr);
  EXPECT_EQ(qzkelu_sim_demote(kBus2), 0);
  EXPECT_EQ(routeMember(spanning, "demoted"), "true");
  EXPECT_EQ(routeMember(programmed, "demoted"), "true");
  EXPECT_EQ(routeMember(elsewhere, "demoted"), "false");
  EXPECT_EQ(routeMember(created, "demoted"), "false");
  uint32_t kind = 0;
  tKelText bus;
  EXPECT_TRUE(observer->waitForEvent(kind, bus, status));
  EXPECT_EQ(kind, kKelEventDemoted);
  EXPECT_STREQ(bus.c_str(), kBus2);

  // An unknown bus: nothing marked, nothing posted.
  EXPECT_EQ(qzkelu_sim_demote("NoSuchBus"), QZKELU_STATUS_UNKNOWN_BUS);
  EXPECT_EQ(routeMember(elsewhere, "demoted"), "false");
  // Gives the next wait something to return with, since it would block when nothing was posted.
  observer->cancelWait();
  EXPECT_TRUE(observer->waitForEvent(kind, bus, status));
  EXPECT_EQ(kind, kKelEventCancelled);
  // The fixture knows nothing of this observer, so the test destroys it itself.
  iKELObserver::destroy(observer);
}

}  // namespace
