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

size_t tCallSlots::threadSlot() {
  // Handed out in turn, so that the first kSlots threads never share.
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

tCallSlots::tShared::tShared(tCallSlots& slots) : slot_(slots.slots_[threadSlot()]) {
  slot_.mutex.lock();
}

tCallSlots::tExclusive::tExclusive(tCallSlots& slots) : slots_(slots) {
  for (tSlot& slot : slots_.slots_) slot.mutex.lock();
}

tCallSlots::tExclusive::~tExclusive() {
  for (size_t i = kSlots; i-- > 0;) slots_.slots_[i].mutex.unlock();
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
