// The operations of the simulated system that are counted and can be
// faulted, with their names: shared by the system and the manager service,
// which counts and faults them per client in the same order.
#pragma once

#include <cstddef>

namespace nQzkeluSim {

// The operations that are counted and can be faulted, in snapshot order.
// (kCount...: the manager service's wire operations are its protocol's kOp...)
enum tOperation : size_t {
  kCountGetInstance,
  kCountGetInstance2,
  kCountGetInterconnectBuses,
  kCountListAllocation,
  kCountAttachToInterconnectBus,
  kCountDetachFromInterconnectBus,
  kCountCreateInterconnectBus,
  kCountReleaseInterconnectBus,
  kCountGetLinePool,
  kCountGetName,
  kCountNameAllocation,
  kCountCreateRoute,
  kCountReserve,
  kCountProgram,
  kCountUnprogram,
  kCountUnreserve,
  kCountDeleteRoute,
  kCountObserverCreate,
  kCountWaitForEvent,
  kOperationCount
};

// Their names, as qzkelu_sim_injectFault and the snapshot's "calls" give them.
inline constexpr const char* kOperationNames[] = {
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
static_assert(sizeof kOperationNames / sizeof kOperationNames[0] == kOperationCount,
              "one name per operation");

}  // namespace nQzkeluSim
