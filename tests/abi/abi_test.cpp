// The adaptor through its real boundary: loaded at run time, called only
// through its exports, on the simulated interconnect system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "AbiHost.h"
#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu_sim.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using abihost::tHostStatus;
using abihost::tTextAllocator;
using ::testing::HasSubstr;
using ::testing::Not;

abihost::tLibrary& library() {
  std::string error;
  abihost::tLibrary& l = abihost::loadedLibrary(&error);
  EXPECT_EQ(error, "");
  return l;
}

using snapshottest::calls;
using snapshottest::snapshot;

const char* kSeeds =
    R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":10,"constraints":{}},)"
    R"({"terminal":"PXIChassis1TriggerBus2/PXI_Trig5","cost":40,"constraints":{"qzkelUseIDevice":3}}])";
const char* kDestinations = R"(["PXIChassis1TriggerBus3/PXI_Trig5"])";
const char* kModifiers =
    R"({"required":{"useTriggerBusType":"PXI_Trig"},"optional":{"calculateIgnoresReservations":false}})";

class Boundary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library().x.createSession, nullptr);
    qzkelu_sim_clearFaults();
    tTextAllocator::fail = false;
    tTextAllocator::calls = 0;
  }
  void TearDown() override {
    for (qzkelraSession* s : sessions) x().destroySession(s);
    std::free(text);
    std::string s = snapshot();
    EXPECT_THAT(s, HasSubstr("\"routes\":[]"));
    EXPECT_THAT(s, Not(HasSubstr("\"createdByClient\":true")));
    EXPECT_THAT(s, Not(::testing::Truly(snapshottest::somethingAttached)));
    qzkelu_sim_clearFaults();
  }
  static const abihost::tExports& x() { return library().x; }

  qzkelraSession* open(const char* name = "PXIChassis1") {
    tHostStatus status;
    qzkelraSession* s = x().createSession(name, tTextAllocator::reallocate, status.get());
    EXPECT_EQ(status->code, 0) << status.details();
    if (s != nullptr) sessions.push_back(s);
    return s;
  }
  void close(qzkelraSession* s) {
    x().destroySession(s);
    sessions.erase(std::find(sessions.begin(), sessions.end(), s));
  }
  std::string calculate(qzkelraSession* s, const char* seeds, const char* destinations,
                        const char* modifiers, qzStatus* status) {
    EXPECT_EQ(x().calculateRoute(s, seeds, destinations, modifiers, &text, status), 0);
    return status->code < 0 || text == nullptr ? std::string() : std::string(text);
  }
  std::string path(qzkelraSession* s, uint32_t ticket, qzStatus* status) {
    x().getRouteTerminalPath(s, ticket, &text, status);
    return status->code < 0 || text == nullptr ? std::string() : std::string(text);
  }

  std::vector<qzkelraSession*> sessions;
  char* text = nullptr;  // the host's result buffer
};

TEST_F(Boundary, WorkedExample) {
  qzkelraSession* s = open();
  tHostStatus status;
  EXPECT_EQ(calculate(s, kSeeds, kDestinations, kModifiers, status.get()),
            R"([{"ticket":1,"destination":"PXIChassis1TriggerBus3/PXI_Trig5","cost":240,)"
            R"("indexOfStartingSeed":1,"constraints":{}}])");
  EXPECT_EQ(status->code, 0);
  EXPECT_THAT(snapshot(), HasSubstr("\"deviceNumber\":3"));
  EXPECT_EQ(path(s, 1, status.get()),
            R"(["PXIChassis1TriggerBus2/PXI_Trig5","PXIChassis1TriggerBus3/PXI_Trig5"])");
  x().reserveRoute(s, 1, nullptr, status.get());
  x().programRoute(s, 1, status.get());
  EXPECT_EQ(status->code, 0) << status.details();
  EXPECT_THAT(snapshot(), HasSubstr("\"state\":\"programmed\""));
  x().unprogramRoute(s, 1);
  x().unreserveRoute(s, 1);
  EXPECT_THAT(snapshot(), HasSubstr("\"state\":\"created\""));
  x().destroyRoute(s, 1);
  EXPECT_THAT(snapshot(), HasSubstr("\"routes\":[]"));
}

