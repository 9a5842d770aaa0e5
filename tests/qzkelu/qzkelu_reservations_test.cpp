// Reservations held by several routes at once, segments of described
// systems, names of made buses and handles after many routes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimTestUtil.h"

namespace {

using snapshottest::member;
using snapshottest::routeMember;
using snapshottest::snapshot;

constexpr const char* kBus1 = "PXIChassis1TriggerBus1";

struct tHolder {
  const char* token;
  bool mru;
};

struct tSharedLineCase {
  const char* name;
  std::vector<tHolder> holders;  // reserved in order on kBus1 line 4
  tHolder candidate;
  tPlainStatus status;  // of reserving the candidate
};

// Holders of one line never conflict among themselves, so what a newcomer
// meets depends on how many of them share its token or are MRU.
const tSharedLineCase kSharedLineCases[] = {
    {"two MRU holders, MRU newcomer", {{"a", true}, {"b", true}}, {"c", true}, 0},
    {"two MRU holders, plain newcomer of one's token",
     {{"a", true}, {"b", true}},
     {"a", false},
     QZKELU_STATUS_CONFLICT},
    {"one token, MRU and plain, same token", {{"a", true}, {"a", false}}, {"a", false}, 0},
    {"one token, MRU and plain, MRU other token",
     {{"a", true}, {"a", false}},
     {"b", true},
     QZKELU_STATUS_CONFLICT},
    {"plain holders of one token, MRU of that token", {{"a", false}, {"a", false}}, {"a", true}, 0},
    {"MRU holder without token, MRU newcomer", {{"", true}}, {"", true}, 0},
    {"MRU holder without token, plain newcomer", {{"", true}}, {"", false}, QZKELU_STATUS_CONFLICT},
    {"mixed tokens, all MRU, MRU newcomer of a known token",
     {{"a", true}, {"b", true}, {"a", true}},
     {"b", true},
     0},
};

tKelRouteHandle make(iKelManager2& routes, const char* source, uint32_t sourceLine,
                     const char* destination, uint32_t destinationLine, const char* token, bool mru,
                     tPlainStatus& status) {
  tInterconnectRouteRequest request;
  request.sourceBus.assign(source);
  request.destinationBus.assign(destination);
  request.deviceToken.assign(token);
  request.sourceLine = sourceLine;
  request.destinationLine = destinationLine;
  request.mruCompatibleWiredOr = mru ? 1 : 0;
  request.calculateIgnoresReservations = 1;
  tKelRouteHandle handle = 0;
  routes.createRoute(request, handle, status);
  return handle;
}

using ReservationTest = SimTest;

TEST_F(ReservationTest, SharedLines) {
  for (const tSharedLineCase& c : kSharedLineCases) {
    SCOPED_TRACE(c.name);
    qzkelu_sim_reset();
    std::vector<tKelRouteHandle> held;
    for (const tHolder& h : c.holders) {
      tPlainStatus status = 0;
      held.push_back(make(routes(), kBus1, 4, kBus1, 4, h.token, h.mru, status));
      routes().reserve(held.back(), status);
      ASSERT_EQ(status, 0);
    }
    tPlainStatus status = 0;
    const tKelRouteHandle candidate =
        make(routes(), kBus1, 4, kBus1, 4, c.candidate.token, c.candidate.mru, status);
    routes().reserve(candidate, status);
    EXPECT_EQ(status, c.status);
    if (c.status == 0) continue;
    // The holders it met go, one by one: it can reserve once none is left.
    for (tKelRouteHandle h : held) {
      status = 0;
      routes().unreserve(h, status);
      ASSERT_EQ(status, 0);
    }
    status = 0;
    routes().reserve(candidate, status);
    EXPECT_EQ(status, 0);
  }
}

// Lines beyond 255 are not in any pool, but the manager keeps their
// reservations all the same.
TEST_F(ReservationTest, HighLineNumbers) {
  tPlainStatus status = 0;
  for (uint32_t line : {256u, 4000000000u}) {
    SCOPED_TRACE(line);
    const tKelRouteHandle first = make(routes(), "B1", line, "B1", line, "a", false, status);
    routes().reserve(first, status);
    ASSERT_EQ(status, 0);
    const tKelRouteHandle second = make(routes(), "B1", line, "B1", line, "b", false, status);
    routes().reserve(second, status);
    EXPECT_EQ(status, QZKELU_STATUS_CONFLICT);
    status = 0;
    routes().deleteRoute(first, status);
    routes().reserve(second, status);
    EXPECT_EQ(status, 0);
    routes().deleteRoute(second, status);
    EXPECT_EQ(status, 0);
  }
}

// A chassis whose trigger bus has twelve segments, described out of order,
// and a bus of another type with the same chassis and segments.
std::string segmentedSystem() {
  std::string buses;
  for (int s : {7, 1, 12, 3, 2, 9, 4, 11, 5, 10, 6, 8}) {
    buses += "{\"name\":\"S" + std::to_string(s) +
             "\",\"type\":\"tpxi\",\"lines\":[0,1],\"chassis\":1,\"segment\":" + std::to_string(s) +
             "},";
  }
  buses +=
      "{\"name\":\"Other5\",\"type\":\"tpxs\",\"lines\":[0,1],\"chassis\":1,\"segment\":5},"
      "{\"name\":\"Far5\",\"type\":\"tpxi\",\"lines\":[0,1],\"chassis\":2,\"segment\":5}";
  return "{\"buses\":[" + buses + "]}";
}

struct tSpanCase {
  const char* from;
  const char* to;
  const char* other;  // a route on this bus, line 1, after the span is reserved
  tPlainStatus status;
};

const tSpanCase kSpanCases[] = {
    {"S2", "S10", "S5", QZKELU_STATUS_CONFLICT},
    {"S10", "S2", "S9", QZKELU_STATUS_CONFLICT},
    {"S2", "S10", "S2", QZKELU_STATUS_CONFLICT},
    {"S2", "S10", "S10", QZKELU_STATUS_CONFLICT},
    {"S2", "S10", "S1", 0},
    {"S2", "S10", "S11", 0},
    {"S2", "S10", "Other5", 0},
    {"S2", "S10", "Far5", 0},
    {"S4", "S5", "S6", 0},
    {"S1", "S12", "S11", QZKELU_STATUS_CONFLICT},
};

TEST_F(ReservationTest, SegmentSpansOfADescribedChassis) {
  for (const tSpanCase& c : kSpanCases) {
    SCOPED_TRACE(std::string(c.from) + "-" + c.to + " against " + c.other);
    ASSERT_EQ(qzkelu_sim_load(segmentedSystem().c_str(), nullptr, 0), 0);
    tPlainStatus status = 0;
    const tKelRouteHandle span = make(routes(), c.from, 1, c.to, 1, "a", false, status);
    routes().reserve(span, status);
    ASSERT_EQ(status, 0);
    const tKelRouteHandle other = make(routes(), c.other, 1, c.other, 1, "b", false, status);
    routes().reserve(other, status);
    EXPECT_EQ(status, c.status);
  }
}

// The snapshot names the segments a span holds between its ends, from its
// source on; a route within one bus, or to the next segment, names none.
TEST_F(ReservationTest, SnapshotNamesTheSegmentsInBetween) {
  struct tCase {
    const char* from;
    const char* to;
    const char* through;  // "" when the route has no such member
  };
  const tCase cases[] = {
      {"S2", "S5", R"(,"through":["S3","S4"])"},
      {"S10", "S7", R"(,"through":["S9","S8"])"},
      {"S4", "S5", ""},
      {"S4", "S4", ""},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::string(c.from) + "-" + c.to);
    ASSERT_EQ(qzkelu_sim_load(segmentedSystem().c_str(), nullptr, 0), 0);
    tPlainStatus status = 0;
    const tKelRouteHandle span = make(routes(), c.from, 1, c.to, 1, "a", false, status);
    ASSERT_EQ(status, 0);
    const std::string text = snapshot();
    const size_t at = text.find("{\"handle\":" + std::to_string(span) + ",");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string route = text.substr(at, text.find('}', at) - at);
    if (*c.through == 0) {
      EXPECT_EQ(route.find("through"), std::string::npos) << route;
    } else {
      EXPECT_NE(route.find(std::string("\"demoted\":false") + c.through), std::string::npos)
          << route;
    }
  }
}

