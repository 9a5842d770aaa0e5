// An immutable text shared by its copies, so that the strings every terminal
// of one bus carries (its bus names, its bus type name) and a terminal's name
// with its dictionary key are kept once.
//
// A text made from characters owns one reference-counted block of platform
// memory; copies take a reference (atomically, so copies may be made and
// dropped on any thread). A literal refers to static storage without a copy.
// The characters never change once made.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "qzhuxu/tQzAllocator.h"

class tSharedText {
 public:
  tSharedText() = default;
  // Copies the characters; raises std::bad_alloc.
  tSharedText(const char* text) { make(text, text != nullptr ? std::strlen(text) : 0); }
  tSharedText(const tQzString& text) { make(text.data(), text.size()); }
  tSharedText(std::string_view text) { make(text.data(), text.size()); }
  // `a` followed by `b`; raises std::bad_alloc.
  static tSharedText joined(std::string_view a, std::string_view b) {
    tSharedText t;
    char* text = t.make(a.size() + b.size());
    if (text != nullptr) {
      std::memcpy(text, a.data(), a.size());
      std::memcpy(text + a.size(), b.data(), b.size());
    }
    return t;
  }
  // Refers to `text`, which must have static storage duration.
  static tSharedText literal(const char* text) {
    tSharedText t;
    t.text_ = text;
    t.size_ = static_cast<uint32_t>(std::strlen(text));
    return t;
  }

  tSharedText(const tSharedText& other) noexcept
      : text_(other.text_), size_(other.size_), owned_(other.owned_) {
    if (owned_) block()->references.fetch_add(1, std::memory_order_relaxed);
  }
  tSharedText(tSharedText&& other) noexcept
      : text_(other.text_), size_(other.size_), owned_(other.owned_) {
    other.text_ = "";
    other.size_ = 0;
    other.owned_ = false;
  }
  tSharedText& operator=(tSharedText other) noexcept {
    std::swap(text_, other.text_);
    std::swap(size_, other.size_);
    std::swap(owned_, other.owned_);
    return *this;
  }
  ~tSharedText() { drop(); }

  const char* c_str() const { return text_; }
  const char* data() const { return text_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {text_, size_}; }
  operator std::string_view() const { return view(); }
  // An owned copy, for callers that keep the text beyond the terminal.
  operator tQzString() const { return tQzString(text_, size_); }

  friend bool operator==(const tSharedText& a, const tSharedText& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const tSharedText& a, const char* b) { return a.view() == b; }
  friend bool operator==(const char* a, const tSharedText& b) { return b == a; }
  friend bool operator==(const tSharedText& a, const tQzString& b) {
    return a.view() == std::string_view(b.data(), b.size());
  }
  friend bool operator==(const tQzString& a, const tSharedText& b) { return b == a; }
  template <class T>
  friend bool operator!=(const tSharedText& a, const T& b) {
    return !(a == b);
  }

 private:
  struct tBlock {
    std::atomic<uint32_t> references;
    char text[1];
  };

  tBlock* block() const {
    return reinterpret_cast<tBlock*>(const_cast<char*>(text_) - offsetof(tBlock, text));
  }
  void make(const char* text, size_t size) {
    if (char* room = make(size)) std::memcpy(room, text, size);
  }
  // Room for `size` characters and the NUL, owned by this text; null for an
  // empty text.
  char* make(size_t size) {
    if (size == 0) return nullptr;
    if (size >= UINT32_MAX) throw std::bad_alloc();
    void* memory = _memNewUsingCRT(offsetof(tBlock, text) + size + 1);
    if (memory == nullptr) throw std::bad_alloc();
    tBlock* b = static_cast<tBlock*>(memory);
    new (&b->references) std::atomic<uint32_t>(1);
    b->text[size] = '\0';
    text_ = b->text;
    size_ = static_cast<uint32_t>(size);
    owned_ = true;
    return b->text;
  }
  void drop() {
    if (!owned_) return;
    tBlock* b = block();
    if (b->references.fetch_sub(1, std::memory_order_acq_rel) == 1) _memDelete(b);
  }

  const char* text_ = "";
  uint32_t size_ = 0;
  bool owned_ = false;
};
