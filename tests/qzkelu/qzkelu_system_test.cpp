// The simulated system's buses, descriptions, faults and snapshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ManagerTestUtil.h"
#include "SimTestUtil.h"

namespace {

using snapshottest::attachments;
using snapshottest::calls;
using snapshottest::member;
using snapshottest::routeMember;
using snapshottest::snapshot;
using snapshottest::withoutOwners;

// Checks the simulated system from both sides: the manager interface that clients call, and the
// controls that load descriptions, inject faults or wrong answers and take snapshots. Most tests
// act through one side and confirm the effect on the other, for instance an attach by the count in
// the snapshot. Loading or resetting replaces the system together with its routes, call counts and
// armed faults, so the fault loop starts each pattern with a reset. The fault cases are a table of
// callables, each of which performs one operation and checks what it leaves behind.
std::vector<std::string> listed(uint32_t classCode = kKelClassTrig) {
  tKelTextList names;
  tPlainStatus status = 0;
  tPlainStatus s = 0;
  iKelManager::getInstance(s)->getInterconnectBuses(classCode, names, status, kKelListDefault);
  EXPECT_EQ(status, 0);
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) out.push_back(names[i].c_str());
  return out;
}

// Walks the numbers upwards, so the result is sorted whatever the order in which the lines were
// added.
std::vector<uint32_t> linesOf(const tLineSet& set) {
  std::vector<uint32_t> lines;
  for (uint32_t n = 0; n < 256; ++n) {
    if (set.has(n)) lines.push_back(n);
  }
  return lines;
}

// Both ends are included: range(1, 16) gives sixteen lines.
std::vector<uint32_t> range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> lines;
  for (uint32_t n = from; n <= to; ++n) lines.push_back(n);
  return lines;
}

using BusTest = SimTest;

TEST_F(BusTest, DefaultSystem) {
  struct tBus {
    const char* name;
    uint32_t type;
    std::vector<uint32_t> lines;
  };
  const tBus expected[] = {
      {"PXIChassis1TriggerBus1", kelCode("tpxi"), range(0, 7)},
      {"PXIChassis1TriggerBus2", kelCode("tpxi"), range(0, 7)},
      {"PXIChassis1TriggerBus3", kelCode("tpxi"), range(0, 7)},
      {"PXIChassis1StarTrigger1", kelCode("tpxs"), range(1, 16)},
      {"PXIeChassis1DStarTriggerA_1", kelCode("pdsa"), range(1, 16)},
      {"PXIeChassis1DStarTriggerB_1", kelCode("pdsb"), range(1, 16)},
      {"PXIeChassis1DStarTriggerC_1", kelCode("pdsc"), range(1, 16)},
      {"PXIChassis2SimulatedTriggerBus", kelCode("tpxi"), range(0, 7)},
      {"PXIChassis2SimulatedStarTriggerBus", kelCode("tpxs"), {}},
      {"B1", kelCode("tkrx"), range(0, 7)},
      {"DRUX1", kelCode("tdrx"), range(0, 1)},
      {"zLUN1", kelCode("tzln"), range(0, 7)},
  };
  const std::vector<std::string> names = listed();
  ASSERT_EQ(names.size(), std::size(expected));
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(names[i], expected[i].name);
    tPlainStatus status = 0;
    iInterconnectBus* bus = kel().attachToInterconnectBus(expected[i].name, status);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(attachments(expected[i].name), 1);
    EXPECT_EQ(bus->getType(status), expected[i].type);
    tLineSet pool;
    bus->getLinePool(pool, status);
    EXPECT_EQ(linesOf(pool), expected[i].lines);
    tKelText name;
    bus->getName(name, status);
    EXPECT_STREQ(name.c_str(), expected[i].name);
    EXPECT_EQ(status, 0);
    kel().detachFromInterconnectBus(bus, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(attachments(expected[i].name), 0);
  }
  EXPECT_TRUE(listed(kelCode("none")).empty());
}

TEST_F(BusTest, DefaultFileEqualsBuiltInSystem) {
  const std::string builtIn = withoutOwners(snapshot());
  char error[256] = "";
  ASSERT_EQ(qzkelu_sim_load("{\"buses\":[]}", error, sizeof error), 0);
  ASSERT_NE(withoutOwners(snapshot()), builtIn);
  ASSERT_EQ(qzkelu_sim_loadFile(QZKELU_DEFAULT_SYSTEM_FILE, error, sizeof error), 0) << error;
  EXPECT_EQ(withoutOwners(snapshot()), builtIn);
}

