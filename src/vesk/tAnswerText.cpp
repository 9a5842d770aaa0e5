/*
 * Moves the text into a doubled heap block when the current one is full, and computes the size of
 * the document buffer.
 */
#include "vesk/tAnswerText.h"

#include <cstdint>

#include "qzhuxu/qzhuxu.h"

tAnswerText::~tAnswerText() {
  if (data_ != inline_) _memDelete(data_);
}

size_t tAnswerText::documentBytes() const {
  size_t bytes = 256;
  while (bytes < size_ + 2 && bytes <= SIZE_MAX / 2) bytes *= 2;
  return bytes;
}

bool tAnswerText::grow(size_t n) {
  if (allocFailed_) return false;
  size_t capacity = capacity_;
  // More than n bytes must stay free: the extra one takes the NUL that commit writes.
  while (capacity - size_ <= n) {
    if (capacity > SIZE_MAX / 2) {
      allocFailed_ = true;
      return false;
    }
    capacity *= 2;
  }
  char* fresh = static_cast<char*>(_memNewUsingCRT(capacity));
  if (fresh == nullptr) {
    allocFailed_ = true;
    return false;
  }
  std::memcpy(fresh, data_, size_ + 1);
  if (data_ != inline_) _memDelete(data_);
  data_ = fresh;
  capacity_ = capacity;
  return true;
}
