// The adaptor through its real boundary: loaded at run time, called only
// through its exports, on the simulated interconnect system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The load itself runs once, inside loadedLibrary, but its error text is compared on every call,
// so a failed load shows up in each test with the loader's message.
abihost::tLibrary& library() {
  std::string error;
  abihost::tLibrary& l = abihost::loadedLibrary(&error);
  EXPECT_EQ(error, "");
  return l;
}

using snapshottest::calls;
using snapshottest::snapshot;

// Two seeds compete for the destination below. From TriggerBus2 the way costs 200 and the seed
// adds 40, which makes 240; from TriggerBus1 it costs 300 and the seed adds 10, which makes 310.
// The lower total wins although its seed cost is higher, so the second seed, index 1, is expected.
const char* kSeeds =
    R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":10,"constraints":{}},)"
    R"({"terminal":"PXIChassis1TriggerBus2/PXI_Trig5","cost":40,"constraints":{"qzkelUseIDevice":3}}])";
const char* kDestinations = R"(["PXIChassis1TriggerBus3/PXI_Trig5"])";
const char* kModifiers =
    R"({"required":{"useTriggerBusType":"PXI_Trig"},"optional":{"calculateIgnoresReservations":false}})";

// Sessions made by open are destroyed in TearDown; a test that ends up with a route destroys it
// itself. The buffer in text is handed from call to call and grows through the session's
// reallocator.
class Boundary : public ::testing::Test {
 protected:
  // The assertion stops the test body when the library wasn't loaded, so no null function pointer
  // is called. Injected faults and the allocator's flag and counter outlive a test, so they are
  // reset before each one.
  void SetUp() override {
    ASSERT_NE(library().x.createSession, nullptr);
    qzkelu_sim_clearFaults();
    tTextAllocator::fail = false;
    tTextAllocator::calls = 0;
  }
  void TearDown() override {
    // Sessions go before the snapshot: an open session holds a clock bus that shows as
    // createdByClient. The buffer came from std::realloc, so std::free releases it.
    for (qzkelraSession* s : sessions) x().destroySession(s);
    std::free(text);
    std::string s = snapshot();
    EXPECT_THAT(s, HasSubstr("\"routes\":[]"));
    EXPECT_THAT(s, Not(HasSubstr("\"createdByClient\":true")));
    EXPECT_THAT(s, Not(::testing::Truly(snapshottest::somethingAttached)));
    qzkelu_sim_clearFaults();
  }
  static const abihost::tExports& x() { return library().x; }

  // Uses a status of its own, so a test's record stays untouched by the setup. A null session is
  // returned but not recorded, which keeps TearDown from destroying it.
  qzkelraSession* open(const char* name = "PXIChassis1") {
    tHostStatus status;
    qzkelraSession* s = x().createSession(name, tTextAllocator::reallocate, status.get());
    EXPECT_EQ(status->code, 0) << status.details();
    if (s != nullptr) sessions.push_back(s);
    return s;
  }
  // Taking the session out of the list keeps TearDown from destroying it a second time. It must
  // have come from open: erase needs an iterator to an element, and find returns end() for a
  // pointer that isn't listed.
  void close(qzkelraSession* s) {
    x().destroySession(s);
    sessions.erase(std::find(sessions.begin(), sessions.end(), s));
  }
  // The export is expected to return 0 even when the call fails; the outcome is in status. After
  // an error text may still hold an earlier answer, so an empty string is returned instead. The
  // result is a copy because the next call reuses the buffer.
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

// Takes one route through its whole life with a single status record. An error in an early call
// would stop the later ones, so checking the code at the end of a group covers the calls before
// it.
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
  // These three exports take no status, so the simulator's snapshot is the way to see that they
  // worked: programmed goes back to created, and then the route list is empty.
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
  // The code is already negative on entry, so each call has to leave the record, the host's buffer
  // and the manager's routes as they were. The null iterators and the ticket that was never made
  // would otherwise give codes of their own, such as -50004 or -50020.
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
  // Null here means the call was stopped on entry; without an earlier error a null iterator gives
  // an empty string and -50004.
  EXPECT_EQ(x().getStringAttribute(nullptr, "name", status.get()), nullptr);
  x().resetTerminal(nullptr, nullptr, status.get());
  EXPECT_EQ(status->code, -50003);
  EXPECT_EQ(status->text, nullptr);
  EXPECT_EQ(tTextAllocator::calls.load(), 0);
  EXPECT_THAT(snapshot(), HasSubstr("\"routes\":[]"));
}