TEST_F(BusTest, AttachAndDetach) {
  tPlainStatus status = 0;
  iInterconnectBus* first = kel().attachToInterconnectBus("B1", status);
  iInterconnectBus* second = kel().attachToInterconnectBus("B1", status);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(attachments("B1"), 2);
  kel().detachFromInterconnectBus(first, status);
  kel().detachFromInterconnectBus(second, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(attachments("B1"), 0);
  kel().detachFromInterconnectBus(first, status);
  EXPECT_EQ(status, QZKELU_STATUS_WRONG_STATE);
  status = 0;
  EXPECT_EQ(kel().attachToInterconnectBus("NoSuchBus", status), nullptr);
  EXPECT_EQ(status, QZKELU_STATUS_UNKNOWN_BUS);
  status = 0;
  kel().detachFromInterconnectBus(nullptr, status);
  EXPECT_EQ(status, QZKELU_STATUS_UNKNOWN_BUS);
}

TEST_F(BusTest, MadeBusesListNameAndAttachLikeTheOthers) {
  tLineSet lines;
  lines.add(0);
  tKelText empty;
  tPlainStatus status = 0;
  iInterconnectBus* made = kel().createInterconnectBus(
      "PXIChassis1Clk10In1_Vesk", kKelClassTrig, kKelTypeClock, lines, empty, status, 0, 1, empty);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(listed().back(), "PXIChassis1Clk10In1_Vesk");
  EXPECT_EQ(member("{\"name\":\"PXIChassis1Clk10In1_Vesk\"", "createdByClient"), "true");
  EXPECT_EQ(member("{\"name\":\"B1\"", "createdByClient"), "false");
  tKelText name;
  made->getName(name, status);
  EXPECT_STREQ(name.c_str(), "PXIChassis1Clk10In1_Vesk");
  EXPECT_EQ(made->getType(status), kKelTypeClock);

  // A name already listed: nothing made.
  for (const char* taken : {"PXIChassis1Clk10In1_Vesk", "B1"}) {
    status = 0;
    EXPECT_EQ(kel().createInterconnectBus(taken, kKelClassTrig, kKelTypeClock, lines, empty, status,
                                          0, 1, empty),
              nullptr);
    EXPECT_EQ(status, QZKELU_STATUS_BUS_EXISTS);
  }
  EXPECT_EQ(listed().size(), 13u);

  // Released while attached: unlisted at once, usable until detached.
  status = 0;
  iInterconnectBus* attached = kel().attachToInterconnectBus("PXIChassis1Clk10In1_Vesk", status);
  ASSERT_EQ(attached, made);
  kel().releaseInterconnectBus(made, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(listed().size(), 12u);
  attached->getName(name, status);
  EXPECT_STREQ(name.c_str(), "PXIChassis1Clk10In1_Vesk");
  kel().detachFromInterconnectBus(attached, status);
  EXPECT_EQ(status, 0);

  // Only made buses can be released.
  iInterconnectBus* own = kel().attachToInterconnectBus("B1", status);
  iInterconnectBus* kept = own;
  kel().releaseInterconnectBus(own, status);
  EXPECT_EQ(status, QZKELU_STATUS_UNKNOWN_BUS);
  EXPECT_EQ(own, kept);
  kel().detachFromInterconnectBus(kept, status);
}

struct tDescriptionCase {
  const char* text;
  // Path of the member, the problem, then line and column, both counted from 1.
  const char* message;
};

// The position depends on the error. A missing member points at the opening brace of its object,
// as in 1:11 for the first bus. An unknown or repeated member points at its value: in the "extra"
// row the name begins at column 13, but the message says 21, where the 1 stands. A repeated bus
// name points at the start of the second bus, and text that ends too early at the column after its
// last character.
const tDescriptionCase kBadDescriptions[] = {
    {"", "description: expected an object at 1:1"},
    {"[]", "description: expected an object at 1:1"},
    {"{}", "buses: missing member at 1:1"},
    {"{\"buses\":[],\"extra\":1}", "extra: unknown member at 1:21"},
    {"{\"buses\":[],\"buses\":[]}", "buses: repeated member at 1:21"},
    {"{\"buses\":{}}", "buses: expected an array at 1:10"},
    {"{\"buses\":[]} x", "description: unexpected text after the description at 1:14"},
    {"{\"buses\":[{\"type\":\"tpxi\",\"lines\":[]}]}", "buses[0].name: missing member at 1:11"},
    {"{\"buses\":[{\"name\":\"A\",\"lines\":[]}]}", "buses[0].type: missing member at 1:11"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\"}]}", "buses[0].lines: missing member at 1:11"},
    {"{\"buses\":[{\"name\":\"\",\"type\":\"tpxi\",\"lines\":[]}]}",
     "buses[0].name: empty bus name at 1:19"},
    {"{\"buses\":[{\"name\":1,\"type\":\"tpxi\",\"lines\":[]}]}",
     "buses[0].name: expected a text at 1:19"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpx\",\"lines\":[]}]}",
     "buses[0].type: expected a four-character code at 1:30"},
    {"{\"buses\":[{\"name\":\"A\",\"class\":\"trigs\",\"type\":\"tpxi\",\"lines\":[]}]}",
     "buses[0].class: expected a four-character code at 1:31"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[0,256]}]}",
     "buses[0].lines[1]: expected a whole number from 0 to 255 at 1:48"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[-1]}]}",
     "buses[0].lines[0]: expected a whole number from 0 to 255 at 1:46"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[1.5]}]}",
     "buses[0].lines[0]: expected a whole number from 0 to 255 at 1:46"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[3,3]}]}",
     "buses[0].lines[1]: repeated line 3 at 1:48"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[1,]}]}",
     "buses[0].lines: trailing comma at 1:48"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[],\"chassis\":-2}]}",
     "buses[0].chassis: expected a whole number from 0 to 4294967295 at 1:58"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[],\"segment\":\"1\"}]}",
     "buses[0].segment: expected a whole number from 0 to 4294967295 at 1:58"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[],\"colour\":1}]}",
     "buses[0].colour: unknown member at 1:57"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"type\":\"tpxs\",\"lines\":[]}]}",
     "buses[0].type: repeated member at 1:44"},
    {"{\"buses\":[\n  {\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[]},\n"
     "  {\"name\":\"A\",\"type\":\"tpxs\",\"lines\":[]}]}",
     "buses[1].name: repeated bus name \"A\" at 3:3"},
    {"{\"buses\":[\n  {\"name\" \"A\"}]}", "buses[0].name: missing colon at 2:11"},
    {"{\"buses\":[\n  {\"name\":\"A\" \"type\":\"tpxi\"}]}", "buses[0]: missing separator at 2:15"},
    {"{\"buses\":[\n  {\"name\":\"A\\x\"}]}", "buses[0].name: bad escape at 2:14"},
    {"{\"buses\":[{\"name\":\"A\",\"type\":\"tpxi\",\"lines\":[0,1",
     "buses[0].lines: unexpected end of text at 1:49"},
};

