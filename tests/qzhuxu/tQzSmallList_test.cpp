// The inline-first list: items stay in order across the move to platform
// memory, a failed allocation keeps the list whole, and every item is
// destroyed once.
#include "qzhuxu/tQzSmallList.h"

#include <gtest/gtest.h>

#include <string>

#include "qzhuxu/qzhuxuTestHooks.h"

namespace {

// Counts the items alive, so that a double or a missed destruction shows.
struct tCounted {
  static int alive;
  tQzString text;
  explicit tCounted(std::string t) : text(t.c_str()) { ++alive; }
  tCounted(tCounted&& other) noexcept : text(std::move(other.text)) { ++alive; }
  tCounted(const tCounted& other) : text(other.text) { ++alive; }
  ~tCounted() { --alive; }
};
int tCounted::alive = 0;

std::string longText(int i) { return "a text longer than the short form " + std::to_string(i); }

TEST(QzSmallList, KeepsOrderInsideAndPastItsInlineRoom) {
  for (int count : {0, 1, 3, 4, 5, 9, 40}) {
    SCOPED_TRACE(count);
    {
      tQzSmallList<tCounted, 4> list;
      for (int i = 0; i < count; ++i) list.emplace(longText(i));
      ASSERT_FALSE(list.allocFailed());
      ASSERT_EQ(list.size(), static_cast<size_t>(count));
      EXPECT_EQ(list.empty(), count == 0);
      int i = 0;
      for (const tCounted& item : list) EXPECT_EQ(std::string(item.text.c_str()), longText(i++));
      EXPECT_EQ(tCounted::alive, count);
    }
    EXPECT_EQ(tCounted::alive, 0);
  }
}

TEST(QzSmallList, AFailedSpillKeepsTheInlineItems) {
  {
    tQzSmallList<tCounted, 2> list;
    list.emplace(std::string("a"));
    list.emplace(std::string("b"));
    qzhuxu_failAllocation(1);  // the room for the spilled items
    list.emplace(std::string("c"));
    qzhuxu_failAllocation(0);
    EXPECT_TRUE(list.allocFailed());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].text.c_str(), "a");
    EXPECT_STREQ(list[1].text.c_str(), "b");
    // A later append that can have its memory goes on.
    list.emplace(std::string("d"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[2].text.c_str(), "d");
  }
  EXPECT_EQ(tCounted::alive, 0);
}

TEST(QzSmallList, AFailedItemConstructionIsReported) {
  tQzSmallList<tCounted, 2> list;
  qzhuxu_failAllocation(1);  // the item's own text
  list.emplace(longText(0));
  qzhuxu_failAllocation(0);
  EXPECT_TRUE(list.allocFailed());
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(tCounted::alive, 0);
}

}  // namespace