TEST_F(Boundary, WarningIsReplacedByError) {
  qzkelraSession* s = open();
  // A positive code is a warning: the call still runs, and its own error, here for a ticket that
  // doesn't exist, takes the warning's place.
  tHostStatus status(5);
  x().reserveRoute(s, 77, nullptr, status.get());
  EXPECT_EQ(status->code, -50020);
  EXPECT_THAT(status.details(), HasSubstr("\"file\":\"src/qzkelra/tSession.cpp\""));
}

TEST_F(Boundary, ModifiersOfTheWrongKind) {
  qzkelraSession* s = open();
  tHostStatus status;
  const uint64_t before = calls("createRoute");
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
  // The reallocator fails when the answer is handed over, after both routes were made. The host
  // never learns their tickets, so the call has to destroy both again.
  tTextAllocator::fail = true;
  x().calculateRoute(s, kSeeds,
                     R"(["PXIChassis1TriggerBus3/PXI_Trig5","PXIChassis1TriggerBus3/PXI_Trig5"])",
                     kModifiers, &text, status.get());
  tTextAllocator::fail = false;
  EXPECT_EQ(status->code, -50352);
  EXPECT_THAT(status.details(), ::testing::AnyOf("", "{}"));  // no buffer counts as "{}"
  EXPECT_EQ(text, nullptr);
  // A new record for each ticket, because the -50352 in status, or the first lookup's own error,
  // would stop the next lookup before it looked.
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
  // The first destination can be routed and the second is unknown, so ticket 1 is already used
  // when the call fails. The route is taken back but the ticket isn't given out again, which is
  // why the next answer starts at 2.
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
  const uint64_t before = calls("createRoute");
  // The bad seed stands second, after a good one, and still createRoute isn't called at all: seeds
  // are looked up before the first route is tried.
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
  // Equal destinations aren't merged: each gets a route and a ticket of its own. The starting seed
  // index counts positions in the seeds document, the PXI_Star seed at 0 included, and the cost is
  // 200 because the chosen seed adds 0.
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

// The host is asked for the answer's document buffer: 256 bytes, doubled
// until the text, its NUL and one more byte fit; across the sizes at which
// the buffer grows, and past the room the adaptor keeps on its stack.
struct tSizeRecorder {
  static inline std::vector<uint64_t> sizes;
  static void* reallocate(void* buffer, uint64_t size) {
    sizes.push_back(size);
    return std::realloc(buffer, static_cast<size_t>(size));
  }
};

TEST_F(Boundary, AnswersAreHandedBackInDocumentBufferSizes) {
  tHostStatus status;
  qzkelraSession* s = x().createSession("PXIChassis1", tSizeRecorder::reallocate, status.get());
  ASSERT_NE(s, nullptr);
  sessions.push_back(s);
  const char* seeds =
      R"([{"terminal":"PXIChassis1TriggerBus2/PXI_Trig5","cost":0,"constraints":{}}])";
  // Tickets keep counting up through the session, so this runs on between rounds: the rounds with
  // 1, 2 and 3 routes use ticket 1, then 2 and 3, then 4 to 6.
  uint32_t ticket = 1;
  // The ten-route answer still fits the 2048 inline bytes of tAnswerText and the 19-route answer
  // no longer does, so both kinds of storage are covered.
  for (int routes : {1, 2, 3, 5, 10, 19, 20, 40, 80}) {
    SCOPED_TRACE(routes);
    std::string destinations = "[";
    for (int i = 0; i < routes; ++i) {
      destinations += std::string(i ? "," : "") + R"("PXIChassis1TriggerBus3/PXI_Trig5")";
    }
    destinations += "]";
    tSizeRecorder::sizes.clear();
    const std::string answer = calculate(s, seeds, destinations.c_str(), "{}", status.get());
    ASSERT_EQ(status->code, 0) << status.details();
    // Exactly one request per answer: the text is built elsewhere first and its final size is
    // asked for once, without growing the host's buffer step by step.
    ASSERT_EQ(tSizeRecorder::sizes.size(), 1u);
    // The same rule as tAnswerText::documentBytes, worked out here separately. An answer of 254
    // bytes needs 256 and gets 256; one of 255 needs 257 and gets 512.
    uint64_t expected = 256;
    while (expected < answer.size() + 2) expected *= 2;
    EXPECT_EQ(tSizeRecorder::sizes[0], expected) << answer.size();
    for (int i = 0; i < routes; ++i) x().destroyRoute(s, ticket++);
  }
}

TEST_F(Boundary, RefusedCheapestIsSilent) {
  qzkelraSession* s = open();
  tHostStatus status;
  // The last two arguments let one createRoute call through and then fail one. Without seed 1 the
  // answer falls back to seed 0, at 10 + 300 = 310.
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
  // Redirecting the descriptor, not the stream, also catches what the loaded library writes, since
  // descriptor 2 belongs to the whole process.
  dup2(fileno(capture), 2);
  qzkelu_sim_injectFault("getInstance2", -54101, 1, 1);  // the second candidate's construction
  std::string answer = calculate(s, kSeeds, kDestinations, kModifiers, status.get());
  // The POSIX close needs its :: because the fixture's own close, which takes a session, hides it.
  dup2(saved, 2);
  ::close(saved);
  // The duplicate descriptor shares its file position with the stream, so after the library's
  // writes the position is at the end and reading has to start over.
  std::rewind(capture);
  std::string lines;
  char buffer[1024];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) lines.append(buffer, n);
  std::fclose(capture);
  EXPECT_THAT(answer, HasSubstr("\"cost\":310,\"indexOfStartingSeed\":0"));
  const std::string prefix = "[   qzkelra|        src/qzkelra/tSession.cpp|";
  // The four lines before the one numbered 0275 are compared exactly; that line carries the error
  // details and is checked by its beginning. srcDeviceToken is empty because kSeeds gives none.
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
  // status already holds -50004 from getAllTerminals and would hide whether reserveRoute sets the
  // code itself.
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
    // One terminal is checked by value: its name ends in 5 but its busLine is 16, so the line
    // can't be read off the name.
    if (names.back() == "PXIeChassis1DStarTrigger1Controller/PXIe_DStarB5") {
      EXPECT_EQ(busType, "PXIe_DStar_Controller");
      EXPECT_EQ(x().getU32Attribute(it, "busLine", status.get()), 16u);
    }
  }
  EXPECT_EQ(status->code, 0) << status.details();
  EXPECT_EQ(names.size(), 157u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));  // byte order
  // is_sorted lets equal neighbours pass, so the set is what shows that no name comes twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

  // At the end, and unknown attributes.
  EXPECT_STREQ(x().getStringAttribute(it, "name", status.get()), "");
  EXPECT_EQ(status->code, -50003);
  x().destroyIterator(it);
  it = x().getAllTerminals(s, status.get());
  EXPECT_EQ(it, nullptr);  // the error on entry stops it
  // A code of 7 is a warning, so the new walk starts; attribute names are case-sensitive, so Name
  // is unknown and its error replaces the warning.
  tHostStatus fresh(7);
  it = x().getAllTerminals(s, fresh.get());
  EXPECT_EQ(x().getStringAttribute(it, "Name", fresh.get()), nullptr);
  EXPECT_EQ(fresh->code, -50003);
  EXPECT_THAT(fresh.details(), HasSubstr(R"("qzkelra_debug":{"requestedAttribute":"Name"})"));
  // The attribute name exists but is a string; asking for it as a boolean gives the same code as
  // an unknown attribute.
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

