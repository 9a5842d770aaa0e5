// Test helpers for status records and error details.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A host's record over a buffer the host owns (none for capacity 0) whose
// reallocate function is missing or reports success without growing: the
// library can never change its buffer.
inline uint8_t claimsToGrow(qzStatus*, uint32_t) { return 1; }
struct tStuckRecord {
  tStuckRecord(uint32_t capacity, qzStatusReallocate reallocate)
      : buffer(capacity), record{0, capacity, reallocate, nullptr} {
    if (capacity == 0) return;
    record.text = buffer.data();
    // A buffer too small for "{}" holds the empty text.
    if (jsonSetText(record.text, capacity, "{}") == nullptr) jsonSetText(record.text, capacity, "");
  }
  tStuckRecord(const tStuckRecord&) = delete;
  tStuckRecord& operator=(const tStuckRecord&) = delete;

  // The record still holds the host's buffer (or none) in the text layout,
  // and its text is `details` when they fit, otherwise "{}".
  ::testing::AssertionResult holdsWholeOrEmpty(const std::string& details) const {
    if (buffer.empty()) {
      if (record.text == nullptr && record.capacity == 0) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "a record without buffer got one";
    }
    if (record.text != buffer.data() || record.capacity != buffer.size()) {
      return ::testing::AssertionFailure() << "the host's buffer was replaced";
    }
    ::testing::AssertionResult layout = HasTextLayout(record.text, record.capacity);
    if (!layout) return layout;
    const std::string expected = details.size() + 2 <= buffer.size() ? details : "{}";
    if (expected != record.text) {
      return ::testing::AssertionFailure() << "text " << record.text << ", expected " << expected;
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<char> buffer;
  tStatus record;
};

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
