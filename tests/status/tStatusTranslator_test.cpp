/*
 * Checks the passage between a status record with JSON details and a fixed-size record.
 * Constructing a translator fills the fixed record from the code and details; destroying it offers
 * an error recorded there back to the source. Tests of the way back therefore close the
 * translator's scope before they look at the source. A negative code already in the source wins,
 * and a run without errors allocates nothing.
 */
#include "status/tStatusTranslator.h"

#include <gtest/gtest.h>

#include <string>

#include "StatusTestUtil.h"

namespace {

TEST(StatusTranslator, CopiesRecordIntoFixedRecord) {
  tOwnStatus record;
  record.record.code = -50003;
  // 120 + 9 = 129 characters, so the last 100 are 91 times 'p' and the whole "/tail.cpp".
  std::string file = std::string(120, 'p') + "/tail.cpp";
  std::string text = R"({"file":")" + file + R"(","line":42,"component":"abcdefghijkl"})";
  ASSERT_TRUE(setText(record.record, text.c_str()));
  tStatusTranslator translator(record.record);
  const tFixedStatus& fixed = translator.fixed();
  EXPECT_EQ(fixed.code, -50003);
  // Tails, not heads: the translator keeps the last characters.
  EXPECT_EQ(std::string(fixed.component), "defghijkl");
  EXPECT_EQ(std::string(fixed.file), file.substr(file.size() - 100));
  EXPECT_EQ(fixed.line, 42u);
}

TEST(StatusTranslator, UnescapesAfterCutting) {
  tOwnStatus record;
  record.record.code = 2;
  // The raw literal keeps the backslash, so the JSON value has four characters and unescapes to
  // three. The other two members have the wrong types and leave their fields empty.
  ASSERT_TRUE(setText(record.record, R"({"component":"a\"b","file":7,"line":"9"})"));
  tStatusTranslator translator(record.record);
  EXPECT_EQ(std::string(translator.fixed().component), "a\"b");
  EXPECT_EQ(translator.fixed().file[0], '\0');  // not a string
  EXPECT_EQ(translator.fixed().line, 0u);       // not a number
}

TEST(StatusTranslator, RecordWithoutTextPassesOnlyCode) {
  tOwnStatus record;
  record.record.code = 5;
  tStatusTranslator translator(record.record);
  EXPECT_EQ(translator.fixed().code, 5);
  EXPECT_EQ(translator.fixed().component[0], '\0');
}

TEST(StatusTranslator, CopiesFacilityErrorBack) {
  tOwnStatus record;
  {
    tStatusTranslator translator(record.record);
    recordError(translator.fixed(), -52000, "qzkelra", "src/quarks/synchronization.cpp", 862);
  }
  EXPECT_STATUS(record.record, -52000,
                R"({"file":"src/quarks/synchronization.cpp","line":862,"component":"qzkelra"})");
  EXPECT_GE(record.record.capacity, 258u);
}

TEST(StatusTranslator, ExistingErrorIsKept) {
  tOwnStatus record;
  record.record.code = -50020;
  ASSERT_TRUE(setText(record.record, R"({"keep":1})"));
  {
    tStatusTranslator translator(record.record);
    recordError(translator.fixed(), -52000, "qzkelra", "x.cpp", 1);  // not taken: -50020 is there
  }
  EXPECT_STATUS(record.record, -50020, R"({"keep":1})");
}

TEST(StatusTranslator, NothingHappensOnSuccess) {
  tOwnStatus record;
  { tStatusTranslator translator(record.record); }
  EXPECT_EQ(record.record.code, 0);
  EXPECT_EQ(record.record.text, nullptr);
}

}  // namespace