// The manager instance out of reach when destroyRoute deletes the route
// there: the route stays under its ticket, and the next destroyRoute deletes
// it at the manager.
TEST_F(Boundary, DestroyRouteRetriesWhenTheManagerWasOutOfReach) {
  qzkelraSession* s = open();
  tHostStatus status;
  calculate(s, kSeeds, kDestinations, kModifiers, status.get());
  x().reserveRoute(s, 1, nullptr, status.get());
  x().programRoute(s, 1, status.get());
  ASSERT_EQ(status->code, 0) << status.details();
  // The unprogram's and the unreserve's instances are had; the deletion's not.
  qzkelu_sim_injectFault("getInstance2", -54101, 2, 1);
  x().destroyRoute(s, 1);
  // The state is created, not programmed: the unprogram and the unreserve were done and the
  // deletion failed, so the second destroyRoute has just that left to do.
  EXPECT_THAT(snapshot(), HasSubstr("\"state\":\"created\""));
  EXPECT_THAT(path(s, 1, status.get()), HasSubstr("PXIChassis1TriggerBus3/PXI_Trig5"));
  EXPECT_EQ(status->code, 0);
  x().destroyRoute(s, 1);
  EXPECT_THAT(snapshot(), HasSubstr("\"routes\":[]"));
  path(s, 1, status.get());
  EXPECT_EQ(status->code, -50020);
}

