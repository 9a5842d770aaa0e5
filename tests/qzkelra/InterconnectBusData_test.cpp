#include "qzkelra/InterconnectBusData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "SimTestUtil.h"
#include "StatusTestUtil.h"
#include "qzhuxu/qzhuxuTestHooks.h"
#include "qzkelra/tLibrary.h"
#include "qzkelra/utils.h"

#ifndef QZKELRA_GOLDEN_DIR
#error "QZKELRA_GOLDEN_DIR names the folder of the golden files"
#endif

namespace RoutingAdaptor {
namespace {

using simtest::raisedBy;
using simtest::S;
using snapshottest::createdBuses;

const char* const kDiscoveryFile = "src/qzkelra/InterconnectBusData.cpp";
const char* const kKelFile = "src/qzkelsae/tKel.cpp";

std::string codeText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xFF);
  return text;
}

// One terminal as a line of the golden files.
std::string row(const tTerminal& t) {
  return S(t.name) + '\t' + S(t.busType) + '\t' + S(t.interconnectBusName) + '\t' + S(t.busName) +
         '\t' + codeText(t.busTypeCode) + '\t' + std::to_string(t.busIndex) + '\t' +
         std::to_string(t.parentLine) + '\t' + std::to_string(t.busLine);
}

// The dictionary in its order; also checks that every key is its record's
// name.
std::vector<std::string> rows(const tTerminalDictionary& dictionary) {
  std::vector<std::string> out;
  for (const auto& entry : dictionary.terminals()) {
    EXPECT_EQ(entry.first, entry.second.name);
    out.push_back(row(entry.second));
  }
  return out;
}

std::vector<std::string> names(const tTerminalDictionary& dictionary) {
  std::vector<std::string> out;
  for (const auto& entry : dictionary.terminals()) out.push_back(S(entry.first));
  return out;
}

std::vector<std::string> golden(const std::string& file) {
  std::ifstream in(std::string(QZKELRA_GOLDEN_DIR) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// The three lines of a bus that discovery could not process.
std::vector<std::string> failedBus(const std::string& bus, int32_t code,
                                   const std::string& details) {
  return {"Failed to process bus.", "*busNameIter: " + bus,
          "e.status: FAIL(" + std::to_string(code) + "," + details + ")"};
}

std::string kelDetails(const char* message) {
  return simtest::details("status", kKelFile,
                          std::string(R"(,"qzkelsae_debug":")") + message + "\"");
}

const char* const kAttachMessage =
    "[qzkelra] tInterconnectBus::_getInterconnectBus(): ERROR: attachToInterconnectBus failed!";
const char* const kLinePoolMessage =
    "[qzkelra] tInterconnectBus::getLinePool(): Error: getLinePool failed!";
const char* const kNameMessage = "[qzkelra] tInterconnectBus::getName(): ERROR: getName failed!";
const char* const kKelMessage = "[qzkelra] getKel(): unable to get the KEL!";
const char* const kListingMessage =
    "[qzkelra] tKel::getInterconnectBuses: failed getting interconnect bus!";
const char* const kStlMessage = "[qzkelra] throwIfStlError: stlCheckStatus failed!";

class DiscoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    qzkelu_sim_reset();
    startUp(status_.record);
    ASSERT_EQ(status_.record.code, 0);
  }
  void TearDown() override {
    qzhuxu_failAllocation(0);
    qzkelu_sim_clearFaults();
    shutDown();
    qzkelu_sim_reset();
  }

  // Every attach was paired with one detach.
  void expectAttachmentsGivenBack(uint64_t failedAttaches = 0) {
    EXPECT_EQ(snapshottest::attachedTotal(), 0u);
    EXPECT_EQ(snapshottest::calls("detachFromInterconnectBus"),
              snapshottest::calls("attachToInterconnectBus") - failedAttaches);
  }

  tOwnStatus status_;
};

