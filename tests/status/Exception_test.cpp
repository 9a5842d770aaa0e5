/*
 * Checks how a status code and its JSON details travel through a thrown exception and into a
 * caller's status record. The raise tests run a lambda through one helper, which catches the
 * exception and hands back code and details for exact comparison. The later tests work on
 * exception objects directly, then merge a caught status into a record that already holds a
 * warning.
 */
#include "status/Exception.h"

#include <gtest/gtest.h>

#include <string>

#include "StatusTestUtil.h"

namespace {

// Runs `f` and returns the code and details of the qzerr::Exception it throws.
template <class F>
std::pair<int32_t, std::string> caught(F f) {
  try {
    f();
  } catch (qzerr::ExceptionBase& e) {
    // json() may be null, and a std::string must not be built from a null pointer, so missing
    // details come back as an empty string.
    return {e.status.code, e.json() != nullptr ? e.json() : ""};
  }
  // Reached only if `f` returns normally; an exception of an unrelated type passes through to the
  // test framework.
  ADD_FAILURE() << "nothing was raised";
  return {0, ""};
}

TEST(Raise, WritesMembersInOrder) {
  auto [code, details] = caught([] {
    raise(-52005, "qzorbaerr_invalidParameter", "src/vesk/VeskUtils.cpp", 257, kComponent,
          {{"qzvesk_debug", "json didn't contain a required field"},
           {"qzvesk_debug_missing_field_name", "cost"}});
  });
  EXPECT_EQ(code, -52005);
  EXPECT_EQ(details,
            R"({"error_constant":"qzorbaerr_invalidParameter","file":"src/vesk/VeskUtils.cpp",)"
            R"("line":257,"component":"qzkelra","qzvesk_debug":"json didn't contain a required )"
            R"(field","qzvesk_debug_missing_field_name":"cost"})");
}

TEST(Raise, NestedObjectAndBooleanMembers) {
  auto [code, details] = caught([] {
    raise(-50003, "(-3 + -50000)", "src/qzkelra/types.cpp", 74, kComponent,
          {{"qzkelra_debug", {{"requestedModifier", "x\"y"}, {"requestedValue", true}}}});
  });
  EXPECT_EQ(code, -50003);
  // The j delimiter is needed because the text itself contains )" after -50000, which would end a
  // plain raw string early.
  EXPECT_EQ(details,
            R"j({"error_constant":"(-3 + -50000)","file":"src/qzkelra/types.cpp","line":74,)j"
            R"("component":"qzkelra","qzkelra_debug":{"requestedModifier":"x\"y",)"
            R"("requestedValue":true}})");
}

TEST(Raise, LongDetailsGrowTheBuffer) {
  std::string longText(3000, 'a');
  auto [code, details] = caught([&] {
    raise(-1, "-1", "f", 1, kComponent, {{"long", longText.c_str()}});
  });
  EXPECT_EQ(code, -1);
  EXPECT_NE(details.find(longText), std::string::npos);
}

TEST(RaiseIfNegative, NonNegativeCodesDoNothing) {
  EXPECT_NO_THROW(raiseIfNegative("f", 1, kComponent, 0));
  EXPECT_NO_THROW(raiseIfNegative("f", 1, kComponent, 7));
}

// With no constant to report, the details start at "file" and the error_constant member is left
// out, not written empty.
TEST(RaiseIfNegative, NegativeCodeRaisesWithoutConstant) {
  auto [code, details] =
      caught([] { raiseIfNegative("src/qzkelra/tRoute.cpp", 99, kComponent, -54100); });
  EXPECT_EQ(code, -54100);
  EXPECT_EQ(details, R"({"file":"src/qzkelra/tRoute.cpp","line":99,"component":"qzkelra"})");
}

TEST(Exception, CopyTakesOverTheDetails) {
  qzerr::Exception original;
  fillException(original, -50003, "(-3 + -50000)", "f", 3, kComponent, {});
  // Taken before the copy, so that comparing addresses proves the buffer moved and was not
  // duplicated. The source keeps its code but loses its details.
  const char* buffer = original.json();
  ASSERT_NE(buffer, nullptr);
  qzerr::Exception copy(original);
  EXPECT_EQ(copy.status.code, -50003);
  EXPECT_EQ(copy.json(), buffer);
  EXPECT_EQ(original.status.code, -50003);
  EXPECT_EQ(original.json(), nullptr);
  EXPECT_STREQ(copy.what(), copy.json());
}

TEST(Exception, DefaultIsEmptyAndCatchableBothWays) {
  qzerr::Exception e;
  EXPECT_EQ(e.status.code, 0);
  EXPECT_EQ(e.json(), nullptr);
  EXPECT_STREQ(e.what(), "");
  EXPECT_THROW(raise(-1, "-1", "f", 1, kComponent), std::exception);
  EXPECT_THROW(raise(-1, "-1", "f", 1, kComponent), qzerr::Exception);
}

// A negative code displaces the positive 3 already held, and its details replace the old text.
TEST(Exception, WarningIsReplacedByRaisedError) {
  tOwnStatus caller;
  caller.record.code = 3;
  ASSERT_TRUE(setText(caller.record, R"({"warning":"old"})"));
  try {
    raise(-50003, "(-3 + -50000)", "f", 9, kComponent);
  } catch (qzerr::ExceptionBase& e) {
    EXPECT_TRUE(merge(caller.record, e.status));
  }
  EXPECT_STATUS(
      caller.record, -50003,
      R"j({"error_constant":"(-3 + -50000)","file":"f","line":9,"component":"qzkelra"})j");
}

// Here 5 meets 3: both are positive, so merge returns false and the first code and text stay.
TEST(Exception, SecondWarningDoesNotReplaceFirst) {
  tOwnStatus caller;
  caller.record.code = 3;
  ASSERT_TRUE(setText(caller.record, R"({"warning":"old"})"));
  try {
    raise(5, "5", "f", 9, kComponent);
  } catch (qzerr::ExceptionBase& e) {
    EXPECT_FALSE(merge(caller.record, e.status));
  }
  EXPECT_STATUS(caller.record, 3, R"({"warning":"old"})");
}

}  // namespace
