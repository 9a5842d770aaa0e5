/*
 * Checks that a tPlainStatusBridge lends out a record's code as a plain status and, when it is
 * destroyed, offers the written value back by precedence: over 4, -1 is taken but 9 is not.
 */
#include "status/tPlainStatusBridge.h"

#include <gtest/gtest.h>

namespace {

TEST(PlainStatusBridge, TakesThePlainStatusBack) {
  struct Case {
    int32_t before;
    tPlainStatus written;
    int32_t after;
  } cases[] = {{0, 0, 0}, {0, -52000, -52000}, {0, 3, 3}, {4, -1, -1}, {-7, -1, -7}, {4, 9, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    tOwnStatus record;
    record.record.code = c.before;
    {
      tPlainStatusBridge bridge(record.record);
      EXPECT_EQ(bridge.plain, c.before);
      bridge.plain = c.written;
    }
    EXPECT_EQ(record.record.code, c.after);
    EXPECT_EQ(record.record.text, nullptr);  // no details
  }
}

}  // namespace