TEST_F(Boundary, PathOfARouteToItself) {
  qzkelraSession* s = open();
  tHostStatus status;
  calculate(s, R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig2","cost":0,"constraints":{}}])",
            R"(["PXIChassis1TriggerBus1/PXI_Trig2"])", "{}", status.get());
  EXPECT_EQ(path(s, 1, status.get()), R"(["PXIChassis1TriggerBus1/PXI_Trig2"])");
  x().destroyRoute(s, 1);
}

TEST_F(Boundary, NegativeStatusStopsEveryExport) {
  qzkelraSession* s = open();
  tHostStatus status(-50003);
  EXPECT_EQ(x().createSession("PXIChassis1", tTextAllocator::reallocate, status.get()), nullptr);
  char* before = text;
  EXPECT_EQ(x().calculateRoute(s, kSeeds, kDestinations, kModifiers, &text, status.get()), 0);
  EXPECT_EQ(text, before);
  x().reserveRoute(s, 1, nullptr, status.get());
  x().programRoute(s, 1, status.get());
  x().getRouteTerminalPath(s, 1, &text, status.get());
  x().getHandledConstraints(s, &text, status.get());
  EXPECT_EQ(x().getAllTerminals(s, status.get()), nullptr);
  EXPECT_EQ(x().getStringAttribute(nullptr, "name", status.get()), nullptr);
  x().resetTerminal(nullptr, nullptr, status.get());
  EXPECT_EQ(status->code, -50003);
  EXPECT_EQ(status->text, nullptr);
  EXPECT_EQ(tTextAllocator::calls.load(), 0);
  EXPECT_THAT(snapshot(), HasSubstr("\"routes\":[]"));
}

TEST_F(Boundary, WarningIsReplacedByError) {
  qzkelraSession* s = open();
  tHostStatus status(5);
  x().reserveRoute(s, 77, nullptr, status.get());
  EXPECT_EQ(status->code, -50020);
  EXPECT_THAT(status.details(), HasSubstr("\"file\":\"src/qzkelra/tSession.cpp\""));
}

TEST_F(Boundary, ModifiersOfTheWrongKind) {
  qzkelraSession* s = open();
  tHostStatus status;
  int before = calls("createRoute");
  calculate(s, kSeeds, kDestinations, R"({"required":[1]})", status.get());
  EXPECT_EQ(status->code, -52005);
  EXPECT_EQ(status.details(),
            R"({"error_constant":"qzorbaerr_invalidParameter","file":"src/vesk/VeskUtils.cpp",)"
            R"("line":266,"component":"qzkelra","qzvesk_debug":"field value is of incorrect )"
            R"(type","qzvesk_debug_field_name":"required"})");
  EXPECT_EQ(calls("createRoute"), before);  // no route made
}

TEST_F(Boundary, FailingTextReallocatorDestroysTheRoutes) {
  qzkelraSession* s = open();
  tHostStatus status;
  tTextAllocator::fail = true;
  x().calculateRoute(s, kSeeds,
                     R"(["PXIChassis1TriggerBus3/PXI_Trig5","PXIChassis1TriggerBus3/PXI_Trig5"])",
                     kModifiers, &text, status.get());
  tTextAllocator::fail = false;
  EXPECT_EQ(status->code, -50352);
  EXPECT_THAT(status.details(), ::testing::AnyOf("", "{}"));  // no buffer counts as "{}"
  EXPECT_EQ(text, nullptr);
  for (uint32_t ticket : {1u, 2u}) {
    tHostStatus again;
    path(s, ticket, again.get());
    EXPECT_EQ(again->code, -50020);
  }
  EXPECT_THAT(snapshot(), HasSubstr("\"routes\":[]"));
}

TEST_F(Boundary, UnknownDestinationUndoesTheCall) {
  qzkelraSession* s = open();
  tHostStatus status;
  calculate(s, kSeeds, R"(["PXIChassis1TriggerBus3/PXI_Trig5","nowhere"])", kModifiers,
            status.get());
  EXPECT_EQ(status->code, -50101);
  EXPECT_THAT(snapshot(), HasSubstr("\"routes\":[]"));
  tHostStatus next;
  EXPECT_THAT(calculate(s, kSeeds, kDestinations, kModifiers, next.get()),
              HasSubstr("\"ticket\":2"));
  x().destroyRoute(s, 2);
}

