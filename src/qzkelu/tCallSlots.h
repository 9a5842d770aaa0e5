// The operations of the simulated system, and the per-thread slots that its
// calls hold while they run and count themselves in.
//
// A call holds the slot of its thread (tShared) for its whole run; loading,
// reset, the snapshot and the other rare operations that change the bus
// directory hold every slot (tExclusive), so they run while no call is
// inside. A thread has a slot of its own, handed out in turn; a thread that
// finds its slot held by another moves to a free one, and beyond kSlots
// threads share slots, which the slot's mutex makes safe. Call counters live in the slots:
// counting writes only the caller's slot, the snapshot sums them.
//
// Locks: gate_ (held by an exclusive holder for its run, so exclusive holders
// queue there), then the slots in index order. A shared holder that finds an
// exclusive one waiting lets its slot go and queues at gate_ (holding
// nothing), so that threads calling in a loop cannot keep an exclusive
// holder out.
//
// For clang's thread-safety analysis the slots are one capability that a
// call holds shared (tShared) and the rare operations exclusively
// (tExclusive), as a reader-writer lock would be: what the slots guard is
// read under a slot and changed under every slot. How the guards take the
// slots' own mutexes is beyond the analysis and stays inside this class.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "quarks/threadAnnotations.h"
#include "qzkelu/tCacheLineAllocator.h"
#include "qzkelu/tOperation.h"

namespace nQzkeluSim {

class QUARKS_CAPABILITY("call slots") tCallSlots {
 public:
  static constexpr size_t kSlots = 32;

  struct alignas(kCacheLine) tSlot {
    std::mutex mutex;
    uint64_t calls[kOperationCount] = {};  // guarded by mutex
  };

  // The calling thread's slot, held for the guard's life.
  class QUARKS_SCOPED_CAPABILITY tShared {
   public:
    explicit tShared(tCallSlots& slots) QUARKS_ACQUIRE_SHARED(slots);
    ~tShared() QUARKS_RELEASE() { slot_->mutex.unlock(); }
    tShared(const tShared&) = delete;
    tShared& operator=(const tShared&) = delete;

    void count(tOperation op) { ++slot_->calls[op]; }
    // The slot's index, from 0 to kSlots - 1.
    size_t index() const { return index_; }

   private:
    size_t index_ = 0;
    tSlot* slot_ = nullptr;
  };

  // Every slot, taken in index order and released in reverse.
  class QUARKS_SCOPED_CAPABILITY tExclusive {
   public:
    explicit tExclusive(tCallSlots& slots) QUARKS_ACQUIRE(slots);
    ~tExclusive() QUARKS_RELEASE();
    tExclusive(const tExclusive&) = delete;
    tExclusive& operator=(const tExclusive&) = delete;

    // The calling thread's slot (held).
    void count(tOperation op);
    size_t index() const { return threadSlot(); }
    uint64_t total(tOperation op) const;
    void clear();

   private:
    tCallSlots& slots_;
  };

 private:
  // The index of the calling thread's own slot (kSlots until it has one).
  static size_t& threadSlot();

  tSlot slots_[kSlots];
  alignas(kCacheLine) std::mutex gate_;
  std::atomic<bool> exclusiveWaiting_{false};  // read by every call, written rarely
};

}  // namespace nQzkeluSim
