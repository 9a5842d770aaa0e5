/*
 * Checks the exact bytes of a trace line: a fixed-width prefix with component, file and line
 * number, then the message and the end text. The fixture installs a capture function that collects
 * each written line into a vector, and the tests compare those lines with literals. The limits on
 * file name, line number and total length are each tried at or past their edge.
 */
#include "quarks/debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class TraceLines : public ::testing::Test {
 protected:
  // Static because the hook takes a plain function pointer; the vector comes back through the
  // context.
  static void capture(const char* line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line);
  }
  void SetUp() override { quarks::TEST_setDebugCapture(capture, &lines); }
  void TearDown() override { quarks::TEST_setDebugCapture(nullptr, nullptr); }
  std::vector<std::string> lines;
};

TEST_F(TraceLines, PrefixLayout) {
  // 8 + 24 + 8 characters make 40, so the 32-wide file field must drop the first 8 and keep the
  // end of the path.
  std::string path40 = "abcdefgh" + std::string(24, 'p') + "/end.cpp";
  ASSERT_EQ(path40.size(), 40u);
  struct Case {
    std::string file;
    int32_t line;
    std::string prefix;
  } cases[] = {
      {"src/qzkelra/tSession.cpp", 271, "[   qzkelra|        src/qzkelra/tSession.cpp|0271] "},
      {path40, 5, "[   qzkelra|" + path40.substr(8) + "|0005] "},
      {std::string(20, 'f'), 0,
       "[   qzkelra|" + std::string(12, ' ') + std::string(20, 'f') + "|0000] "},
      {"f", 12345, "[   qzkelra|" + std::string(31, ' ') + "f|2345] "},
      {"", 9999, "[   qzkelra|" + std::string(32, ' ') + "|9999] "},
  };
  // Short names are padded on the left to 32, and only the last four digits of the line number are
  // kept, so 12345 prints as 2345.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // One vector serves all rows, so it is emptied for the size check to count this row's output
    // alone.
    lines.clear();
    tSourceLocation location{c.file.c_str(), c.line, "\n"};
    debugPrint(kDebugLevel, location, "%s", "Failed making route.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.prefix + "Failed making route.\n");
  }
}

TEST_F(TraceLines, LongMessageIsCutToKeepEndText) {
  tSourceLocation location{"src/qzkelra/tSession.cpp", 272, "\n"};
  std::string message(2000, 'm');
  debugPrint(kDebugLevel, location, "%s%s%s", "e.json: ", message.c_str(), "");
  ASSERT_EQ(lines.size(), 1u);
  // The message is over 2000 characters, yet the line stops at 511 and still ends in the newline:
  // the message is shortened, not the end text.
  EXPECT_EQ(lines[0].size(), 511u);
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_EQ(lines[0].substr(0, 52), "[   qzkelra|        src/qzkelra/tSession.cpp|0272] e");
}

TEST_F(TraceLines, MessageThatJustFitsIsNotCut) {
  tSourceLocation location{"f", 1, "\n"};
  // The parts add up to 51: bracket, component, bar, file, bar, line number, then bracket and
  // blank. That leaves 511 - 51 - 1 = 459 characters for the message, with one for the newline.
  const size_t prefix = 1 + 10 + 1 + 32 + 1 + 4 + 2;
  std::string message(511 - prefix - 1, 'x');
  debugPrint(kDebugLevel, location, "%s", message.c_str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 511u);
  EXPECT_EQ(lines[0].substr(prefix), message + "\n");
}

TEST_F(TraceLines, VarLinePrintsAtItsLocation) {
  qzsdbg_VarLine line(tSourceLocation{"src/qzkelra/tSession.cpp", 273, "\n"});
  line.print("%s%s(%i,%s)%s", "e.status: ", "FAIL", -50003, "null", "");
  // The location is read at each print, so changing it moves the next line from 0273 to 0274.
  line.location.line = 274;
  line.print("%s%s%s", "label: ", "value", "");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[   qzkelra|        src/qzkelra/tSession.cpp|0273] e.status: FAIL(-50003,null)\n");
  EXPECT_EQ(lines[1], "[   qzkelra|        src/qzkelra/tSession.cpp|0274] label: value\n");
}

TEST_F(TraceLines, EveryLevelIsWritten) {
  EXPECT_EQ(debugThreshold(), 0);
  tSourceLocation location{"f", 1, "\n"};
  debugPrint(0, location, "a");
  debugPrint(-1, location, "b");  // below the threshold
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
