// A list that keeps its first N items inside itself, so that the few items
// of one call cost no allocation; past N every item moves to platform memory
// (tQzAllocator), and the items stay contiguous either way. Like tQzList it
// does not throw on growth: a failed append sets allocFailed() and leaves the
// list as it was. It owns its items. Neither copied nor moved, since its
// items may live inside it.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "qzhuxu/tQzAllocator.h"

template <class T, size_t N>
class tQzSmallList {
 public:
  tQzSmallList() = default;
  ~tQzSmallList() {
    for (size_t i = 0; i < inlineCount_; ++i) inlineItem(i)->~T();
  }
  tQzSmallList(const tQzSmallList&) = delete;
  tQzSmallList& operator=(const tQzSmallList&) = delete;

  void append(T value) { emplace(std::move(value)); }
  // Constructs the item in place; a failure to allocate, for the list or
  // inside the item's constructor, sets allocFailed().
  template <class... Args>
  void emplace(Args&&... args) {
    try {
      if (!spilled_ && inlineCount_ < N) {
        new (inlineItem(inlineCount_)) T(std::forward<Args>(args)...);
        ++inlineCount_;
        return;
      }
      if (!spilled_) spill();
      spill_.emplace_back(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      allocFailed_ = true;
    }
  }

  bool allocFailed() const { return allocFailed_; }
  size_t size() const { return spilled_ ? spill_.size() : inlineCount_; }
  bool empty() const { return size() == 0; }
  const T* data() const { return spilled_ ? spill_.data() : inlineItem(0); }
  const T& operator[](size_t i) const { return data()[i]; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }

 private:
  T* inlineItem(size_t i) { return std::launder(reinterpret_cast<T*>(storage_) + i); }
  const T* inlineItem(size_t i) const {
    return std::launder(reinterpret_cast<const T*>(storage_) + i);
  }

  // Moves the inline items to platform memory, with room for as many again;
  // throws std::bad_alloc with the list unchanged.
  void spill() {
    tQzVector<T> items;
    items.reserve(2 * N);
    for (size_t i = 0; i < inlineCount_; ++i) items.push_back(std::move(*inlineItem(i)));
    for (size_t i = 0; i < inlineCount_; ++i) inlineItem(i)->~T();
    inlineCount_ = 0;
    spill_.swap(items);
    spilled_ = true;
  }

  alignas(T) unsigned char storage_[N * sizeof(T)];
  size_t inlineCount_ = 0;  // items in storage_, while not spilled
  tQzVector<T> spill_;      // every item once spilled
  bool spilled_ = false;
  bool allocFailed_ = false;
};
