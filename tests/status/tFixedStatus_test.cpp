/*
 * Checks how recordError fills a fixed-size record: texts are cut to their field sizes, a negative
 * code replaces a positive one but not another negative one, and fields beyond structureSize stay
 * untouched.
 */
#include "status/tFixedStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FixedStatus, TextsAreTruncated) {
  std::string longFile;
  // The 130 characters cycle through the alphabet, so a wrong cut shows: the result keeps
  // characters 0 to 48, two dots and characters 81 to 129, which makes 49 + 2 + 49 = 100.
  for (int i = 0; i < 130; ++i) longFile += static_cast<char>('A' + i % 26);
  struct Case {
    std::string component, file, expectedComponent, expectedFile;
  } cases[] = {
      {"qzkelra", "src/quarks/synchronization.cpp", "qzkelra", "src/quarks/synchronization.cpp"},
      {"abcdefghijkl", "f", "abcdefghi", "f"},
      {"c", std::string(100, 'x'), "c", std::string(100, 'x')},
      {"c", longFile, "c", longFile.substr(0, 49) + ".." + longFile.substr(130 - 49)},
      {"c", std::string(101, 'y'), "c", std::string(49, 'y') + ".." + std::string(49, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    tFixedStatus status;
    // A stale value, to show that a taken error resets extra to 0.
    status.extra = 77;
    EXPECT_TRUE(recordError(status, -52000, c.component.c_str(), c.file.c_str(), 862));
    EXPECT_EQ(status.code, -52000);
    EXPECT_EQ(std::string(status.component), c.expectedComponent);
    EXPECT_EQ(std::string(status.file), c.expectedFile);
    EXPECT_EQ(status.line, 862u);
    EXPECT_EQ(status.extra, 0u);
  }
}

TEST(FixedStatus, PrecedenceAndShortRecords) {
  tFixedStatus status;
  EXPECT_TRUE(recordError(status, 4, "w", "warn.cpp", 1));
  EXPECT_TRUE(recordError(status, -1, "e", "error.cpp", 2));
  EXPECT_FALSE(recordError(status, -2, "x", "other.cpp", 3));
  EXPECT_EQ(status.code, -1);
  EXPECT_EQ(std::string(status.file), "error.cpp");

  tFixedStatus shortRecord;
  // A size of 16 admits the code, but not file and line.
  shortRecord.structureSize = 16;
  EXPECT_TRUE(recordError(shortRecord, -1, "e", "error.cpp", 2));
  EXPECT_EQ(shortRecord.code, -1);
  EXPECT_EQ(shortRecord.file[0], '\0');
  EXPECT_EQ(shortRecord.line, 0u);
}

}  // namespace
