#include "qzkelu/tCallSlots.h"

#include <atomic>

namespace nQzkeluSim {

size_t& tCallSlots::threadSlot() {
  // Trivially destructible: thread-local objects with destructors hang the
  // exit of Windows processes that unload the library's DLL.
  static std::atomic<size_t> next{0};
  thread_local size_t slot = kSlots;
  if (slot == kSlots) slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

tCallSlots::tShared::tShared(tCallSlots& slots) {
  size_t& preferred = threadSlot();
  for (;;) {
    if (!slots.exclusiveWaiting_.load(std::memory_order_acquire)) {
      // The thread's own slot or, when another thread holds that one, the
      // next free one, which becomes the thread's own: threads that were
      // handed the same slot drift apart.
      for (size_t i = 0; i < kSlots; ++i) {
        const size_t at = (preferred + i) % kSlots;
        tSlot& slot = slots.slots_[at];
        if (!slot.mutex.try_lock()) continue;
        if (slots.exclusiveWaiting_.load(std::memory_order_acquire)) {
          slot.mutex.unlock();
          break;
        }
        preferred = index_ = at;
        slot_ = &slot;
        return;
      }
    }
    if (!slots.exclusiveWaiting_.load(std::memory_order_acquire)) {
      // Every slot busy: wait for the own one.
      tSlot& slot = slots.slots_[preferred];
      slot.mutex.lock();
      if (!slots.exclusiveWaiting_.load(std::memory_order_acquire)) {
        index_ = preferred;
        slot_ = &slot;
        return;
      }
      slot.mutex.unlock();
    }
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