struct tLineCase {
  const char* name;
  uint32_t heldSource;  // the held route: kBus1 to kBus3
  uint32_t heldDestination;
  const char* bus;  // the candidate, on one line of one bus
  uint32_t line;
  tPlainStatus status;
};

// A route holds its source line on the segments up to its destination's and
// its destination line there; no other line of the chassis, whichever lines
// share a lock of the manager.
const tLineCase kLineCases[] = {
    {"same line, segment in between", 2, 2, "PXIChassis1TriggerBus2", 2, QZKELU_STATUS_CONFLICT},
    {"line 8 further", 2, 2, "PXIChassis1TriggerBus2", 10, 0},
    {"next line", 2, 2, "PXIChassis1TriggerBus2", 3, 0},
    {"destination line at the destination", 2, 11, "PXIChassis1TriggerBus3", 11,
     QZKELU_STATUS_CONFLICT},
    {"destination line in between", 2, 11, "PXIChassis1TriggerBus2", 11, 0},
    {"source line in between", 2, 11, "PXIChassis1TriggerBus2", 2, QZKELU_STATUS_CONFLICT},
    {"source line at the destination", 2, 11, "PXIChassis1TriggerBus3", 2, 0},
    {"another bus", 2, 2, "B1", 2, 0},
};

TEST_F(ReservationTest, LinesOfOneChassisMeetOnlyOnTheirOwnLine) {
  for (const tLineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    qzkelu_sim_reset();
    tPlainStatus status = 0;
    const tKelRouteHandle held = make(routes(), kBus1, c.heldSource, "PXIChassis1TriggerBus3",
                                      c.heldDestination, "a", false, status);
    routes().reserve(held, status);
    ASSERT_EQ(status, 0);
    const tKelRouteHandle candidate =
        make(routes(), c.bus, c.line, c.bus, c.line, "b", false, status);
    routes().reserve(candidate, status);
    EXPECT_EQ(status, c.status);
    if (c.status == 0) continue;
    // What the held route gives back is free again, and the conflict is the
    // same the other way round.
    status = 0;
    routes().unreserve(held, status);
    routes().reserve(candidate, status);
    EXPECT_EQ(status, 0);
    routes().reserve(held, status);
    EXPECT_EQ(status, c.status);
  }
}

