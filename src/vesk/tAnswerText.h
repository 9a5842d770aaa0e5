// The text of one answer, built by plain appends.
//
// Its first kInlineBytes live inside the object, so that an answer of a few
// results (on the caller's stack) costs no allocation and no clearing; past
// that it grows through the platform allocator. It owns the grown buffer. An
// allocation failure sets allocFailed(), keeps the text as it was and makes
// every later append do nothing. Not shared: one object per answer.
#pragma once

#include <cstddef>
#include <cstring>

class tAnswerText {
 public:
  static constexpr size_t kInlineBytes = 2048;

  tAnswerText() { inline_[0] = '\0'; }
  ~tAnswerText();
  tAnswerText(const tAnswerText&) = delete;
  tAnswerText& operator=(const tAnswerText&) = delete;

  // Room for `n` more bytes at end(); false (allocFailed set) when it cannot
  // be had.
  bool reserve(size_t n) {
    if (capacity_ - size_ > n && !allocFailed_) return true;
    return grow(n);
  }
  char* end() { return data_ + size_; }
  // Takes the `n` bytes written at end() into the text.
  void commit(size_t n) {
    size_ += n;
    data_[size_] = '\0';
  }
  void append(const char* text, size_t n) {
    if (!reserve(n)) return;
    std::memcpy(end(), text, n);
    commit(n);
  }

  // The text, NUL-terminated.
  const char* c_str() const { return data_; }
  size_t size() const { return size_; }
  bool allocFailed() const { return allocFailed_; }

  // The bytes that a document buffer laid out for the in-place writer holds
  // this text in: 256, doubled until the text, its NUL and the sentinel fit.
  size_t documentBytes() const;

 private:
  bool grow(size_t n);

  char* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInlineBytes;  // bytes at data_, the NUL's among them
  bool allocFailed_ = false;
  char inline_[kInlineBytes];
};
