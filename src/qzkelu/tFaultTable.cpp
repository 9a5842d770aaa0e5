/*
 * Arms and clears the faults that hits() checks; arming restarts the count at zero, and clearing
 * leaves fields unread while armed is false.
 */
#include "qzkelu/tFaultTable.h"

namespace nQzkeluSim {

void tFaultTable::arm(tOperation op, int32_t status, uint32_t skip, uint32_t times) {
  tFault& fault = faults_[op];
  fault.armed = true;
  fault.status = status;
  fault.skip = skip;
  fault.times = times;
  fault.seen.store(0, std::memory_order_relaxed);
}

void tFaultTable::clear() {
  for (tFault& fault : faults_) {
    fault.armed = false;
    fault.seen.store(0, std::memory_order_relaxed);
  }
}

}  // namespace nQzkeluSim