TEST_F(Boundary, UnknownSeedBeforeAnyRoute) {
  qzkelraSession* s = open();
  tHostStatus status;
  int before = calls("createRoute");
  calculate(s,
            R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":0,"constraints":{}},)"
            R"({"terminal":"nope","cost":0,"constraints":{}}])",
            kDestinations, "{}", status.get());
  EXPECT_EQ(status->code, -50101);
  EXPECT_EQ(calls("createRoute"), before);
}

TEST_F(Boundary, DuplicateDestinationsAndFilteredSeeds) {
  qzkelraSession* s = open();
  tHostStatus status;
  std::string answer = calculate(
      s,
      R"([{"terminal":"PXIChassis1StarTrigger1Line5/PXI_Star","cost":0,"constraints":{}},)"
      R"({"terminal":"PXIChassis1TriggerBus2/PXI_Trig5","cost":0,"constraints":{}}])",
      R"(["PXIChassis1TriggerBus3/PXI_Trig5","PXIChassis1TriggerBus3/PXI_Trig5"])",
      R"({"required":{"useTriggerBusType":"PXI_Trig"}})", status.get());
  EXPECT_EQ(answer, R"([{"ticket":1,"destination":"PXIChassis1TriggerBus3/PXI_Trig5","cost":200,)"
                    R"("indexOfStartingSeed":1,"constraints":{}},{"ticket":2,"destination":)"
                    R"("PXIChassis1TriggerBus3/PXI_Trig5","cost":200,"indexOfStartingSeed":1,)"
                    R"("constraints":{}}])");
  x().destroyRoute(s, 1);
  x().destroyRoute(s, 2);
}

TEST_F(Boundary, RefusedCheapestIsSilent) {
  qzkelraSession* s = open();
  tHostStatus status;
  qzkelu_sim_injectFault("createRoute", -54100, 1, 1);  // the second candidate: the cheaper one
  EXPECT_THAT(calculate(s, kSeeds, kDestinations, kModifiers, status.get()),
              HasSubstr("\"cost\":310,\"indexOfStartingSeed\":0"));
  x().destroyRoute(s, 1);
}

#if !defined(_WIN32)
// Trace lines go to standard error on POSIX; capture it around one call.
TEST_F(Boundary, FailingCandidateIsTracedOnStandardError) {
  qzkelraSession* s = open();
  tHostStatus status;
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  int saved = dup(2);
  dup2(fileno(capture), 2);
  qzkelu_sim_injectFault("getInstance2", -54101, 1, 1);  // the second candidate's construction
  std::string answer = calculate(s, kSeeds, kDestinations, kModifiers, status.get());
  dup2(saved, 2);
  ::close(saved);
  std::rewind(capture);
  std::string lines;
  char buffer[1024];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) lines.append(buffer, n);
  std::fclose(capture);
  EXPECT_THAT(answer, HasSubstr("\"cost\":310,\"indexOfStartingSeed\":0"));
  const std::string prefix = "[   qzkelra|        src/qzkelra/tSession.cpp|";
  EXPECT_EQ(lines.substr(0, lines.find("0275]")),
            prefix + "0271] Failed making route.\n" + prefix +
                "0272] source.terminalName(): PXIChassis1TriggerBus2/PXI_Trig5\n" + prefix +
                "0273] dest.terminalName(): PXIChassis1TriggerBus3/PXI_Trig5\n" + prefix +
                "0274] seed.srcDeviceToken: \n" + prefix);
  EXPECT_THAT(lines, HasSubstr("0275] e.status: FAIL(-54101,{\"file\":\"src/qzkelra/tRoute.cpp\""));
  x().destroyRoute(s, 1);
}
#endif

TEST_F(Boundary, HandledConstraints) {
  qzkelraSession* s = open();
  tHostStatus status;
  x().getHandledConstraints(s, &text, status.get());
  EXPECT_EQ(status->code, 0);
  EXPECT_STREQ(text, R"(["qzkelUseIDevice"])");
}

