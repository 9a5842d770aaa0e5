#include "qzkelu/tAnswerFaults.h"

#include <atomic>
#include <cstring>

#include "quarks/tMutex.h"
#include "qzkelu/qzkelu_sim.h"

namespace nQzkeluSim {

namespace {

struct tAnswer {
  bool active = false;
  uint32_t skip = 0;
  uint32_t times = 0;
  uint64_t seen = 0;
};

quarks::tMutex gMutex;
tAnswer gAnswers[kAnswerKindCount] QUARKS_GUARDED_BY(gMutex);
// Whether any kind is armed: read without the lock, so that the calls of a
// manager answering rightly (nearly all of them) share no lock here.
std::atomic<bool> gArmed{false};

// Caller holds gMutex.
void updateArmed() QUARKS_REQUIRES(gMutex) {
  bool any = false;
  for (const tAnswer& a : gAnswers) any = any || a.active;
  gArmed.store(any, std::memory_order_release);
}

}  // namespace

int32_t injectAnswer(const char* kind, uint32_t skip, uint32_t times) {
  if (kind == nullptr) return QZKELU_STATUS_BAD_ARGUMENT;
  for (size_t k = 0; k < kAnswerKindCount; ++k) {
    if (std::strcmp(kind, kAnswerNames[k]) == 0) {
      quarks::tMutexLock lock(gMutex);
      gAnswers[k] = tAnswer{true, skip, times, 0};
      updateArmed();
      return 0;
    }
  }
  return QZKELU_STATUS_BAD_ARGUMENT;
}

void clearAnswers() {
  quarks::tMutexLock lock(gMutex);
  for (tAnswer& a : gAnswers) a = tAnswer();
  updateArmed();
}

bool answersWrongly(tAnswerKind kind) {
  if (!gArmed.load(std::memory_order_acquire)) return false;
  quarks::tMutexLock lock(gMutex);
  tAnswer& a = gAnswers[kind];
  if (!a.active) return false;
  ++a.seen;
  if (a.seen <= a.skip) return false;
  if (a.times != 0 && a.seen > static_cast<uint64_t>(a.skip) + a.times) {
    a.active = false;
    updateArmed();
    return false;
  }
  return true;
}

}  // namespace nQzkeluSim