// A session's clock bus whose release cannot reach the manager instance stays
// with the adaptor: the next session of the chassis gets it (with its clock
// terminals) instead of failing to make it again, and gives it back.
TEST_F(Boundary, ClockBusOfAFailedReleaseServesTheNextSession) {
  // Counts the terminals whose bus type contains Clk10 by adding each comparison as 0 or 1. strstr
  // needs a non-null text, so the walk relies on status staying free of errors.
  auto clockTerminals = [&](qzkelraSession* s) {
    tHostStatus status;
    int n = 0;
    qzkelraTerminalIterator* it = x().getAllTerminals(s, status.get());
    for (; !x().isEnd(it); x().next(it, status.get())) {
      n += std::strstr(x().getStringAttribute(it, "busType", status.get()), "Clk10") != nullptr;
    }
    x().destroyIterator(it);
    return n;
  };
  qzkelraSession* first = open();
  const int clocks = clockTerminals(first);
  // Needed for the comparison with the second session: two counts of 0 would also be equal.
  ASSERT_GT(clocks, 0);
  qzkelu_sim_injectFault("getInstance", -54101, 0, 1);  // the release's
  close(first);
  EXPECT_THAT(snapshot(), HasSubstr("\"createdByClient\":true"));
  // Read after the first session made its bus, so an unchanged count shows that the second session
  // took over the kept bus.
  const uint64_t made = calls("createInterconnectBus");
  qzkelraSession* second = open();
  EXPECT_EQ(calls("createInterconnectBus"), made);
  EXPECT_EQ(clockTerminals(second), clocks);
  close(second);
  EXPECT_THAT(snapshot(), Not(HasSubstr("\"createdByClient\":true")));
}

// ---- records without a reallocate function, and null arguments -------------

// The records a host may bring: its own (with a reallocate function), a
// zero-initialised one (no function, no buffer), and a buffer of its own
// without a function, too small or large enough for the details.
enum class tRecordKind { kHost, kZero, kSmallBuffer, kLargeBuffer };

struct tAnyRecord {
  // The two buffer kinds start as an empty object followed by zeros, with a sentinel byte last;
  // capacity counts that byte too. The other kinds start without a buffer.
  explicit tAnyRecord(tRecordKind kind) : kind(kind) {
    if (kind == tRecordKind::kHost) record.reallocate = abihost::hostReallocate;
    const size_t n = kind == tRecordKind::kSmallBuffer   ? 16
                     : kind == tRecordKind::kLargeBuffer ? 512
                                                         : 0;
    if (n == 0) return;
    buffer.assign(n, '\0');
    std::memcpy(buffer.data(), "{}", 3);
    buffer[n - 1] = 0x4A;
    record.capacity = static_cast<uint32_t>(n);
    record.text = buffer.data();
  }
  ~tAnyRecord() {
    if (kind == tRecordKind::kHost) abihost::hostReallocate(&record, 0);
  }
  tAnyRecord(const tAnyRecord&) = delete;
  tAnyRecord& operator=(const tAnyRecord&) = delete;