TEST_F(DiscoveryTest, DefaultSystemChassisMatchTheirGoldenFiles) {
  struct Case {
    const char* session;
    const char* file;
    const char* clockBus;  // created for the chassis, or null
  } cases[] = {
      {"PXIChassis1", "PXIChassis1.txt", "PXIChassis1Clk10In1_Vesk"},
      {"PXIChassis2", "PXIChassis2.txt", "PXIChassis2Clk10In1_Vesk"},
      {"{B1}", "B1.txt", nullptr},
      {"DRUX1", "DRUX1.txt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    qzkelu_sim_reset();
    simtest::tTraceCapture trace;
    {
      tTerminalDictionary dictionary;
      buildTerminalDictionary(dictionary, c.session);
      EXPECT_EQ(rows(dictionary), golden(c.file));
      EXPECT_TRUE(trace.messages.empty());
      expectAttachmentsGivenBack();
      EXPECT_EQ(createdBuses(),
                c.clockBus ? std::vector<std::string>{c.clockBus} : std::vector<std::string>{});
      EXPECT_EQ(dictionary.clockBuses().size(), c.clockBus ? 1u : 0u);
    }
    EXPECT_TRUE(createdBuses().empty());
  }
}

// The second dictionary of a chassis finds the clock bus (now listed, code
// pc10, of no chassis: skipped silently) and shares it; the last one
// releases it.
TEST_F(DiscoveryTest, TheClockBusIsCreatedOnceAndReleasedWithTheLastDictionary) {
  simtest::tTraceCapture trace;
  auto first = std::make_unique<tTerminalDictionary>();
  buildTerminalDictionary(*first, "PXIChassis1");
  auto second = std::make_unique<tTerminalDictionary>();
  buildTerminalDictionary(*second, "PXIChassis1");
  EXPECT_EQ(rows(*second), golden("PXIChassis1.txt"));
  EXPECT_TRUE(trace.messages.empty());
  EXPECT_EQ(snapshottest::calls("createInterconnectBus"), 1u);
  EXPECT_EQ(first->clockBus(), second->clockBus());

  first.reset();
  EXPECT_EQ(createdBuses(), std::vector<std::string>{"PXIChassis1Clk10In1_Vesk"});
  second.reset();
  EXPECT_TRUE(createdBuses().empty());
  expectAttachmentsGivenBack();
}

// The second star bus's clock terminal has the first one's name: its clock
// bus is registered, then the insertion fails; its line terminal stays, its
// controller terminals are not made. Both clock registrations are given back.
TEST_F(DiscoveryTest, ASecondStarBusKeepsBothClockRegistrations) {
  simtest::load(R"({"buses":[
    {"name":"PXIChassis1StarTrigger1","type":"tpxs","lines":[3]},
    {"name":"PXIChassis1StarTrigger2","type":"tpxs","lines":[5]}]})");
  simtest::tTraceCapture trace;
  {
    tTerminalDictionary dictionary;
    buildTerminalDictionary(dictionary, "PXIChassis1");
    std::vector<std::string> expected = {"PXIChassis1Clk10In/PXI_Clk10_In"};
    for (int j = 0; j <= 16; ++j) {
      expected.push_back("PXIChassis1StarTrigger1Controller/PXI_Star" + std::to_string(j));
    }
    expected.push_back("PXIChassis1StarTrigger1Line3/PXI_Star");
    expected.push_back("PXIChassis1StarTrigger2Line5/PXI_Star");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(dictionary), expected);
    EXPECT_EQ(S(getTerminal(dictionary, "PXIChassis1Clk10In/PXI_Clk10_In").interconnectBusName),
              "PXIChassis1Clk10In1_Vesk");
    EXPECT_EQ(row(getTerminal(dictionary, "PXIChassis1StarTrigger2Line5/PXI_Star")),
              "PXIChassis1StarTrigger2Line5/PXI_Star\tPXI_Star\tPXIChassis1StarTrigger2\t"
              "PXIChassis1StarTrigger2Line5\ttpxs\t2\t5\t0");
    EXPECT_EQ(trace.messages, failedBus("PXIChassis1StarTrigger2", -50150,
                                        simtest::details("(-150 + -50000)", kDiscoveryFile)));
    EXPECT_EQ(createdBuses(),
              (std::vector<std::string>{"PXIChassis1Clk10In1_Vesk", "PXIChassis1Clk10In2_Vesk"}));
    ASSERT_EQ(dictionary.clockBuses().size(), 2u);
    EXPECT_EQ(dictionary.clockBus(), dictionary.clockBuses()[1]);
    expectAttachmentsGivenBack();
  }
  EXPECT_TRUE(createdBuses().empty());
}