TEST_F(Boundary, NullHandles) {
  tHostStatus status;
  EXPECT_EQ(x().getAllTerminals(nullptr, status.get()), nullptr);
  EXPECT_EQ(status->code, -50004);
  EXPECT_THAT(status.details(), HasSubstr("\"error_constant\":\"(-4 + -50000)\""));
  x().destroySession(nullptr);
  x().unprogramRoute(nullptr, 1);
  x().unreserveRoute(nullptr, 1);
  x().destroyRoute(nullptr, 1);
  x().beginExceptionalRouteDestruction();
  EXPECT_TRUE(x().isEnd(nullptr));
  x().next(nullptr, status.get());
  tHostStatus other;
  x().reserveRoute(nullptr, 1, nullptr, other.get());
  EXPECT_EQ(other->code, -50004);
}

TEST_F(Boundary, SilentExportsStaySilent) {
  qzkelraSession* s = open();
  x().unreserveRoute(s, 9);  // unknown ticket
  x().unprogramRoute(s, 9);
  x().destroyRoute(s, 9);
  tHostStatus status;
  calculate(s, kSeeds, kDestinations, kModifiers, status.get());
  x().unreserveRoute(s, 1);  // not reserved
  x().unprogramRoute(s, 1);
  EXPECT_THAT(snapshot(), HasSubstr("\"state\":\"created\""));
  x().destroyRoute(s, 1);
}

TEST_F(Boundary, TerminalWalk) {
  EXPECT_EQ(x().getAPIVersion(), 2u);
  qzkelraSession* s = open();
  tHostStatus status;
  qzkelraTerminalIterator* it = x().getAllTerminals(s, status.get());
  ASSERT_NE(it, nullptr);
  std::vector<std::string> names;
  for (; !x().isEnd(it); x().next(it, status.get())) {
    const char* name = x().getStringAttribute(it, "name", status.get());
    ASSERT_NE(name, nullptr);
    names.push_back(name);
    EXPECT_STREQ(x().getStringAttribute(it, "visibility", status.get()), "private");
    EXPECT_TRUE(x().getBoolAttribute(it, "isExternal", status.get()));
    EXPECT_TRUE(x().getBoolAttribute(it, "isOwned", status.get()));
    std::string busType = x().getStringAttribute(it, "busType", status.get());
    std::string busName = x().getStringAttribute(it, "busName", status.get());
    EXPECT_EQ(std::string(name).substr(0, busName.size()), busName);
    if (names.back() == "PXIeChassis1DStarTrigger1Controller/PXIe_DStarB5") {
      EXPECT_EQ(busType, "PXIe_DStar_Controller");
      EXPECT_EQ(x().getU32Attribute(it, "busLine", status.get()), 16u);
    }
  }
  EXPECT_EQ(status->code, 0) << status.details();
  EXPECT_EQ(names.size(), 157u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));  // byte order
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

  // At the end, and unknown attributes.
  EXPECT_STREQ(x().getStringAttribute(it, "name", status.get()), "");
  EXPECT_EQ(status->code, -50003);
  x().destroyIterator(it);
  it = x().getAllTerminals(s, status.get());
  EXPECT_EQ(it, nullptr);  // the error on entry stops it
  tHostStatus fresh(7);
  it = x().getAllTerminals(s, fresh.get());
  EXPECT_EQ(x().getStringAttribute(it, "Name", fresh.get()), nullptr);
  EXPECT_EQ(fresh->code, -50003);
  EXPECT_THAT(fresh.details(), HasSubstr(R"("qzkelra_debug":{"requestedAttribute":"Name"})"));
  tHostStatus wrongGetter;
  EXPECT_FALSE(x().getBoolAttribute(it, "name", wrongGetter.get()));
  EXPECT_EQ(wrongGetter->code, -50003);
  tHostStatus reset;
  x().resetTerminal(it, nullptr, reset.get());
  EXPECT_EQ(reset->code, -1);
  EXPECT_THAT(
      reset.details(),
      HasSubstr(
          R"("qzkelra_debug":{"msg":"The TerminalIterator_Reset function isn't implemented yet"})"));
  x().destroyIterator(it);
}

}  // namespace