// Reservations belong to a bus name: a made bus released and made again
// under the same name meets the routes of the first one.
TEST_F(ReservationTest, MadeBusNamesKeepTheirReservations) {
  tLineSet lines;
  lines.add(0);
  tKelText empty;
  tPlainStatus status = 0;
  iInterconnectBus* made = kel().createInterconnectBus("Made", kKelClassTrig, kKelTypeClock, lines,
                                                       empty, status, 0, 1, empty);
  const tKelRouteHandle first = make(routes(), "Made", 0, "Made", 0, "a", false, status);
  routes().reserve(first, status);
  kel().releaseInterconnectBus(made, status);
  ASSERT_EQ(status, 0);
  made = kel().createInterconnectBus("Made", kKelClassTrig, kKelTypeClock, lines, empty, status, 0,
                                     1, empty);
  ASSERT_NE(made, nullptr);
  status = 0;
  const tKelRouteHandle second = make(routes(), "Made", 0, "Made", 0, "b", false, status);
  routes().reserve(second, status);
  EXPECT_EQ(status, QZKELU_STATUS_CONFLICT);
  EXPECT_EQ(qzkelu_sim_demote("Made"), 0);
  EXPECT_EQ(routeMember(first, "demoted"), "true");
  status = 0;
  kel().releaseInterconnectBus(made, status);
  EXPECT_EQ(status, 0);
}

// Handles are never given twice, and every handle of a deleted route stays
// unknown, however many routes came and went.
TEST_F(ReservationTest, HandlesAfterManyRoutes) {
  constexpr int kRoutes = 2000;
  std::vector<tKelRouteHandle> handles;
  tPlainStatus status = 0;
  for (int i = 0; i < kRoutes; ++i) {
    handles.push_back(make(routes(), "B1", i % 8, "B1", i % 8, "", false, status));
    ASSERT_EQ(handles.back(), static_cast<tKelRouteHandle>(i + 1));
  }
  // Delete from the middle outwards, then every operation on any of them.
  for (int i = 0; i < kRoutes; ++i) {
    const int at = kRoutes / 2 + (i % 2 == 0 ? i / 2 : -(i / 2 + 1));
    routes().deleteRoute(handles[at], status);
    ASSERT_EQ(status, 0);
  }
  using tOp = void (iKelManager2::*)(tKelRouteHandle, tPlainStatus&);
  for (tOp op : {&iKelManager2::reserve, &iKelManager2::program, &iKelManager2::unprogram,
                 &iKelManager2::unreserve, &iKelManager2::deleteRoute}) {
    for (tKelRouteHandle h : {handles.front(), handles[kRoutes / 2], handles.back()}) {
      status = 0;
      (routes().*op)(h, status);
      EXPECT_EQ(status, QZKELU_STATUS_UNKNOWN_HANDLE);
    }
  }
  EXPECT_EQ(make(routes(), "B1", 0, "B1", 0, "", false, status), kRoutes + 1u);
  EXPECT_EQ(member("", "routes"), "[{\"handle\":2001");
}

}  // namespace
