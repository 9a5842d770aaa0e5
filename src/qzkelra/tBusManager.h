// The bus manager: the interconnect buses the adaptor creates for itself (one
// 10 MHz clock bus per PXI chassis), shared by name and counted by use.
//
// There is one bus manager for the whole library (tLibrary). Thread safety:
// every operation takes lock_ for its whole run, including its calls into the
// interconnect manager, so that find-or-create and release are atomic with
// respect to each other. No other adaptor lock is taken inside it; callers
// hold none of the adaptor's locks while calling it.
//
// Ownership: the bus manager owns the buses it created and alone gives them
// back. Buses still listed when it is destroyed are not released at the
// interconnect manager.
#pragma once

#include <cstdint>

#include "quarks/synchronization.h"
#include "qzhuxu/tQzAllocator.h"
#include "qzkelu/qzkelu.h"
#include "status/tFixedStatus.h"
#include "status/tStatus.h"

namespace RoutingAdaptor {

class tBusManager {
 public:
  // Allocates a bus manager for `status` (nothing when it holds an error).
  // Out of memory records QZKELRA_ERROR_PLATFORM_MEMORY_FULL with this file;
  // a lock that cannot be initialised records its own error. Both reach
  // `status` through a status translator. A manager is returned whenever it
  // was allocated, also when its lock failed: the caller destroys it
  // (destroy) when `status` is negative.
  static tBusManager* create(tStatus& status);
  // Destroys and frees what create made. Null does nothing.
  static void destroy(tBusManager* manager);

  explicit tBusManager(tFixedStatus& status);
  ~tBusManager() = default;
  tBusManager(const tBusManager&) = delete;
  tBusManager& operator=(const tBusManager&) = delete;

  // The bus named `name`, one more use of it. A bus of that name not listed
  // here is created at the interconnect manager (class trig, type pc10,
  // `lines`) with use count 1. Raises the manager's negative status (file
  // tBusManager) when a listed bus cannot tell its name, or the bus cannot
  // be created; nothing changes then. Out of memory releases a new bus again
  // and passes std::bad_alloc on.
  iInterconnectBus* findOrCreate(const char* name, const tLineSet& lines) QUARKS_EXCLUDES(lock_);

  // One use less of `bus`; the last use releases it at the interconnect
  // manager. When the manager cannot be had the entry stays with use count
  // 0: findOrCreate of its name hands the same bus out again, and its next
  // last use retries. A null bus does nothing; a bus not listed, or listed
  // without uses, raises -50004.
  void release(iInterconnectBus* bus) QUARKS_EXCLUDES(lock_);

 private:
  struct tEntry {
    uint64_t useCount;      // 0 only while a release waits to be retried
    iInterconnectBus* bus;  // owned
  };

  tQzVector<tEntry> entries_ QUARKS_GUARDED_BY(lock_);  // in order of creation
  quarks::tCriticalSection lock_;
};

}  // namespace RoutingAdaptor