  // A record without a function keeps what the host gave: no buffer stays
  // none; a buffer stays in place with the sentinel last and holds a whole
  // object, the host record's details when they fit, else "{}".
  ::testing::AssertionResult keptAsGiven(const std::string& hostDetails) const {
    if (kind == tRecordKind::kHost) return ::testing::AssertionSuccess();
    if (record.reallocate != nullptr) return ::testing::AssertionFailure() << "function set";
    if (buffer.empty()) {
      if (record.text == nullptr && record.capacity == 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "a record without buffer got one";
    }
    if (record.text != buffer.data() || record.capacity != buffer.size()) {
      return ::testing::AssertionFailure() << "buffer replaced";
    }
    if (buffer.back() != 0x4A) return ::testing::AssertionFailure() << "sentinel overwritten";
    const std::string text(buffer.data());
    // From the text's NUL up to the sentinel the buffer must be zero, so nothing of a longer text
    // may be left behind.
    for (size_t i = text.size(); i + 1 < buffer.size(); ++i) {
      if (buffer[i] != '\0') return ::testing::AssertionFailure() << "byte " << i << " not zero";
    }
    const std::string details = hostDetails.empty() ? "{}" : hostDetails;
    // Room is needed for the text, its NUL and the sentinel: 16 bytes take details of up to 14
    // characters, 512 bytes up to 510. Longer details give way to an empty object and aren't cut
    // short.
    const std::string expected = details.size() + 2 <= buffer.size() ? details : "{}";
    if (text != expected) {
      return ::testing::AssertionFailure() << "text " << text << ", expected " << expected;
    }
    return ::testing::AssertionSuccess();
  }

  tRecordKind kind;
  qzStatus record{};
  std::vector<char> buffer;
};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const char* nameOf(tRecordKind kind) {
  switch (kind) {
    case tRecordKind::kHost:
      return "host record";
    case tRecordKind::kZero:
      return "zero record";
    case tRecordKind::kSmallBuffer:
      return "16-byte buffer, no function";
    case tRecordKind::kLargeBuffer:
      return "512-byte buffer, no function";
  }
  return "";
}

// What a row may use: a session with a calculated route under ticket 1, an
// iterator on it, and the host's text pointer.
struct tArgs {
  const abihost::tExports& x;
  qzkelraSession* session;
  qzkelraTerminalIterator* iterator;
  // A pointer to the fixture's pointer, since a call may move the buffer and the later rows must
  // see the new one.
  char** text;
};

// The details write a code as a sum: -4 + -50000 is -50004, and -101 + -50000 below is -50101.
const char* const kNotThereConstant = "\"error_constant\":\"(-4 + -50000)\"";
const char* const kNoTerminalConstant = "\"error_constant\":\"(-101 + -50000)\"";
const char* const kNoCostSeeds =
    R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","constraints":{}}])";

uint32_t ticketIn(const char* answer) {
  const char* at = answer != nullptr ? std::strstr(answer, "\"ticket\":") : nullptr;
  // Skips the 9 characters of the quoted key and its colon; strtoul stops at the comma, so a
  // ticket written 12 gives 12. Without a ticket the result is 0, which can't be mistaken for a
  // real one here, as tickets start at 1.
  return at != nullptr ? static_cast<uint32_t>(std::strtoul(at + 9, nullptr, 10)) : 0;
}

// Every pointer argument of every export, null, with every kind of record:
// nothing crashes, the code is the one the row names, and the session and
// the manager are as they were (TearDown checks that nothing is left).
TEST_F(Boundary, NullArgumentsWithEveryKindOfRecord) {
  struct Row {
    const char* name;
    int32_t code;
    const char* detail;  // a part of the host record's details, or null
    // A plain function pointer: the lambdas capture nothing and get what they use through tArgs.
    // Rows for a null status don't pass the record on, so it keeps its code of 0.
    void (*call)(const tArgs& a, qzStatus* status);
  } rows[] = {
      {"createSession, null name", -50101, kNoTerminalConstant,
       [](const tArgs& a, qzStatus* st) {
         EXPECT_EQ(a.x.createSession(nullptr, tTextAllocator::reallocate, st), nullptr);
       }},
      {"createSessionWithDemotionFunc, null name", -50101, nullptr,
       [](const tArgs& a, qzStatus* st) {
         EXPECT_EQ(a.x.createSessionWithDemotionFunc(nullptr, tTextAllocator::reallocate, nullptr,
                                                     nullptr, st),
                   nullptr);
       }},
      {"createSession, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) {
         EXPECT_EQ(a.x.createSession("PXIChassis1", tTextAllocator::reallocate, nullptr), nullptr);
       }},
      {"session without a text reallocator", -50004, kNotThereConstant,
       [](const tArgs& a, qzStatus* st) {
         // A session can be made without a text reallocator; the error comes when an answer has to
         // be handed over. bare is destroyed here because it isn't in the fixture's list.
         qzkelraSession* bare = a.x.createSession("PXIChassis1", nullptr, st);
         ASSERT_NE(bare, nullptr);
         char* answer = nullptr;
         a.x.calculateRoute(bare, kSeeds, kDestinations, kModifiers, &answer, st);
         EXPECT_EQ(answer, nullptr);
         a.x.destroySession(bare);
       }},
      {"getHandledConstraints, null session", -50004, kNotThereConstant,
       [](const tArgs& a, qzStatus* st) { a.x.getHandledConstraints(nullptr, a.text, st); }},
      {"getHandledConstraints, null text", -50004, kNotThereConstant,
       [](const tArgs& a, qzStatus* st) { a.x.getHandledConstraints(a.session, nullptr, st); }},
      {"getHandledConstraints, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) { a.x.getHandledConstraints(a.session, a.text, nullptr); }},
      {"getHandledConstraints, failing text reallocator", -52000,
       R"("error_constant":"qzorbaerr_memoryFull")",
       [](const tArgs& a, qzStatus* st) {
         // The reallocator's null answer is stored: keep the buffer to free.
         char* kept = *a.text;
         tTextAllocator::fail = true;
         a.x.getHandledConstraints(a.session, a.text, st);
         tTextAllocator::fail = false;
         if (*a.text == nullptr) *a.text = kept;
       }},
      {"calculateRoute, null session", -50004, kNotThereConstant,
       [](const tArgs& a, qzStatus* st) {
         a.x.calculateRoute(nullptr, kSeeds, kDestinations, kModifiers, a.text, st);
       }},
      {"calculateRoute, null seeds", 0, nullptr,
       [](const tArgs& a, qzStatus* st) {
         a.x.calculateRoute(a.session, nullptr, kDestinations, kModifiers, a.text, st);
         EXPECT_STREQ(*a.text, "[]");
       }},
      {"calculateRoute, null destinations", 0, nullptr,
       [](const tArgs& a, qzStatus* st) {
         a.x.calculateRoute(a.session, kSeeds, nullptr, kModifiers, a.text, st);
         EXPECT_STREQ(*a.text, "[]");
       }},
      {"calculateRoute, null modifiers", 0, nullptr,
       [](const tArgs& a, qzStatus* st) {
         a.x.calculateRoute(a.session, kSeeds, kDestinations, nullptr, a.text, st);
         // The row runs once for each kind of record and gets a new ticket each time, so the
         // number is read from the answer. The route has to go, because the route list is compared
         // after the row.
         const uint32_t ticket = ticketIn(*a.text);
         EXPECT_GT(ticket, 1u);
         a.x.destroyRoute(a.session, ticket);
       }},
      {"calculateRoute, null text", -50004, kNotThereConstant,
       [](const tArgs& a, qzStatus* st) {
         a.x.calculateRoute(a.session, kSeeds, kDestinations, kModifiers, nullptr, st);
       }},
      {"calculateRoute, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) {
         // No ticket comes back, so no route may be made either; the route list check after the
         // row shows it.
         a.x.calculateRoute(a.session, kSeeds, kDestinations, kModifiers, a.text, nullptr);
       }},
      {"calculateRoute, seed without cost", -52005, R"("qzvesk_debug_missing_field_name":"cost")",
       [](const tArgs& a, qzStatus* st) {
         a.x.calculateRoute(a.session, kNoCostSeeds, kDestinations, "{}", a.text, st);
       }},
      {"reserveRoute, null session", -50004, nullptr,
       [](const tArgs& a, qzStatus* st) { a.x.reserveRoute(nullptr, 1, nullptr, st); }},
      {"reserveRoute, unknown ticket", -50020, R"("file":"src/qzkelra/tSession.cpp")",
       [](const tArgs& a, qzStatus* st) { a.x.reserveRoute(a.session, 99, nullptr, st); }},
      {"reserveRoute, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) { a.x.reserveRoute(a.session, 1, nullptr, nullptr); }},
      {"programRoute, null session", -50004, nullptr,
       [](const tArgs& a, qzStatus* st) { a.x.programRoute(nullptr, 1, st); }},
      {"programRoute, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) { a.x.programRoute(a.session, 1, nullptr); }},
      {"unprogram, unreserve and destroy a route of no session", 0, nullptr,
       [](const tArgs& a, qzStatus*) {
         a.x.unprogramRoute(nullptr, 1);
         a.x.unreserveRoute(nullptr, 1);
         a.x.destroyRoute(nullptr, 1);
       }},
      {"getRouteTerminalPath, null session", -50004, nullptr,
       [](const tArgs& a, qzStatus* st) { a.x.getRouteTerminalPath(nullptr, 1, a.text, st); }},
      {"getRouteTerminalPath, unknown ticket", -50020, R"("file":"src/qzkelra/tSession.cpp")",
       [](const tArgs& a, qzStatus* st) { a.x.getRouteTerminalPath(a.session, 99, a.text, st); }},
      {"getRouteTerminalPath, null text", -50004, kNotThereConstant,
       [](const tArgs& a, qzStatus* st) { a.x.getRouteTerminalPath(a.session, 1, nullptr, st); }},
      {"getRouteTerminalPath, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) { a.x.getRouteTerminalPath(a.session, 1, a.text, nullptr); }},
      {"getAllTerminals, null session", -50004, kNotThereConstant,
       [](const tArgs& a, qzStatus* st) { EXPECT_EQ(a.x.getAllTerminals(nullptr, st), nullptr); }},
      {"getAllTerminals, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) {
         EXPECT_EQ(a.x.getAllTerminals(a.session, nullptr), nullptr);
       }},
      {"isEnd and destroy of a null iterator", 0, nullptr,
       [](const tArgs& a, qzStatus*) {
         EXPECT_TRUE(a.x.isEnd(nullptr));
         a.x.destroyIterator(nullptr);
         a.x.destroySession(nullptr);
         a.x.beginExceptionalRouteDestruction();
       }},
      {"next, null iterator", 0, nullptr,
       [](const tArgs& a, qzStatus* st) { a.x.next(nullptr, st); }},
      {"next, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) {
         tHostStatus own;
         // A separate iterator, so the shared one keeps its place for the following rows.
         qzkelraTerminalIterator* it = a.x.getAllTerminals(a.session, own.get());
         a.x.next(it, nullptr);
         EXPECT_FALSE(a.x.isEnd(it));
         a.x.destroyIterator(it);
       }},
      {"resetTerminal, null iterator", -1, R"("error_constant":"-1")",
       [](const tArgs& a, qzStatus* st) { a.x.resetTerminal(nullptr, nullptr, st); }},
      {"resetTerminal, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) { a.x.resetTerminal(a.iterator, nullptr, nullptr); }},
      {"getStringAttribute, null iterator", -50004, kNotThereConstant,
       [](const tArgs& a, qzStatus* st) {
         // An empty string for a missing iterator, null for a missing attribute in the next row:
         // callers can tell the cases apart by the value as well as by the code.
         EXPECT_STREQ(a.x.getStringAttribute(nullptr, "name", st), "");
       }},
      {"getStringAttribute, null attribute", -50003, R"({"requestedAttribute":""})",
       [](const tArgs& a, qzStatus* st) {
         EXPECT_EQ(a.x.getStringAttribute(a.iterator, nullptr, st), nullptr);
       }},
      {"getStringAttribute, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) {
         EXPECT_EQ(a.x.getStringAttribute(a.iterator, "name", nullptr), nullptr);
       }},
      {"getBoolAttribute, null iterator", -50004, nullptr,
       [](const tArgs& a, qzStatus* st) {
         // False is also a proper value of an attribute, so the code in the record is what marks a
         // failure; the same goes for 0 from getU32Attribute.
         EXPECT_FALSE(a.x.getBoolAttribute(nullptr, "isOwned", st));
       }},
      {"getBoolAttribute, null attribute", -50003, R"({"requestedAttribute":""})",
       [](const tArgs& a, qzStatus* st) {
         EXPECT_FALSE(a.x.getBoolAttribute(a.iterator, nullptr, st));
       }},
      {"getBoolAttribute, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) {
         EXPECT_FALSE(a.x.getBoolAttribute(a.iterator, "isOwned", nullptr));
       }},
      {"getU32Attribute, null iterator", -50004, nullptr,
       [](const tArgs& a, qzStatus* st) {
         EXPECT_EQ(a.x.getU32Attribute(nullptr, "busLine", st), 0u);
       }},
      {"getU32Attribute, null attribute", -50003, R"({"requestedAttribute":""})",
       [](const tArgs& a, qzStatus* st) {
         EXPECT_EQ(a.x.getU32Attribute(a.iterator, nullptr, st), 0u);
       }},
      {"getU32Attribute, null status", 0, nullptr,
       [](const tArgs& a, qzStatus*) {
         EXPECT_EQ(a.x.getU32Attribute(a.iterator, "busLine", nullptr), 0u);
       }},
  };
  qzkelraSession* s = open();
  tHostStatus setup;
  // The rows name ticket 1 directly, so the setup must have given exactly that one.
  ASSERT_THAT(calculate(s, kSeeds, kDestinations, kModifiers, setup.get()),
              HasSubstr("\"ticket\":1,"));
  qzkelraTerminalIterator* it = x().getAllTerminals(s, setup.get());
  ASSERT_NE(it, nullptr);
  const std::string before = snapshot();
  const std::string routesBefore = before.substr(before.find("\"routes\""));
  for (const Row& row : rows) {
    // Filled by the host record, which is the first kind in the list, and read when the three
    // other kinds are checked; the order of the kinds therefore matters.
    std::string hostDetails;
    for (tRecordKind kind : {tRecordKind::kHost, tRecordKind::kZero, tRecordKind::kSmallBuffer,
                             tRecordKind::kLargeBuffer}) {
      SCOPED_TRACE(std::string(row.name) + ", " + nameOf(kind));
      tAnyRecord status(kind);
      row.call(tArgs{x(), s, it, &text}, &status.record);
      EXPECT_EQ(status.record.code, row.code);
      if (kind == tRecordKind::kHost) {
        hostDetails = status.record.text != nullptr ? status.record.text : "";
        if (row.detail != nullptr) {
          EXPECT_THAT(hostDetails, HasSubstr(row.detail));
        }
      }
      EXPECT_TRUE(status.keptAsGiven(hostDetails));
      // The route of ticket 1 is as it was, and nothing else is at the manager.
      tHostStatus check;
      EXPECT_EQ(path(s, 1, check.get()),
                R"(["PXIChassis1TriggerBus2/PXI_Trig5","PXIChassis1TriggerBus3/PXI_Trig5"])");
      const std::string now = snapshot();
      // The comparison covers the snapshot from the routes up to the call counters; the counters
      // themselves rise with the rows and are left out.
      EXPECT_EQ(now.substr(now.find("\"routes\""), now.find("\"calls\"") - now.find("\"routes\"")),
                routesBefore.substr(0, routesBefore.find("\"calls\"")));
      // The session's clock bus is the only one made.
      EXPECT_EQ(count(now, "\"createdByClient\":true"), 1u);
    }
  }
  x().destroyIterator(it);
  x().destroyRoute(s, 1);
}

}  // namespace
