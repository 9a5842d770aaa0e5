/*
 * Checks the text helpers behind kelra's output: ordering names by the numbers inside them,
 * suggesting names close to a mistyped one, and laying out tables within a width. Expected strings
 * are spelled out character by character, so a change to spacing, wrapping or the wording of the
 * closing note fails here. Each test builds its own data and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Text.h"
#include "tTable.h"

namespace kelra {
namespace {

TEST(NaturalOrder, DigitRunsCompareByValue) {
  struct tCase {
    const char* a;
    const char* b;
    bool less;
  };
  // Unequal pairs mostly appear in both directions, because a sort needs a strict order: if a
  // comes before b, b must not come before a, and a name never precedes itself.
  const tCase cases[] = {
      {"PXI_Star2", "PXI_Star10", true},
      {"PXI_Star10", "PXI_Star2", false},
      {"Line9/PXI_Star", "Line10/PXI_Star", true},
      {"a", "a1", true},
      {"a1", "a", false},
      {"a01", "a1", true},  // same value: a fixed order by text
      {"a1", "a01", false},
      {"a99999999999999999999", "a100000000000000000000", true},  // beyond any integer type
      {"B", "a", true},
      {"same", "same", false},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(naturalLess(c.a, c.b), c.less);
  }
  // x02 and x2 have equal value, so the tie goes by text, where '0' sorts before '2'.
  std::vector<std::string> names{"x10", "x2", "x1", "x02"};
  naturalSort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"x1", "x02", "x2", "x10"}));
}

TEST(Suggestions, NearestFirstAndOnlyWhatATypoExplains) {
  EXPECT_EQ(editDistance("termnals", "terminals"), 1u);
  EXPECT_EQ(editDistance("", "abc"), 3u);
  const std::vector<std::string> commands{"terminals", "route", "run", "demo", "version", "help"};
  EXPECT_EQ(closestNames("termnals", commands), std::vector<std::string>{"terminals"});
  EXPECT_EQ(closestNames("rn", commands), (std::vector<std::string>{"run"}));
  EXPECT_TRUE(closestNames("completelydifferent", commands).empty());
  EXPECT_TRUE(closestNames("route", commands).empty());  // an exact name is no suggestion
  EXPECT_EQ(orList({"a", "b", "c"}), "a, b or c");
  EXPECT_EQ(orList({"a"}), "a");
}

TEST(Table, FitsTheWidthByMovingDetailsOutThenLeavingColumnsOut) {
  tTable table({{"name"}, {"extra", 1}, {"path", 0, true}});
  // The full grid needs 5+2+5+2+19 = 33 columns. With path moved out it needs 12, which fits 20
  // but not 6.
  table.add({"alpha", "x", "one -> two -> three"});
  // Unlimited: every column in the grid.
  EXPECT_EQ(table.lines(0),
            (std::vector<std::string>{"name   extra  path", "alpha  x      one -> two -> three"}));
  // 20 columns: the path under its row, wrapped after blanks.
  EXPECT_EQ(table.lines(20), (std::vector<std::string>{"name   extra", "alpha  x",
                                                       "  path: one -> two", "        -> three"}));
  // 6 columns: "extra" left out, and said so.
  std::vector<std::string> narrow = table.lines(6);
  // ASSERT stops the test here, since indexing an empty vector below would be undefined.
  ASSERT_EQ(narrow.size(), 4u);
  EXPECT_EQ(narrow[0], "name");
  EXPECT_EQ(narrow.back(), "(left out at 6 columns: extra; --json shows every column)");
}

// The closing note fits the width like every other line.
TEST(Table, TheNoteOfLeftOutColumnsFitsTheWidth) {
  tTable table({{"name"},
                {"visibility", 1},
                {"busName", 2},
                {"isExternal", 3},
                {"isOwned", 4},
                {"busLine", 5}});
  // The name takes 32 columns, so even a 7-wide column after the gap of 2 would reach 41.
  table.add({"PXIChassis1TriggerBus1/PXI_Trig0", "private", "PXIChassis1TriggerBus1", "true",
             "false", "0"});
  std::vector<std::string> lines = table.lines(40);
  std::string note;
  for (size_t i = 2; i < lines.size(); ++i) note += lines[i] + "\n";
  for (const std::string& l : lines) EXPECT_LE(l.size(), 40u) << l;
  EXPECT_EQ(note,
            "(left out at 40 columns: visibility,\n busName, isExternal, isOwned, busLine;\n"
            " --json shows every column)\n");
}

TEST(Table, WrapBreaksLongWordsWhereItMust) {
  EXPECT_EQ(wrapText("abcdefghijklmnopqrstuvwxyz", 20, 2),
            (std::vector<std::string>{"abcdefghijklmnopqrst", "  uvwxyz"}));
  EXPECT_EQ(wrapText("short", 20, 2), std::vector<std::string>{"short"});
}

}  // namespace
}  // namespace kelra