TEST_F(BusTest, BadDescriptionsAreRefusedWhole) {
  const std::string before = withoutOwners(snapshot());
  for (const tDescriptionCase& c : kBadDescriptions) {
    SCOPED_TRACE(c.text);
    char error[256] = "unchanged";
    EXPECT_EQ(qzkelu_sim_load(c.text, error, sizeof error), QZKELU_STATUS_BAD_DESCRIPTION);
    EXPECT_STREQ(error, c.message);
    EXPECT_EQ(withoutOwners(snapshot()), before);
  }
}

TEST_F(BusTest, LoadErrorsAreCutToFit) {
  // Room for seven characters and the NUL. The full message starts with "buses: missing", and its
  // first seven characters are "buses: ".
  char error[8];
  // With no zero byte in the buffer, the comparison below depends on the load writing the
  // terminator itself.
  std::memset(error, 'x', sizeof error);
  EXPECT_EQ(qzkelu_sim_load("{}", error, sizeof error), QZKELU_STATUS_BAD_DESCRIPTION);
  EXPECT_STREQ(error, "buses: ");
  // No buffer at all is allowed. The status still reports the failure.
  EXPECT_EQ(qzkelu_sim_load("{}", nullptr, 0), QZKELU_STATUS_BAD_DESCRIPTION);
  EXPECT_EQ(qzkelu_sim_load(nullptr, error, sizeof error), QZKELU_STATUS_BAD_DESCRIPTION);
  EXPECT_EQ(qzkelu_sim_loadFile("/no/such/file.json", error, sizeof error),
            QZKELU_STATUS_BAD_DESCRIPTION);
  EXPECT_STREQ(error, "cannot ");
  char full[256];
  EXPECT_EQ(qzkelu_sim_loadFile(QZKELU_TEST_DATA "/bad-system.json", full, sizeof full),
            QZKELU_STATUS_BAD_DESCRIPTION);
  // Errors inside a file carry the path in front of the usual message. This one lies in the third
  // line entry of the second bus, as the indexes count from 0.
  EXPECT_EQ(std::string(full),
            std::string(QZKELU_TEST_DATA "/bad-system.json: buses[1].lines[2]: ") +
                "expected a whole number from 0 to 255 at 3:44");
}