// The simulated system refuses to list one name twice; a DStar bus read
// under a second name ("01" is chassis 1 too) gives the same terminal names,
// so the second pass fails at its first terminal and keeps nothing.
TEST_F(DiscoveryTest, TheSameBusListedTwiceFailsAtItsFirstTerminal) {
  simtest::load(R"({"buses":[
    {"name":"PXIeChassis1DStarTriggerA_1","type":"pdsa","lines":[4]},
    {"name":"PXIeChassis01DStarTriggerA_1","type":"pdsa","lines":[4,5]}]})");
  simtest::tTraceCapture trace;
  tTerminalDictionary dictionary;
  buildTerminalDictionary(dictionary, "PXIChassis1");
  EXPECT_EQ(dictionary.terminals().size(), 18u);
  for (const auto& entry : dictionary.terminals()) {
    EXPECT_EQ(entry.second.interconnectBusName, "PXIeChassis1DStarTriggerA_1");
  }
  EXPECT_EQ(trace.messages, failedBus("PXIeChassis01DStarTriggerA_1", -50150,
                                      simtest::details("(-150 + -50000)", kDiscoveryFile)));
  expectAttachmentsGivenBack();
}

// Empty pools make no line terminals and no failure; a pool-only bus without
// lines makes none at all.
TEST_F(DiscoveryTest, EmptyPools) {
  struct Case {
    const char* description;
    const char* session;
    size_t terminals;  // 0: the build ends with -50101
  } cases[] = {
      {R"({"buses":[{"name":"PXIChassis3StarTrigger1","type":"tpxs","lines":[]}]})", "PXIChassis3",
       18},
      {R"({"buses":[{"name":"PXIeChassis3DStarTriggerB_2","type":"pdsb","lines":[]}]})",
       "PXIChassis3", 17},
      {R"({"buses":[{"name":"B7","type":"tkrx","lines":[]}]})", "{B7}", 0},
      {R"({"buses":[{"name":"B7","type":"tkrx","lines":[]},
                    {"name":"B7x","type":"tkrx","lines":[9,200]}]})",
       "{B7x}", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    simtest::load(c.description);
    simtest::tTraceCapture trace;
    tTerminalDictionary dictionary;
    const simtest::tRaised result =
        raisedBy([&] { buildTerminalDictionary(dictionary, c.session); });
    EXPECT_EQ(result.raised, c.terminals == 0);
    EXPECT_EQ(dictionary.terminals().size(), c.terminals);
    EXPECT_TRUE(trace.messages.empty());
    expectAttachmentsGivenBack();
  }
  // The star bus: the clock terminal and the 17 controller terminals.
  simtest::load(R"({"buses":[{"name":"PXIChassis3StarTrigger1","type":"tpxs","lines":[]}]})");
  tTerminalDictionary dictionary;
  buildTerminalDictionary(dictionary, "PXIChassis3");
  EXPECT_EQ(dictionary.terminals().begin()->first, "PXIChassis3Clk10In/PXI_Clk10_In");
  EXPECT_EQ(S(dictionary.terminals().rbegin()->first),
            "PXIChassis3StarTrigger1Controller/PXI_Star9");
}

