// Injected faults of the simulated system: per operation, the calls that
// report an injected status instead of running.
//
// Arming and clearing require every call slot (tCallSlots::tExclusive), so a
// call sees a fault either wholly or not at all; checking requires the
// caller's slot. The calls since the injection are counted atomically, so a
// fault hits exactly the calls it names whichever threads make them.
#pragma once

#include <atomic>
#include <cstdint>

#include "qzkelu/qzkeluTypes.h"
#include "qzkelu/tCallSlots.h"

namespace nQzkeluSim {

class tFaultTable {
 public:
  // Calls skip + 1 to skip + times of `op` from now on report `status`
  // (times 0: every call from skip + 1 on); replaces an earlier fault of `op`.
  void arm(tOperation op, int32_t status, uint32_t skip, uint32_t times);
  void clear();

  // Counts one call of `op` against its fault; true, with `status` set, when
  // the fault names this call.
  bool hits(tOperation op, tPlainStatus& status) {
    tFault& fault = faults_[op];
    if (!fault.armed) return false;
    const uint64_t seen = fault.seen.fetch_add(1, std::memory_order_relaxed) + 1;
    if (seen <= fault.skip) return false;
    if (fault.times != 0 && seen > uint64_t{fault.skip} + fault.times) return false;
    status = fault.status;
    return true;
  }

 private:
  struct tFault {
    bool armed = false;
    int32_t status = 0;
    uint32_t skip = 0;
    uint32_t times = 0;
    std::atomic<uint64_t> seen{0};  // calls since the injection
  };

  tFault faults_[kOperationCount];
};

}  // namespace nQzkeluSim
