// Calls that must not let an exception out of the library: a failure inside
// (allocation, above all) becomes QZKELU_STATUS_OUT_OF_MEMORY.
#pragma once

#include <cstdint>
#include <exception>

#include "qzkelu/qzkeluTypes.h"
#include "qzkelu/qzkelu_sim.h"

namespace nQzkeluSim {

// Runs `body`; a failure inside sets `status`.
template <class tBody>
void guarded(tPlainStatus& status, tBody&& body) {
  try {
    body();
  } catch (const std::exception&) {
    status = QZKELU_STATUS_OUT_OF_MEMORY;
  }
}

// The result of `body`, or QZKELU_STATUS_OUT_OF_MEMORY when it fails.
template <class tBody>
int32_t guardedResult(tBody&& body) {
  try {
    return body();
  } catch (const std::exception&) {
    return QZKELU_STATUS_OUT_OF_MEMORY;
  }
}

}  // namespace nQzkeluSim
