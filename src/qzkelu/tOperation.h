// The operations of the simulated system that are counted and can be
// faulted, with their names: shared by the system and the manager service,
// which counts and faults them per client in the same order.
#pragma once

#include <cstddef>

namespace nQzkeluSim {

// The operations that are counted and can be faulted, in snapshot order.
enum tOperation : size_t {
  kOpGetInstance,
  kOpGetInstance2,
  kOpGetInterconnectBuses,
  kOpListAllocation,
  kOpAttachToInterconnectBus,
  kOpDetachFromInterconnectBus,
  kOpCreateInterconnectBus,
  kOpReleaseInterconnectBus,
  kOpGetLinePool,
  kOpGetName,
  kOpNameAllocation,
  kOpCreateRoute,
  kOpReserve,
  kOpProgram,
  kOpUnprogram,
  kOpUnreserve,
  kOpDeleteRoute,
  kOpObserverCreate,
  kOpWaitForEvent,
  kOperationCount
};

inline constexpr const char* kOperationNames[kOperationCount] = {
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

}  // namespace nQzkeluSim
