/*
 * Checks the frame that runs an export's body and turns whatever it throws into a code and JSON
 * details in the caller's status record. An error already in the record, or no record at all,
 * keeps the body from running and returns the fallback value. The tests cover each kind of
 * exception against records that are empty, hold a warning, or cannot grow their buffer.
 */
#include "qzkelra/ExportFrame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "StatusTestUtil.h"

namespace {

// The place reported for exceptions that carry none of their own; its file and line reappear in
// the expected details below.
const tFrameLocation kReserve{"src/qzkelra/RoutingAdaptorInterface.cpp", 182};

TEST(ExportFrame, ErrorOnEntryRunsNothing) {
  tOwnStatus status;
  status.record.code = -50003;
  ASSERT_TRUE(setText(status.record, R"({"earlier":1})"));
  bool ran = false;
  void* result = runInFrame(&status.record, kReserve, static_cast<void*>(nullptr), [&] {
    ran = true;
    return static_cast<void*>(&ran);
  });
  // Three things must hold together: the body did not run, the caller got the fallback, and the
  // earlier code and details are untouched.
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, nullptr);
  EXPECT_STATUS(status.record, -50003, R"({"earlier":1})");
}

// Only negative codes block the body; 3 is a warning and is still there after a body that
// succeeds.
TEST(ExportFrame, WarningDoesNotStopTheBody) {
  tOwnStatus status;
  status.record.code = 3;
  EXPECT_EQ(runInFrame(&status.record, kReserve, 0, [] { return 42; }), 42);
  EXPECT_EQ(status.record.code, 3);
}

TEST(ExportFrame, NullRecordRunsNothing) {
  bool ran = false;
  // The fallback is -1 and the body would return 1, so the result alone tells whether it ran.
  EXPECT_EQ(runInFrame(nullptr, kReserve, -1,
                       [&] {
                         ran = true;
                         return 1;
                       }),
            -1);
  EXPECT_FALSE(ran);
}

// Each kind of exception the body may throw, and what the caller's record
// holds afterwards.
TEST(ExportFrame, MapsEachExceptionKind) {
  struct Case {
    const char* name;
    void (*body)();
    int32_t code;
    const char* details;
  } cases[] = {
      {"status-carrying", [] { raise(-50020, nullptr, "src/qzkelra/tSession.cpp", 5, kComponent); },
       -50020, R"({"file":"src/qzkelra/tSession.cpp","line":5,"component":"qzkelra"})"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, -50352, "{}"},
      {"standard", [] { throw std::runtime_error("boom \"x\""); }, -50150,
       R"({"file":"src/qzkelra/RoutingAdaptorInterface.cpp","line":182,"component":"qzkelra",)"
       R"("std_exception_what":"boom \"x\""})"},
      {"foreign", [] { throw 7; }, -50150,
       R"({"file":"src/qzkelra/RoutingAdaptorInterface.cpp","line":182,"component":"qzkelra",)"
       R"("std_exception_what":"unknown exception"})"},
  };
  // Each exception kind is run on every kind of record, because writing the details may itself
  // need memory or room that the record lacks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a record with no buffer, and on one holding a warning with details.
    for (bool warned : {false, true}) {
      tOwnStatus status;
      if (warned) {
        status.record.code = 4;
        // An error must replace a warning completely, so no trace of this text may remain in the
        // details.
        ASSERT_TRUE(setText(status.record, R"({"warning":1})"));
      }
      EXPECT_EQ(runInFrame(&status.record, kReserve, -1,
                           [&] {
                             c.body();
                             return 0;
                           }),
                -1);
      EXPECT_EQ(status.record.code, c.code);
      // bad_alloc on a record without a buffer leaves it without one.
      std::string expected = (!warned && c.code == -50352) ? "" : c.details;
      EXPECT_EQ(detailsOf(status.record), expected);
    }
    // On a host buffer that cannot grow: whole details when they fit, else
    // "{}"; no buffer stays no buffer.
    for (qzStatusReallocate reallocate : {static_cast<qzStatusReallocate>(nullptr), claimsToGrow}) {
      // No buffer, one that holds "{}" but not the 66-character status-carrying text, and one with
      // room for all the details.
      for (uint32_t capacity : {0u, 64u, 512u}) {
        SCOPED_TRACE(std::to_string(capacity) + (reallocate ? " claims to grow" : " no function"));
        tStuckRecord stuck(capacity, reallocate);
        runInFrame(&stuck.record, kReserve, c.body);
        EXPECT_EQ(stuck.record.code, c.code);
        EXPECT_TRUE(stuck.holdsWholeOrEmpty(c.details));
      }
    }
  }
}

TEST(ExportFrame, FirstErrorStaysWhenBodyAddsAnother) {
  tOwnStatus status;
  runInFrame(&status.record, kReserve, [] { throw std::runtime_error("first"); });
  // The record already holds -50150, so this body is not entered and -50352 cannot overwrite the
  // first error.
  runInFrame(&status.record, kReserve, [] { throw std::bad_alloc(); });  // refused: error held
  EXPECT_EQ(status.record.code, -50150);
}

TEST(ExportFrame, OwnRecordSwallowsFailures) {
  bool ran = false;
  // There is no caller's record to report to, so the raised error must end inside the frame; if it
  // escaped, the test would fail.
  runInOwnRecord(kReserve, [&] {
    ran = true;
    raise(-50000, "(0 + -50000)", "f", 1, kComponent);
  });
  EXPECT_TRUE(ran);
}

}  // namespace
