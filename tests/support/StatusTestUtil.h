// Test helpers for status records and error details.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "status/Exception.h"
#include "status/tStatus.h"

// The details text of a record ("" when it has none).
inline std::string detailsOf(const tStatus& record) {
  return record.text != nullptr ? std::string(record.text) : std::string();
}

// Checks code and exact details text.
#define EXPECT_STATUS(record, expectedCode, expectedDetails) \
  do {                                                       \
    EXPECT_EQ((record).code, (expectedCode));                \
    EXPECT_EQ(detailsOf(record), (expectedDetails));         \
  } while (0)

// Checks that a buffer keeps the writable-text layout: NUL after the text,
// zero bytes, sentinel last.
inline ::testing::AssertionResult HasTextLayout(const char* buffer, size_t capacity) {
  size_t n = std::char_traits<char>::length(buffer);
  if (n + 2 > capacity) return ::testing::AssertionFailure() << "text too long for capacity";
  for (size_t i = n; i + 1 < capacity; ++i) {
    if (buffer[i] != 0) return ::testing::AssertionFailure() << "non-zero byte at " << i;
  }
  if (static_cast<unsigned char>(buffer[capacity - 1]) != kJsonSentinel) {
    return ::testing::AssertionFailure() << "sentinel missing";
  }
  return ::testing::AssertionSuccess();
}

// The code of the status-carrying failure `f` raises (0 when none).
template <class F>
int32_t codeOf(F f) {
  try {
    f();
  } catch (qzerr::ExceptionBase& e) {
    return e.status.code;
  }
  return 0;
}