TEST_F(DiscoveryTest, AnUnknownChassisEndsWithNoTerminal) {
  simtest::tTraceCapture trace;
  for (const char* session : {"PXIChassis9", "PXIChassis", "pxichassis1", "B1", "PXIChassis1 "}) {
    SCOPED_TRACE(session);
    tTerminalDictionary dictionary;
    const simtest::tRaised result = raisedBy([&] { buildTerminalDictionary(dictionary, session); });
    EXPECT_EQ(result.code, -50101);
    EXPECT_EQ(result.details, simtest::details("(-101 + -50000)", kDiscoveryFile));
  }
  EXPECT_TRUE(trace.messages.empty());
  EXPECT_TRUE(createdBuses().empty());
  expectAttachmentsGivenBack();
}

// The empty session name takes the buses of no chassis; each fails as
// unreadable, so the session has no terminal.
TEST_F(DiscoveryTest, TheEmptySessionNameTakesTheBusesOfNoChassis) {
  simtest::load(R"({"buses":[
    {"name":"PXIChassisXTriggerBus1","type":"tpxi","lines":[0]},
    {"name":"PXIChassis1TriggerBus1","type":"tpxi","lines":[0]},
    {"name":"zLUN1","type":"tzln","lines":[0,1]},
    {"name":"Odd1","type":"abcd","lines":[0]}]})");
  simtest::tTraceCapture trace;
  for (const char* session : {"", static_cast<const char*>(nullptr)}) {
    trace.messages.clear();
    tTerminalDictionary dictionary;
    const simtest::tRaised result = raisedBy([&] { buildTerminalDictionary(dictionary, session); });
    EXPECT_EQ(result.code, -50101);
    const std::string unreadable = simtest::details("(-3 + -50000)", kDiscoveryFile);
    std::vector<std::string> expected;
    for (const char* bus : {"PXIChassisXTriggerBus1", "zLUN1", "Odd1"}) {
      for (const std::string& line : failedBus(bus, -50003, unreadable)) expected.push_back(line);
    }
    EXPECT_EQ(trace.messages, expected);
  }
  expectAttachmentsGivenBack();
}

// Simulated DStar buses have no controller bus name: the bus fails before any
// of its terminals is made.
TEST_F(DiscoveryTest, ASimulatedDStarBusIsSkipped) {
  simtest::load(R"({"buses":[
    {"name":"PXIChassis5SimulatedDStarATriggerBus","type":"pdsa","lines":[1,2]},
    {"name":"PXIChassis5SimulatedStarTriggerBus","type":"tpxs","lines":[4]},
    {"name":"PXIChassis5TriggerBus1","type":"tpxi","lines":[]}]})");
  simtest::tTraceCapture trace;
  tTerminalDictionary dictionary;
  buildTerminalDictionary(dictionary, "PXIChassis5");
  std::vector<std::string> expected;
  for (const std::string& line : failedBus("PXIChassis5SimulatedDStarATriggerBus", -50000,
                                           simtest::details("(0 + -50000)", kDiscoveryFile))) {
    expected.push_back(line);
  }
  // A simulated star bus's line bus does not read back either.
  for (const std::string& line : failedBus("PXIChassis5SimulatedStarTriggerBus", -50003,
                                           simtest::details("(-3 + -50000)", kDiscoveryFile))) {
    expected.push_back(line);
  }
  EXPECT_EQ(trace.messages, expected);
  // Only the trigger bus's terminals; its pool does not matter.
  EXPECT_EQ(dictionary.terminals().size(), 8u);
  EXPECT_TRUE(createdBuses().empty());
  expectAttachmentsGivenBack();
}

