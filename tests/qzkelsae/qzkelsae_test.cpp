// The access layer over the simulated manager: listing, the raising checks
// and the scoped attachment.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "../qzkelu/SimTestUtil.h"
#include "qzkelsae/tInterconnectBus.h"
#include "qzkelsae/tKel.h"
#include "status/Exception.h"

namespace {

using RoutingAdaptor::tInterconnectBus;
using RoutingAdaptor::tKel;
using snapshottest::attachments;
using snapshottest::calls;

// The details every check writes; the line is that of the one raise site.
::testing::AssertionResult IsStatusError(const qzerr::Exception& e, int32_t code,
                                         const std::string& message) {
  // A null json() becomes an empty text, which the size check below turns into a plain failure
  // instead of building a string from a null pointer.
  const std::string details = e.json() != nullptr ? e.json() : "";
  const std::string head =
      "{\"error_constant\":\"status\",\"file\":\"src/qzkelsae/tKel.cpp\",\"line\":";
  const std::string tail = ",\"component\":\"qzkelra\",\"qzkelsae_debug\":\"" + message + "\"}";
  if (e.status.code != code) {
    return ::testing::AssertionFailure() << "code " << e.status.code << ", details " << details;
  }
  // The size check has to come first: with details shorter than tail, details.size() - tail.size()
  // would wrap around and compare would throw. The extra 1 asks for at least one character between
  // head and tail.
  if (details.size() < head.size() + tail.size() + 1 ||
      details.compare(0, head.size(), head) != 0 ||
      details.compare(details.size() - tail.size(), tail.size(), tail) != 0) {
    return ::testing::AssertionFailure() << "details " << details;
  }
  // What is left between head and tail is the line number. It only has to be digits, so moving the
  // raise site within its file does not break these tests.
  const std::string line = details.substr(head.size(), details.size() - head.size() - tail.size());
  if (line.find_first_not_of("0123456789") != std::string::npos) {
    return ::testing::AssertionFailure() << "line " << line;
  }
  return ::testing::AssertionSuccess();
}

class KelTest : public SimTest {};

TEST_F(KelTest, ListsTheTriggerBuses) {
  tKelTextList names;
  tKel::getInterconnectBuses(names);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_STREQ(names[0].c_str(), "PXIChassis1TriggerBus1");
  EXPECT_STREQ(names[11].c_str(), "zLUN1");
  EXPECT_EQ(calls("getInstance"), 1u);
  EXPECT_EQ(calls("getInterconnectBuses"), 1u);

  tInterconnectBus bus("PXIChassis1StarTrigger1");
  tKelText name;
  bus.getName(name);
  EXPECT_STREQ(name.c_str(), "PXIChassis1StarTrigger1");
  EXPECT_EQ(bus.getType(), kelCode("tpxs"));
  tLineSet pool;
  bus.getLinePool(pool);
  EXPECT_FALSE(pool.has(0));
  EXPECT_TRUE(pool.has(1));
  EXPECT_TRUE(pool.has(16));
  EXPECT_FALSE(pool.has(17));
}

// One row of the failure table. A null operation means that nothing is faulted and the call fails
// by itself; code is what the exception must carry, which differs from status where the raising
// layer picks its own code, as with -50352 for a failed allocation.
struct tFailureCase {
  const char* name;
  const char* operation;  // faulted operation
  int32_t status;         // injected
  std::function<void()> call;
  int32_t code;
  const char* message;
};

// The holder goes out of scope on return, so an attachment that succeeded is already given back
// when the caller goes on.
void attachTo(const char* name) { tInterconnectBus bus(name); }

void readName() {
  tInterconnectBus bus("DRUX1");
  tKelText name;
  bus.getName(name);
}

void readPool() {
  tInterconnectBus bus("DRUX1");
  tLineSet pool;
  bus.getLinePool(pool);
}

void listBuses() {
  tKelTextList names;
  tKel::getInterconnectBuses(names);
}

TEST_F(KelTest, EachFailingCallRaisesItsError) {
  const tFailureCase cases[] = {
      {"getKel", "getInstance", -11, [] { tKel::getKel(); }, -11, tKel::kGetKelMessage},
      {"listing: getKel", "getInstance", -12, listBuses, -12, tKel::kGetKelMessage},
      {"listing", "getInterconnectBuses", -13, listBuses, -13, tKel::kGetInterconnectBusesMessage},
      {"listing: allocation", "listAllocation", 0, listBuses, -50352, tKel::kStlErrorMessage},
      {"attach: getKel", "getInstance", -14, [] { attachTo("DRUX1"); }, -14, tKel::kGetKelMessage},
      {"attach", "attachToInterconnectBus", -15, [] { attachTo("DRUX1"); }, -15,
       tInterconnectBus::kAttachMessage},
      {"attach: unknown bus", nullptr, 0, [] { attachTo("NoSuchBus"); }, QZKELU_STATUS_UNKNOWN_BUS,
       tInterconnectBus::kAttachMessage},
      {"getName", "getName", -16, readName, -16, tInterconnectBus::kGetNameMessage},
      {"getName: allocation", "nameAllocation", 0, readName, -50352, tKel::kStlErrorMessage},
      {"getLinePool", "getLinePool", -17, readPool, -17, tInterconnectBus::kGetLinePoolMessage},
  };
  for (const tFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    qzkelu_sim_reset();
    if (c.operation != nullptr) {
      ASSERT_EQ(qzkelu_sim_injectFault(c.operation, c.status, 0, 0), 0);
    }
    bool raised = false;
    try {
      c.call();
    } catch (const qzerr::Exception& e) {
      raised = true;
      EXPECT_TRUE(IsStatusError(e, c.code, c.message));
    }
    EXPECT_TRUE(raised);
    // Whatever failed, every attachment was given back.
    EXPECT_EQ(calls("detachFromInterconnectBus"),
              c.operation != nullptr && std::string(c.operation) == "attachToInterconnectBus"
                  ? 0u
                  : calls("attachToInterconnectBus") - (c.code == QZKELU_STATUS_UNKNOWN_BUS));
    EXPECT_EQ(attachments("DRUX1"), 0);
  }
}

TEST_F(KelTest, WarningsDoNotRaise) {
  for (const char* operation : {"getInterconnectBuses", "getName", "getLinePool"}) {
    SCOPED_TRACE(operation);
    qzkelu_sim_reset();
    // Status 3 is positive, which makes it a warning. All three callers run under each faulted
    // operation, so the one that meets the warning is among them.
    qzkelu_sim_injectFault(operation, 3, 0, 0);
    EXPECT_NO_THROW(listBuses());
    EXPECT_NO_THROW(readName());
    EXPECT_NO_THROW(readPool());
  }
}

// A warning that comes without the object asked for still fails the step
// (rather than handing on a null object).
TEST_F(KelTest, MissingObjectWithWarningRaises) {
  const struct {
    const char* operation;
    const char* message;
  } cases[] = {
      {"getInstance", tKel::kGetKelMessage},
      {"attachToInterconnectBus", tInterconnectBus::kAttachMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    qzkelu_sim_reset();
    qzkelu_sim_injectFault(c.operation, 3, 0, 0);
    try {
      attachTo("B1");
      ADD_FAILURE() << "no raise";
    } catch (const qzerr::Exception& e) {
      EXPECT_TRUE(IsStatusError(e, -50000, c.message));
    }
    EXPECT_EQ(calls("detachFromInterconnectBus"), 0u);
  }
}

TEST_F(KelTest, ChecksRaiseOnlyOnNegativeStatus) {
  EXPECT_NO_THROW(tKel::checkStatus(0, "m"));
  EXPECT_NO_THROW(tKel::checkStatus(5, "m"));
  try {
    tKel::checkStatus(-1, "a \"quoted\" message");
    FAIL() << "no raise";
  } catch (const qzerr::Exception& e) {
    // The comparison is made on the raw JSON text, so the quotes of the message are expected in
    // their escaped form.
    EXPECT_TRUE(IsStatusError(e, -1, "a \\\"quoted\\\" message"));
  }
  tKelText text;
  EXPECT_NO_THROW(tKel::throwIfStlError(text));
  // From here the text counts as one whose allocation failed, the same object that passed the
  // check one line earlier.
  text.setAllocFailed();
  try {
    tKel::throwIfStlError(text);
    FAIL() << "no raise";
  } catch (const qzerr::Exception& e) {
    EXPECT_TRUE(IsStatusError(e, -50352, tKel::kStlErrorMessage));
  }
}

// One detach per attach on every way out of the holder's scope.
TEST_F(KelTest, OneDetachPerAttach) {
  struct tPath {
    const char* name;
    std::function<void()> body;
  };
  const tPath paths[] = {
      {"normal exit", [] { tInterconnectBus bus("B1"); }},
      {"raise inside",
       [] {
         tInterconnectBus bus("B1");
         tKel::checkStatus(-1, "inside");
       }},
      {"other exception",
       [] {
         tInterconnectBus bus("B1");
         throw std::runtime_error("other");
       }},
      {"failing getName",
       [] {
         qzkelu_sim_injectFault("getName", -3, 0, 0);
         tInterconnectBus bus("B1");
         tKelText name;
         bus.getName(name);
       }},
      {"nested holds",
       [] {
         tInterconnectBus outer("B1");
         tInterconnectBus inner("B1");
         EXPECT_EQ(attachments("B1"), 2);
         tInterconnectBus failing("NoSuchBus");
       }},
  };
  for (const tPath& p : paths) {
    SCOPED_TRACE(p.name);
    qzkelu_sim_reset();
    try {
      p.body();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(attachments("B1"), 0);
    const uint64_t attached = calls("attachToInterconnectBus");
    const uint64_t failed = std::string(p.name) == "nested holds" ? 1 : 0;
    EXPECT_EQ(calls("detachFromInterconnectBus"), attached - failed);
  }
}

// A failed detach is not reported, and the holder does not try again.
TEST_F(KelTest, DetachFailureIsNotReported) {
  qzkelu_sim_injectFault("detachFromInterconnectBus", -5, 0, 0);
  EXPECT_NO_THROW({ tInterconnectBus bus("B1"); });
  EXPECT_EQ(calls("detachFromInterconnectBus"), 1u);
  EXPECT_EQ(attachments("B1"), 1);
}

}  // namespace
