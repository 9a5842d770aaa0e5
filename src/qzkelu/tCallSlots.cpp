#include "qzkelu/tCallSlots.h"

#include <atomic>

namespace nQzkeluSim {

const char* const kOperationNames[kOperationCount] = {
    "getInstance",
    "getInstance2",
    "getInterconnectBuses",
    "listAllocation",
    "attachToInterconnectBus",
    "detachFromInterconnectBus",
    "createInterconnectBus",
    "releaseInterconnectBus",
    "getLinePool",
    "getName",
    "nameAllocation",
    "createRoute",
    "reserve",
    "program",
    "unprogram",
    "unreserve",
    "deleteRoute",
    "observerCreate",
    "waitForEvent",
};

namespace {

// Threads using each slot. A new thread takes the least used slot and gives
// it back when it ends, so that threads that come and go do not pile up on
// the slots of threads still running.
std::atomic<uint32_t> slotUsers[tCallSlots::kSlots];

struct tSlotClaim {
  tSlotClaim() {
    for (size_t i = 1; i < tCallSlots::kSlots; ++i) {
      if (slotUsers[i].load(std::memory_order_relaxed) <
          slotUsers[slot].load(std::memory_order_relaxed)) {
        slot = i;
      }
    }
    slotUsers[slot].fetch_add(1, std::memory_order_relaxed);
  }
  ~tSlotClaim() { slotUsers[slot].fetch_sub(1, std::memory_order_relaxed); }
  tSlotClaim(const tSlotClaim&) = delete;
  tSlotClaim& operator=(const tSlotClaim&) = delete;

  size_t slot = 0;
};

}  // namespace

size_t tCallSlots::threadSlot() {
  thread_local const tSlotClaim claim;
  return claim.slot;
}

tCallSlots::tShared::tShared(tCallSlots& slots)
    : index_(threadSlot()), slot_(slots.slots_[index_]) {
  for (;;) {
    slot_.mutex.lock();
    if (!slots.exclusiveWaiting_.load(std::memory_order_acquire)) return;
    slot_.mutex.unlock();
    // Wait for the exclusive holder to finish.
    std::lock_guard<std::mutex> queue(slots.gate_);
  }
}

tCallSlots::tExclusive::tExclusive(tCallSlots& slots) : slots_(slots) {
  slots_.gate_.lock();
  slots_.exclusiveWaiting_.store(true, std::memory_order_release);
  for (tSlot& slot : slots_.slots_) slot.mutex.lock();
}

tCallSlots::tExclusive::~tExclusive() {
  for (size_t i = kSlots; i-- > 0;) slots_.slots_[i].mutex.unlock();
  slots_.exclusiveWaiting_.store(false, std::memory_order_release);
  slots_.gate_.unlock();
}

void tCallSlots::tExclusive::count(tOperation op) { ++slots_.slots_[threadSlot()].calls[op]; }

uint64_t tCallSlots::tExclusive::total(tOperation op) const {
  uint64_t sum = 0;
  for (const tSlot& slot : slots_.slots_) sum += slot.calls[op];
  return sum;
}

void tCallSlots::tExclusive::clear() {
  for (tSlot& slot : slots_.slots_) {
    for (uint64_t& calls : slot.calls) calls = 0;
  }
}

}  // namespace nQzkeluSim