// A file is read whole: a NUL byte ends nothing, it is refused where it
// stands (after the description or inside it).
TEST_F(BusTest, LoadFileRefusesNulBytes) {
  struct tCase {
    std::string content;
    const char* message;
  };
  using namespace std::string_literals;
  const tCase cases[] = {
      {"{\"buses\":[]}\0garbage"s,
       "description: unexpected NUL byte after the description at 1:13"},
      {"{\"buses\":[]}\n\0"s, "description: unexpected NUL byte after the description at 2:1"},
      {"{\"buses\":[\0]}"s, "description: unexpected NUL byte at 1:11"},
      {"{\"buses\":[{\"name\":\"A\0B\",\"type\":\"tpxi\",\"lines\":[]}]}"s,
       "description: unexpected NUL byte at 1:21"},
      {"\0"s, "description: unexpected NUL byte at 1:1"},
      // An error before the NUL is still the one reported.
      {"{\"bus\":[]}\0"s, "bus: unknown member at 1:8"},
  };
  const std::string before = snapshot();
  const std::string path = ::testing::TempDir() + "qzkelu_nul_description.json";
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.message);
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(c.content.data(), 1, c.content.size(), f), c.content.size());
      std::fclose(f);
    }
    char error[256] = "unchanged";
    EXPECT_EQ(qzkelu_sim_loadFile(path.c_str(), error, sizeof error),
              QZKELU_STATUS_BAD_DESCRIPTION);
    EXPECT_EQ(std::string(error), path + ": " + c.message);
    EXPECT_EQ(snapshot(), before);
  }
  std::remove(path.c_str());
}

// A directory opens but cannot be read.
TEST_F(BusTest, LoadFileOfADirectoryIsRefused) {
  char error[256] = "unchanged";
  // The path exists, so this takes another way than the missing file above: the failure comes when
  // the content is read.
  EXPECT_EQ(qzkelu_sim_loadFile(QZKELU_TEST_DATA, error, sizeof error),
            QZKELU_STATUS_BAD_DESCRIPTION);
  EXPECT_EQ(std::string(error), std::string("cannot read ") + QZKELU_TEST_DATA);
}

TEST_F(BusTest, LoadReplacesTheSystem) {
  tPlainStatus status = 0;
  tKelRouteHandle handle = 0;
  tInterconnectRouteRequest request;
  request.sourceBus.assign("B1");
  request.destinationBus.assign("B1");
  routes().createRoute(request, handle, status);
  ASSERT_NE(handle, 0u);
  qzkelu_sim_injectFault("reserve", -1, 0, 0);
  char error[256] = "x";
  ASSERT_EQ(qzkelu_sim_load(" {\"buses\":[{\"name\":\"K\",\"type\":\"tkrx\",\"lines\":[9]},"
                            "{\"name\":\"Other\",\"class\":\"misc\",\"type\":\"tkrx\",\"lines\":[]}"
                            "]} ",
                            error, sizeof error),
            0);
  EXPECT_STREQ(error, "");
  EXPECT_EQ(listed(), std::vector<std::string>{"K"});
  EXPECT_EQ(listed(kelCode("misc")), std::vector<std::string>{"Other"});
  EXPECT_EQ(routeMember(handle, "state"), "");
  EXPECT_EQ(calls("createRoute"), 0u);
  // Faults went with the old system; handles start again.
  request.sourceBus.assign("K");
  request.destinationBus.assign("K");
  handle = 0;
  routes().createRoute(request, handle, status);
  EXPECT_EQ(handle, 1u);
  routes().reserve(handle, status);
  EXPECT_EQ(status, 0);
}

