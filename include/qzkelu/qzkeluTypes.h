// Value types of the interconnect manager's client interface: four-character
// codes, line sets, and the manager's texts and lists of texts.
//
// Texts and lists allocate through the platform allocator (qzhuxu), so that a
// text filled inside the client library may be freed by its caller. Neither
// throws: a failed allocation is remembered and reported by allocFailed().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "qzhuxu/qzhuxu.h"

// A four-character code, first character in the most significant byte:
// kelCode("tpxi") == 0x74707869.
constexpr uint32_t kelCode(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

// 256 lines: bit n % 32 of word n / 32 is line n.
struct tLineSet {
  uint32_t words[8] = {};

  bool has(uint32_t line) const { return line < 256 && (words[line / 32] >> (line % 32)) & 1u; }
  void add(uint32_t line) {
    if (line < 256) words[line / 32] |= 1u << (line % 32);
  }
  bool operator==(const tLineSet& other) const {
    return std::memcmp(words, other.words, sizeof words) == 0;
  }
};

// An owned, NUL-terminated 8-bit text.
class tKelText {
 public:
  tKelText() = default;
  explicit tKelText(const char* text) { assign(text); }
  ~tKelText() { _memDelete(data_); }
  tKelText(const tKelText& other) {
    assign(other.c_str());
    allocFailed_ |= other.allocFailed_;
  }
  tKelText& operator=(const tKelText& other) {
    if (this != &other) {
      assign(other.c_str());
      allocFailed_ |= other.allocFailed_;
    }
    return *this;
  }

  // Replaces the text; on allocation failure the text becomes empty and
  // allocFailed() turns true.
  void assign(const char* text) { assign(text, text != nullptr ? std::strlen(text) : 0); }
  // Reuses the text's buffer when it is large enough; an empty text takes
  // no memory.
  void assign(const char* text, size_t size) {
    if (size == 0 && data_ == nullptr) return;
    if (data_ != nullptr && size <= capacity_) {
      if (size > 0) std::memmove(data_, text, size);
      data_[size] = '\0';
      size_ = size;
      return;
    }
    char* copy = static_cast<char*>(_memNewUsingCRT(size + 1));
    if (copy == nullptr) {
      allocFailed_ = true;
      clear();
      return;
    }
    if (size > 0) std::memcpy(copy, text, size);
    copy[size] = '\0';
    _memDelete(data_);
    data_ = copy;
    size_ = size;
    capacity_ = size;
  }
  void clear() {
    _memDelete(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }
  // Takes over other's text, leaving other with this one's.
  void swapFrom(tKelText& other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(allocFailed_, other.allocFailed_);
  }
  // Marks the text as not allocated (used by fault injection).
  void setAllocFailed() { allocFailed_ = true; }

  const char* c_str() const { return data_ != nullptr ? data_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool allocFailed() const { return allocFailed_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes of data_ before its NUL
  bool allocFailed_ = false;
};

// An owned list of texts, in insertion order.
class tKelTextList {
 public:
  tKelTextList() = default;
  ~tKelTextList() { clear(); }
  tKelTextList(const tKelTextList&) = delete;
  tKelTextList& operator=(const tKelTextList&) = delete;

  // Appends a copy; on allocation failure nothing is appended and
  // allocFailed() turns true.
  void append(const char* text) {
    if (count_ == capacity_) {
      size_t grown = capacity_ == 0 ? 8 : capacity_ * 2;
      auto* items = static_cast<tKelText*>(_memNewUsingCRT(grown * sizeof(tKelText)));
      if (items == nullptr) {
        allocFailed_ = true;
        return;
      }
      for (size_t i = 0; i < count_; ++i) {
        new (&items[i]) tKelText();
        items[i].swapFrom(items_[i]);
        items_[i].~tKelText();
      }
      _memDelete(items_);
      items_ = items;
      capacity_ = grown;
    }
    new (&items_[count_]) tKelText(text);
    if (items_[count_].allocFailed()) {
      items_[count_].~tKelText();
      allocFailed_ = true;
      return;
    }
    ++count_;
  }
  void clear() {
    for (size_t i = 0; i < count_; ++i) items_[i].~tKelText();
    _memDelete(items_);
    items_ = nullptr;
    count_ = capacity_ = 0;
  }
  void setAllocFailed() { allocFailed_ = true; }

  size_t size() const { return count_; }
  const tKelText& operator[](size_t i) const { return items_[i]; }
  bool allocFailed() const { return allocFailed_; }

 private:
  tKelText* items_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
  bool allocFailed_ = false;
};
