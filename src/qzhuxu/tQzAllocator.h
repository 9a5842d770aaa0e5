// The library's allocator layer: every object and container of the adaptor
// takes its memory from the platform allocator (_memNewUsingCRT), so that one
// switch can fail any allocation. This is the only place that news and
// deletes raw memory.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "qzhuxu/qzhuxu.h"

// A standard allocator over the platform allocator; throws std::bad_alloc.
template <class T>
struct tQzAllocator {
  using value_type = T;

  tQzAllocator() noexcept = default;
  template <class U>
  tQzAllocator(const tQzAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = _memNewUsingCRT(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { _memDelete(p); }

  template <class U>
  bool operator==(const tQzAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const tQzAllocator<U>&) const noexcept {
    return false;
  }
};

using tQzString = std::basic_string<char, std::char_traits<char>, tQzAllocator<char>>;
template <class T>
using tQzVector = std::vector<T, tQzAllocator<T>>;

// Constructs a T in platform memory; null when the memory cannot be had.
// A constructor that throws frees the memory again and passes the exception on.
template <class T, class... Args>
T* qzNew(Args&&... args) {
  void* memory = _memNewUsingCRT(sizeof(T));
  if (memory == nullptr) return nullptr;
  try {
    return new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    _memDelete(memory);
    throw;
  }
}

// Destroys and frees what qzNew made. Null does nothing.
template <class T>
void qzDelete(T* object) {
  if (object == nullptr) return;
  object->~T();
  _memDelete(object);
}

// A list that does not throw on growth: a failed append sets allocFailed(),
// which its filler checks.
template <class T>
class tQzList {
 public:
  void append(T value) {
    try {
      items_.push_back(std::move(value));
    } catch (const std::bad_alloc&) {
      allocFailed_ = true;
    }
  }
  // Constructs the item in place; a failure to allocate, for the list or
  // inside the item's constructor, sets allocFailed().
  template <class... Args>
  void emplace(Args&&... args) {
    try {
      items_.emplace_back(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      allocFailed_ = true;
    }
  }
  bool allocFailed() const { return allocFailed_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  typename tQzVector<T>::iterator begin() { return items_.begin(); }
  typename tQzVector<T>::iterator end() { return items_.end(); }
  typename tQzVector<T>::const_iterator begin() const { return items_.begin(); }
  typename tQzVector<T>::const_iterator end() const { return items_.end(); }

 private:
  tQzVector<T> items_;
  bool allocFailed_ = false;
};
