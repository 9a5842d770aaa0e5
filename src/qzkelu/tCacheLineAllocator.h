// An allocator for the containers of the simulated system that threads
// write while they run (route table shards, the lines of a bus's
// reservations): every block of at least kFrom elements starts on a cache
// line of its own and fills whole lines, so that a container of one thread
// never shares a line with memory another thread writes. The heap alone
// does not ensure that: a long-lived block may sit beside blocks that a
// later thread, given the heap arena of an ended one, writes all the time.
// Smaller blocks (kFrom 2: a hash table's nodes, but not its bucket array)
// come from the heap as usual, for containers whose nodes are made and
// dropped by the thread that uses them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace nQzkeluSim {

// The unit that threads must not share: two cache lines, since processors
// fetch lines in adjacent pairs, and a store to one half costs the thread
// using the other half as much as a store to its own line.
constexpr size_t kCacheLine = 128;

template <class T, size_t kFrom = 1>
struct tCacheLineAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = tCacheLineAllocator<U, kFrom>;
  };

  tCacheLineAllocator() noexcept = default;
  template <class U>
  tCacheLineAllocator(const tCacheLineAllocator<U, kFrom>&) noexcept {}

  T* allocate(size_t n) {
    if (n < kFrom) return std::allocator<T>().allocate(n);
    if (n > (~size_t{0} - kCacheLine) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(::operator new (rounded(n), std::align_val_t{kCacheLine}));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n < kFrom) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    // Unsized: clang without -fsized-deallocation declares no sized form.
    ::operator delete (p, std::align_val_t{kCacheLine});
  }

  template <class U>
  bool operator==(const tCacheLineAllocator<U, kFrom>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const tCacheLineAllocator<U, kFrom>&) const noexcept {
    return false;
  }

 private:
  static size_t rounded(size_t n) {
    return (n * sizeof(T) + kCacheLine - 1) / kCacheLine * kCacheLine;
  }
};

}  // namespace nQzkeluSim