TEST_F(BusTest, SnapshotFormat) {
  ASSERT_EQ(qzkelu_sim_load("{\"buses\":[{\"name\":\"S1\",\"type\":\"tpxi\",\"lines\":[0,7,3],"
                            "\"chassis\":1,\"segment\":1},"
                            "{\"name\":\"S2\",\"class\":\"trig\",\"type\":\"tpxi\",\"lines\":[]}]}",
                            nullptr, 0),
            0);
  tPlainStatus status = 0;
  iInterconnectBus* bus = kel().attachToInterconnectBus("S1", status);
  tLineSet lines;
  lines.add(255);
  tKelText empty;
  kel().createInterconnectBus("Made\"1", kKelClassTrig, kKelTypeClock, lines, empty, status, 0, 1,
                              empty);
  tInterconnectRouteRequest request;
  request.sourceBus.assign("S1");
  request.destinationBus.assign("S2");
  request.deviceToken.assign("dev\\1");
  request.deviceNumber = 4;
  request.sourceLine = 3;
  request.destinationLine = 5;
  request.mruCompatibleWiredOr = 1;
  tKelRouteHandle first = 0;
  routes().createRoute(request, first, status);
  routes().reserve(first, status);
  request.calculateIgnoresReservations = 1;
  request.mruCompatibleWiredOr = 0;
  request.deviceNumber = 0xFFFFFFFFu;
  request.deviceToken.assign("other");
  tKelRouteHandle second = 0;
  routes().createRoute(request, second, status);
  routes().reserve(second, status);
  qzkelu_sim_demote("S2");
  iKELObserver* observer = iKELObserver::create(status);
  EXPECT_EQ(status, QZKELU_STATUS_CONFLICT);
  const std::string expected =
      "{\"buses\":["
      "{\"name\":\"S1\",\"class\":\"trig\",\"type\":\"tpxi\",\"lines\":[0,3,7],\"attached\":1,"
      "\"createdByClient\":false},"
      "{\"name\":\"S2\",\"class\":\"trig\",\"type\":\"tpxi\",\"lines\":[],\"attached\":0,"
      "\"createdByClient\":false},"
      "{\"name\":\"Made\\\"1\",\"class\":\"trig\",\"type\":\"pc10\",\"lines\":[255],"
      "\"attached\":0,\"createdByClient\":true}],"
      "\"routes\":["
      "{\"handle\":1,\"sourceBus\":\"S1\",\"destinationBus\":\"S2\",\"deviceToken\":\"dev\\\\1\","
      "\"deviceNumber\":4,\"sourceLine\":3,\"destinationLine\":5,\"mruCompatibleWiredOr\":true,"
      "\"calculateIgnoresReservations\":false,\"state\":\"reserved\",\"demoted\":true},"
      "{\"handle\":2,\"sourceBus\":\"S1\",\"destinationBus\":\"S2\",\"deviceToken\":\"other\","
      "\"deviceNumber\":4294967295,\"sourceLine\":3,\"destinationLine\":5,"
      "\"mruCompatibleWiredOr\":false,\"calculateIgnoresReservations\":true,"
      "\"state\":\"created\",\"demoted\":false}],"
      "\"observers\":1,"
      "\"calls\":{\"getInstance\":2,\"getInstance2\":4,\"getInterconnectBuses\":0,"
      "\"listAllocation\":0,\"attachToInterconnectBus\":1,\"detachFromInterconnectBus\":0,"
      "\"createInterconnectBus\":1,\"releaseInterconnectBus\":0,\"getLinePool\":0,"
      "\"getName\":0,\"nameAllocation\":0,\"createRoute\":2,\"reserve\":2,\"program\":0,"
      "\"unprogram\":0,\"unreserve\":0,\"deleteRoute\":0,\"observerCreate\":1,"
      "\"waitForEvent\":0}}";
  const std::string full = snapshot();
  EXPECT_EQ(withoutOwners(full), expected);
  if (full != expected) {
    // Through the manager service each route names its owner: this process.
    EXPECT_NE(full.find("\"demoted\":true,\"owner\":{\"pid\":"), std::string::npos) << full;
    EXPECT_NE(full.find(",\"program\":\"qzkelu_test\"}}"), std::string::npos) << full;
  }

  // Cut to the capacity, NUL-terminated, full length returned.
  char small[6];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(qzkelu_sim_snapshot(small, sizeof small), full.size());
  EXPECT_STREQ(small, "{\"bus");
  EXPECT_EQ(qzkelu_sim_snapshot(nullptr, 0), full.size());
  iKELObserver::destroy(observer);
  kel().detachFromInterconnectBus(bus, status);
}