// A manager failure inside one bus's block skips that bus with the trace;
// discovery goes on with the next bus.
TEST_F(DiscoveryTest, AFailingBusIsTracedAndSkipped) {
  struct Case {
    const char* operation;
    uint32_t skip;
    const char* bus;  // the bus that fails
    int32_t code;
    std::string details;
    bool (*missing)(const std::string& row);
    uint64_t failedAttaches;
  } cases[] = {
      {"attachToInterconnectBus", 0, "PXIChassis1TriggerBus1", -54321, kelDetails(kAttachMessage),
       [](const std::string& r) { return r.rfind("PXIChassis1TriggerBus1/", 0) == 0; }, 1},
      {"getLinePool", 0, "PXIChassis1TriggerBus1", -54321, kelDetails(kLinePoolMessage),
       [](const std::string& r) { return r.rfind("PXIChassis1TriggerBus1/", 0) == 0; }, 0},
      // The name is asked for the index, then once per terminal: the fourth
      // call fails at the third terminal, and the two made before it stay.
      {"getName", 3, "PXIChassis1TriggerBus1", -54321, kelDetails(kNameMessage),
       [](const std::string& r) {
         return r.rfind("PXIChassis1TriggerBus1/", 0) == 0 &&
                r.rfind("PXIChassis1TriggerBus1/PXI_Trig0", 0) != 0 &&
                r.rfind("PXIChassis1TriggerBus1/PXI_Trig1", 0) != 0;
       },
       0},
      {"nameAllocation", 0, "PXIChassis1TriggerBus1", -50352, kelDetails(kStlMessage),
       [](const std::string& r) { return r.rfind("PXIChassis1TriggerBus1/", 0) == 0; }, 0},
      // The first call lists the buses; the second attaches the first bus.
      {"getInstance", 1, "PXIChassis1TriggerBus1", -54321, kelDetails(kKelMessage),
       [](const std::string& r) { return r.rfind("PXIChassis1TriggerBus1/", 0) == 0; }, 0},
      // The star bus keeps its line terminals; the clock and controller
      // terminals are not made.
      {"createInterconnectBus", 0, "PXIChassis1StarTrigger1", -54321,
       simtest::details(nullptr, "src/qzkelra/tBusManager.cpp"),
       [](const std::string& r) {
         return r.rfind("PXIChassis1Clk10In/", 0) == 0 ||
                r.rfind("PXIChassis1StarTrigger1Controller/", 0) == 0;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    qzkelu_sim_reset();
    const int32_t status = c.code == -50352 ? -1 : -54321;
    ASSERT_EQ(qzkelu_sim_injectFault(c.operation, status, c.skip, 1), 0);
    simtest::tTraceCapture trace;
    {
      tTerminalDictionary dictionary;
      buildTerminalDictionary(dictionary, "PXIChassis1");
      std::vector<std::string> expected = golden("PXIChassis1.txt");
      expected.erase(std::remove_if(expected.begin(), expected.end(), c.missing), expected.end());
      EXPECT_EQ(rows(dictionary), expected);
      EXPECT_EQ(trace.messages, failedBus(c.bus, c.code, c.details));
      expectAttachmentsGivenBack(c.failedAttaches);
    }
    EXPECT_TRUE(createdBuses().empty());
  }
}

TEST_F(DiscoveryTest, AFailingDetachIsNotReported) {
  ASSERT_EQ(qzkelu_sim_injectFault("detachFromInterconnectBus", -54321, 0, 0), 0);
  simtest::tTraceCapture trace;
  tTerminalDictionary dictionary;
  buildTerminalDictionary(dictionary, "PXIChassis1");
  EXPECT_EQ(rows(dictionary), golden("PXIChassis1.txt"));
  EXPECT_TRUE(trace.messages.empty());
  // One detach was still asked for per attach.
  EXPECT_EQ(snapshottest::calls("detachFromInterconnectBus"),
            snapshottest::calls("attachToInterconnectBus"));
}

// Failures before the buses are walked end the construction.
TEST_F(DiscoveryTest, ManagerOrListingFailuresEndTheConstruction) {
  struct Case {
    const char* operation;
    int32_t code;
    std::string details;
  } cases[] = {
      {"getInstance", -54321, kelDetails(kKelMessage)},
      {"getInterconnectBuses", -54321, kelDetails(kListingMessage)},
      {"listAllocation", -50352, kelDetails(kStlMessage)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    qzkelu_sim_reset();
    ASSERT_EQ(qzkelu_sim_injectFault(c.operation, c.code == -50352 ? -1 : c.code, 0, 1), 0);
    simtest::tTraceCapture trace;
    tTerminalDictionary dictionary;
    const simtest::tRaised result =
        raisedBy([&] { buildTerminalDictionary(dictionary, "PXIChassis1"); });
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.details, c.details);
    EXPECT_TRUE(dictionary.terminals().empty());
    EXPECT_TRUE(trace.messages.empty());
    EXPECT_EQ(snapshottest::calls("attachToInterconnectBus"), 0u);
  }
}

// Fails each allocation of a build in turn. Whatever passes on or is traced,
// the dictionary's end gives every clock bus and attachment back.
TEST_F(DiscoveryTest, OutOfMemoryLeavesNoBusBehind) {
  bool completed = false;
  for (int64_t nth = 1; !completed && nth < 20000; ++nth) {
    SCOPED_TRACE(nth);
    qzkelu_sim_reset();
    simtest::tTraceCapture trace;  // failures inside a bus are traced
    const uint64_t before = qzhuxu_allocationCount();
    {
      tTerminalDictionary dictionary;
      qzhuxu_failAllocation(nth);
      try {
        buildTerminalDictionary(dictionary, "PXIChassis1");
        completed = qzhuxu_allocationCount() - before < static_cast<uint64_t>(nth);
      } catch (const std::bad_alloc&) {
      } catch (const qzerr::ExceptionBase& e) {
        EXPECT_TRUE(e.status.code == -50352 || e.status.code == -50101) << e.status.code;
      }
      qzhuxu_failAllocation(0);
    }
    if (completed) break;
    ASSERT_TRUE(createdBuses().empty());
    ASSERT_EQ(snapshottest::attachedTotal(), 0u);
  }
  EXPECT_TRUE(completed);
}

TEST_F(DiscoveryTest, TheTraceLinesCarryTheDiscoveryPrefix) {
  simtest::load(R"({"buses":[{"name":"PXIChassisXTriggerBus1","type":"tpxi","lines":[0]}]})");
  simtest::tTraceCapture trace;
  tTerminalDictionary dictionary;
  raisedBy([&] { buildTerminalDictionary(dictionary, ""); });
  ASSERT_EQ(trace.lines.size(), 3u);
  // The file keeps its last 32 characters.
  const std::regex prefix(R"(^\[   qzkelra\|/qzkelra/InterconnectBusData\.cpp\|\d{4}\] )");
  for (const std::string& line : trace.lines) {
    EXPECT_TRUE(std::regex_search(line, prefix)) << line;
    EXPECT_EQ(line.back(), '\n');
  }
}

// ---- lookups and order ------------------------------------------------------------

TEST_F(DiscoveryTest, GetTerminalFindsExactNamesOnly) {
  tTerminalDictionary dictionary;
  buildTerminalDictionary(dictionary, "PXIChassis1");
  EXPECT_EQ(row(getTerminal(dictionary, "PXIeChassis1DStarTrigger1Controller/PXIe_DStarB5")),
            "PXIeChassis1DStarTrigger1Controller/PXIe_DStarB5\tPXIe_DStar_Controller\t"
            "PXIeChassis1DStarTriggerB_1\tPXIeChassis1DStarTrigger1Controller\tpdsb\t1\t0\t16");
  for (const char* unknown :
       {"PXIChassis1TriggerBus1/PXI_Trig8", "PXIChassis1TriggerBus1/PXI_Trig",
        "PXIChassis1TriggerBus1/PXI_Trig00", "pxichassis1triggerbus1/pxi_trig0", "",
        static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(unknown ? unknown : "null");
    const simtest::tRaised result = raisedBy([&] { getTerminal(dictionary, unknown); });
    EXPECT_EQ(result.code, -50101);
    EXPECT_EQ(result.details, simtest::details("(-101 + -50000)", kDiscoveryFile));
  }
}

// A terminal's texts are kept once: its name with its key, the bus names and
// the type name with the other terminals of its bus and pair; the line
// identity is worked out at discovery.
TEST_F(DiscoveryTest, TerminalsShareTheTextsOfTheirBus) {
  tTerminalDictionary dictionary;
  buildTerminalDictionary(dictionary, "PXIChassis1");
  const tTerminal& a = getTerminal(dictionary, "PXIChassis1TriggerBus1/PXI_Trig0");
  const tTerminal& b = getTerminal(dictionary, "PXIChassis1TriggerBus1/PXI_Trig7");
  EXPECT_EQ(a.interconnectBusName.c_str(), b.interconnectBusName.c_str());
  EXPECT_EQ(a.busName.c_str(), b.busName.c_str());
  EXPECT_EQ(a.busType.c_str(), b.busType.c_str());
  for (const auto& entry : dictionary.terminals()) {
    SCOPED_TRACE(S(entry.first));
    EXPECT_EQ(entry.first.c_str(), entry.second.name.c_str());
    tTerminal undecided = entry.second;
    undecided.lineId = kNoLineId;
    EXPECT_EQ(entry.second.lineId, lineIdentity(undecided));
  }
  // The DStar controller's lines: busLine k + 3j is line identity j.
  EXPECT_EQ(getTerminal(dictionary, "PXIeChassis1DStarTrigger1Controller/PXIe_DStarB5").lineId, 5u);
}

TEST(SharedText, CopiesShareOneBlock) {
  const uint64_t before = qzhuxu_allocationCount();
  const tSharedText empty("");
  const tSharedText literal = tSharedText::literal("PXI_Trig");
  EXPECT_EQ(qzhuxu_allocationCount(), before);  // neither takes memory
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(literal, "PXI_Trig");
  tSharedText made(std::string_view("PXIChassis1TriggerBus1"));
  EXPECT_EQ(qzhuxu_allocationCount(), before + 1);
  {
    tSharedText copy = made;
    tSharedText assigned;
    assigned = copy;
    EXPECT_EQ(copy.c_str(), made.c_str());
    EXPECT_EQ(assigned.c_str(), made.c_str());
  }
  EXPECT_EQ(qzhuxu_allocationCount(), before + 1);
  EXPECT_EQ(made, tQzString("PXIChassis1TriggerBus1"));
  EXPECT_NE(made, "PXIChassis1TriggerBus");
  const tSharedText joined = tSharedText::joined("PXIChassis1TriggerBus1", "/PXI_Trig0");
  EXPECT_STREQ(joined.c_str(), "PXIChassis1TriggerBus1/PXI_Trig0");
  EXPECT_EQ(joined.size(), 32u);
  qzhuxu_failAllocation(1);
  EXPECT_THROW(tSharedText("x"), std::bad_alloc);
  qzhuxu_failAllocation(0);
}

TEST(TerminalNameOrder, BytesCompareUnsigned) {
  const tTerminalNameLess less;
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"PXIChassis1StarTrigger2Controller/PXI_Star10",
       "PXIChassis1StarTrigger2Controller/PXI_Star2"},
      {"Z", "a"},
      {"/", "0"},
      {"abc", "abcd"},
      {"", "a"},
      {"a", "\xC3\xA9"},  // bytes above 0x7F come after ASCII
      {"\x7F", "\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_TRUE(less(tQzString(c.before), tQzString(c.after)));
    EXPECT_FALSE(less(tQzString(c.after), tQzString(c.before)));
    EXPECT_TRUE(less(tQzString(c.before), c.after));
    EXPECT_TRUE(less(c.before, tQzString(c.after)));
  }
  EXPECT_FALSE(less(tQzString("same"), tQzString("same")));
}

}  // namespace
}  // namespace RoutingAdaptor
