/*
 * Needs the failure switch set to 2 through the environment before start-up; only the second
 * allocation may return null.
 */
#include <gtest/gtest.h>

#include "qzhuxu/qzhuxu.h"

TEST(FailAllocationFromEnvironment, SecondAllocationFails) {
  void* first = _memNewUsingCRT(8);
  void* second = _memNewUsingCRT(8);
  void* third = _memNewUsingCRT(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  _memDelete(first);
  _memDelete(third);
}