// Names in the snapshot are JSON texts whatever their bytes: the escapes of
// the control bytes, DEL, quote and backslash, other bytes as they are.
TEST_F(BusTest, SnapshotEscapesNames) {
  struct tCase {
    const char* name;
    const char* inSnapshot;
  };
  const tCase cases[] = {
      {"tab\there", R"("tab\there")"},
      {"\x01start", R"("\u0001start")"},
      {"end\x1f", R"("end\u001f")"},
      {"del\x7f", R"("del\u007f")"},
      {"line\nfeed\r", R"("line\nfeed\r")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},
      {"plain name", R"("plain name")"},
  };
  tLineSet lines;
  lines.add(2);
  tKelText empty;
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    tPlainStatus status = 0;
    kel().createInterconnectBus(c.name, kKelClassTrig, kKelTypeClock, lines, empty, status, 0, 1,
                                empty);
    ASSERT_EQ(status, 0);
    const std::string object = std::string("{\"name\":") + c.inSnapshot +
                               ",\"class\":\"trig\",\"type\":\"pc10\",\"lines\":[2],\"attached\":0,"
                               "\"createdByClient\":true}";
    EXPECT_NE(withoutOwners(snapshot()).find(object), std::string::npos) << snapshot();
  }
  // A route's texts take the same escapes.
  tInterconnectRouteRequest request;
  request.sourceBus.assign("tab\there");
  request.destinationBus.assign("del\x7f");
  request.deviceToken.assign("dev\x02\"");
  tKelRouteHandle handle = 0;
  tPlainStatus status = 0;
  routes().createRoute(request, handle, status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(snapshot().find(R"("sourceBus":"tab\there","destinationBus":"del\u007f",)"
                            R"("deviceToken":"dev\u0002\"",)"),
            std::string::npos)
      << snapshot();
}

// ---- faults ------------------------------------------------------------------

// One call of an operation: its status, or for the allocation operations
// -1 when the returned list or text reports an allocation failure.
using tCall = std::function<tPlainStatus()>;

struct tFaultCase {
  const char* operation;
  tCall call;
};

std::vector<tFaultCase> faultCases() {
  static tLineSet lines;
  static tKelText empty;
  auto kel = [] {
    tPlainStatus s = 0;
    return iKelManager::getInstance(s);
  };
  auto routes = [] {
    tPlainStatus s = 0;
    return iKelManager2::getInstance(s);
  };
  auto newRoute = [routes] {
    tInterconnectRouteRequest request;
    request.sourceBus.assign("B1");
    request.destinationBus.assign("B1");
    request.deviceToken.assign("dev");
    tKelRouteHandle handle = 0;
    tPlainStatus s = 0;
    routes()->createRoute(request, handle, s);
    return handle;
  };
  auto onRoute = [routes, newRoute](void (iKelManager2::*prepare)(tKelRouteHandle, tPlainStatus&),
                                    void (iKelManager2::*op)(tKelRouteHandle, tPlainStatus&)) {
    return [=] {
      tKelRouteHandle handle = newRoute();
      tPlainStatus status = 0;
      if (prepare != nullptr) (routes()->*prepare)(handle, status);
      status = 0;
      (routes()->*op)(handle, status);
      return status;
    };
  };
  auto madeName = [] {
    static int made = 0;
    return "Made" + std::to_string(++made);
  };
  return {
      {"getInstance",
       [] {
         tPlainStatus s = 0;
         iKelManager* k = iKelManager::getInstance(s);
         EXPECT_EQ(k == nullptr, s < 0);
         return s;
       }},
      {"getInstance2",
       [] {
         tPlainStatus s = 0;
         iKelManager2* k = iKelManager2::getInstance(s);
         EXPECT_EQ(k == nullptr, s < 0);
         return s;
       }},
      {"getInterconnectBuses",
       [kel] {
         tKelTextList names;
         tPlainStatus s = 0;
         kel()->getInterconnectBuses(kKelClassTrig, names, s, kKelListDefault);
         EXPECT_EQ(names.size() == 0, s < 0);
         return s;
       }},
      {"listAllocation",
       [kel] {
         tKelTextList names;
         tPlainStatus s = 0;
         kel()->getInterconnectBuses(kKelClassTrig, names, s, kKelListDefault);
         EXPECT_EQ(s, 0);
         return names.allocFailed() ? -1 : 0;
       }},
      {"attachToInterconnectBus",
       [kel] {
         tPlainStatus s = 0;
         iInterconnectBus* bus = kel()->attachToInterconnectBus("DRUX1", s);
         EXPECT_EQ(bus == nullptr, s < 0);
         EXPECT_EQ(attachments("DRUX1"), s < 0 ? 0 : 1);
         tPlainStatus ignored = 0;
         if (bus != nullptr) kel()->detachFromInterconnectBus(bus, ignored);
         return s;
       }},
      {"detachFromInterconnectBus",
       [kel] {
         tPlainStatus s = 0;
         tPlainStatus ignored = 0;
         const int before = attachments("DRUX1");  // faulted detaches leave theirs
         iInterconnectBus* bus = kel()->attachToInterconnectBus("DRUX1", ignored);
         kel()->detachFromInterconnectBus(bus, s);
         EXPECT_EQ(attachments("DRUX1"), before + (s < 0 ? 1 : 0));
         return s;
       }},
      {"createInterconnectBus",
       [kel, madeName] {
         const std::string name = madeName();
         tPlainStatus s = 0;
         iInterconnectBus* bus = kel()->createInterconnectBus(
             name.c_str(), kKelClassTrig, kKelTypeClock, lines, empty, s, 0, 1, empty);
         EXPECT_EQ(bus == nullptr, s < 0);
         EXPECT_EQ(attachments(name), s < 0 ? -1 : 0);
         return s;
       }},
      {"releaseInterconnectBus",
       [kel, madeName] {
         const std::string name = madeName();
         tPlainStatus s = 0;
         tPlainStatus ignored = 0;
         iInterconnectBus* bus = kel()->createInterconnectBus(
             name.c_str(), kKelClassTrig, kKelTypeClock, lines, empty, ignored, 0, 1, empty);
         iInterconnectBus* kept = bus;
         kel()->releaseInterconnectBus(bus, s);
         EXPECT_EQ(bus == kept, s < 0);
         EXPECT_EQ(attachments(name), s < 0 ? 0 : -1);
         return s;
       }},
      {"getLinePool",
       [kel] {
         tPlainStatus s = 0;
         tPlainStatus ignored = 0;
         iInterconnectBus* bus = kel()->attachToInterconnectBus("DRUX1", ignored);
         tLineSet pool;
         bus->getLinePool(pool, s);
         EXPECT_EQ(pool.has(1), s >= 0);
         kel()->detachFromInterconnectBus(bus, ignored);
         return s;
       }},
      {"getName",
       [kel] {
         tPlainStatus s = 0;
         tPlainStatus ignored = 0;
         iInterconnectBus* bus = kel()->attachToInterconnectBus("DRUX1", ignored);
         tKelText name("before");
         bus->getName(name, s);
         EXPECT_STREQ(name.c_str(), s < 0 ? "before" : "DRUX1");
         kel()->detachFromInterconnectBus(bus, ignored);
         return s;
       }},
      {"nameAllocation",
       [kel] {
         tPlainStatus s = 0;
         tPlainStatus ignored = 0;
         iInterconnectBus* bus = kel()->attachToInterconnectBus("DRUX1", ignored);
         tKelText name;
         bus->getName(name, s);
         EXPECT_EQ(s, 0);
         kel()->detachFromInterconnectBus(bus, ignored);
         return name.allocFailed() ? -1 : 0;
       }},
      {"createRoute",
       [routes] {
         tInterconnectRouteRequest request;
         request.sourceBus.assign("B1");
         request.destinationBus.assign("B1");
         tKelRouteHandle handle = 0;
         tPlainStatus s = 0;
         routes()->createRoute(request, handle, s);
         EXPECT_EQ(handle == 0, s < 0);
         return s;
       }},
      {"reserve", onRoute(nullptr, &iKelManager2::reserve)},
      {"program", onRoute(&iKelManager2::reserve, &iKelManager2::program)},
      {"unprogram",
       [routes, newRoute] {
         tKelRouteHandle handle = newRoute();
         tPlainStatus ignored = 0;
         routes()->reserve(handle, ignored);
         routes()->program(handle, ignored);
         tPlainStatus s = 0;
         routes()->unprogram(handle, s);
         EXPECT_EQ(routeMember(handle, "state"), s < 0 ? "\"programmed\"" : "\"reserved\"");
         return s;
       }},
      {"unreserve", onRoute(&iKelManager2::reserve, &iKelManager2::unreserve)},
      {"deleteRoute",
       [routes, newRoute] {
         tKelRouteHandle handle = newRoute();
         tPlainStatus s = 0;
         routes()->deleteRoute(handle, s);
         EXPECT_EQ(routeMember(handle, "state"), s < 0 ? "\"created\"" : "");
         return s;
       }},
      {"observerCreate",
       [] {
         tPlainStatus s = 0;
         iKELObserver* observer = iKELObserver::create(s);
         EXPECT_EQ(observer == nullptr, s < 0);
         iKELObserver::destroy(observer);
         return s;
       }},
      {"waitForEvent",
       [] {
         tPlainStatus s = 0;
         iKELObserver* observer = iKELObserver::create(s);
         observer->cancelWait();
         uint32_t kind = 9;
         tKelText bus;
         const bool answer = observer->waitForEvent(kind, bus, s);
         EXPECT_EQ(answer, s >= 0);
         iKELObserver::destroy(observer);
         return s;
       }},
  };
}

TEST_F(BusTest, FaultsCoverEveryOperation) {
  const std::vector<tFaultCase> cases = faultCases();
  ASSERT_EQ(cases.size(), 19u);
  struct tPattern {
    uint32_t skip;
    uint32_t times;
    std::vector<bool> faulted;  // per call, in order
  };
  const tPattern patterns[] = {
      {0, 1, {true, false, false}},
      {1, 2, {false, true, true, false, false}},
      {2, 0, {false, false, true, true, true}},
  };
  for (const tFaultCase& c : cases) {
    for (const tPattern& p : patterns) {
      SCOPED_TRACE(std::string(c.operation) + " skip " + std::to_string(p.skip) + " times " +
                   std::to_string(p.times));
      qzkelu_sim_reset();
      ASSERT_EQ(qzkelu_sim_injectFault(c.operation, -42, p.skip, p.times), 0);
      const uint64_t before = calls(c.operation);
      for (size_t i = 0; i < p.faulted.size(); ++i) {
        SCOPED_TRACE(i);
        const tPlainStatus result = c.call();
        const bool allocation = std::strstr(c.operation, "Allocation") != nullptr;
        EXPECT_EQ(result, p.faulted[i] ? (allocation ? -1 : -42) : 0);
      }
      EXPECT_GE(calls(c.operation), before + p.faulted.size());
    }
  }
}

TEST_F(BusTest, CallsAreCountedFromTheLastReset) {
  tPlainStatus status = 0;
  for (int i = 0; i < 3; ++i) iKelManager::getInstance(status);
  EXPECT_EQ(calls("getInstance"), 3u);
  kel().attachToInterconnectBus("NoSuchBus", status);  // failed calls count too
  EXPECT_EQ(calls("attachToInterconnectBus"), 1u);
  qzkelu_sim_reset();
  EXPECT_EQ(calls("getInstance"), 0u);
  EXPECT_EQ(calls("attachToInterconnectBus"), 0u);
}

TEST_F(BusTest, FaultInjectionNames) {
  // getType has no status to fail with and is not an operation that takes faults. The names are
  // also matched by case, so GetInstance is refused as well.
  EXPECT_EQ(qzkelu_sim_injectFault("getType", -1, 0, 0), QZKELU_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(qzkelu_sim_injectFault(nullptr, -1, 0, 0), QZKELU_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(qzkelu_sim_injectFault("GetInstance", -1, 0, 0), QZKELU_STATUS_BAD_ARGUMENT);
  tPlainStatus status = 0;
  // Shows that the three refused injections armed nothing.
  EXPECT_NE(iKelManager::getInstance(status), nullptr);
  EXPECT_EQ(status, 0);
  // A later injection replaces the earlier one; clearFaults removes all.
  qzkelu_sim_injectFault("getInstance", -1, 0, 0);
  qzkelu_sim_injectFault("getInstance", -2, 0, 0);
  iKelManager::getInstance(status);
  // Had the two injections been queued, -1 would come first.
  EXPECT_EQ(status, -2);
  qzkelu_sim_clearFaults();
  status = 0;
  EXPECT_NE(iKelManager::getInstance(status), nullptr);
  EXPECT_EQ(status, 0);
}

// Wrong answers with success, each on the call it was armed for only.
TEST_F(BusTest, WrongAnswers) {
  tPlainStatus status = 0;
  ASSERT_EQ(qzkelu_sim_injectAnswer("oddName", 1, 1), 0);
  iInterconnectBus* bus = kel().attachToInterconnectBus("B1", status);
  ASSERT_NE(bus, nullptr);
  tKelText name;
  for (const char* expected : {"B1", "~B1", "B1"}) {
    bus->getName(name, status);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(name.c_str(), expected);
  }
  ASSERT_EQ(qzkelu_sim_injectAnswer("oddLinePool", 0, 1), 0);
  tLineSet pool;
  bus->getLinePool(pool, status);
  EXPECT_EQ(linesOf(pool), range(0, 255));
  bus->getLinePool(pool, status);
  EXPECT_EQ(linesOf(pool), range(0, 7));
  kel().detachFromInterconnectBus(bus, status);
  EXPECT_EQ(status, 0);

  // A listed bus gone at attach, then there again.
  ASSERT_EQ(qzkelu_sim_injectAnswer("vanishingBus", 0, 1), 0);
  EXPECT_EQ(kel().attachToInterconnectBus("B1", status), nullptr);
  EXPECT_EQ(status, QZKELU_STATUS_UNKNOWN_BUS);
  EXPECT_EQ(attachments("B1"), 0);
  status = 0;
  bus = kel().attachToInterconnectBus("B1", status);
  EXPECT_NE(bus, nullptr);
  kel().detachFromInterconnectBus(bus, status);

  // A handle of no route: every later call with it meets an unknown handle.
  ASSERT_EQ(qzkelu_sim_injectAnswer("staleHandle", 0, 0), 0);
  tInterconnectRouteRequest request;
  request.sourceBus.assign("B1");
  request.destinationBus.assign("B1");
  tKelRouteHandle handle = 0;
  status = 0;
  routes().createRoute(request, handle, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(routeMember(handle, "state"), "");
  routes().reserve(handle, status);
  EXPECT_EQ(status, QZKELU_STATUS_UNKNOWN_HANDLE);

  // Unknown kinds arm nothing; clearFaults and reset clear the armed ones.
  EXPECT_EQ(qzkelu_sim_injectAnswer("oddType", 0, 0), QZKELU_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(qzkelu_sim_injectAnswer(nullptr, 0, 0), QZKELU_STATUS_BAD_ARGUMENT);
  qzkelu_sim_clearFaults();
  status = 0;
  routes().createRoute(request, handle, status);
  EXPECT_EQ(routeMember(handle, "state"), "\"created\"");
}

}  // namespace
