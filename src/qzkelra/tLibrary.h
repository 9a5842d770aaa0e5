// The library-wide objects: made once by startUp when the library is loaded
// (or by a test), destroyed by shutDown when it is unloaded.
//
// startUp and shutDown run before the first and after the last use of the
// objects, on one thread, while no session exists; the accessors may then be
// called from any thread. Each object guards itself (see its header).
#pragma once

#include "qzkelra/tBusManager.h"
#include "status/tStatus.h"

namespace RoutingAdaptor {

// Creates the library-wide objects in their order: the route lock with its
// wired-OR registries, the shared route tracker, the bus manager, the
// demotion tracker. Each step does nothing once `status` holds an error. When
// `status` is negative afterwards, everything made is destroyed again
// (shutDown) before returning, so the caller only reports the failure. A
// second call before shutDown does nothing.
void startUp(tStatus& status);

// Destroys the library-wide objects in the reverse order. Safe to call when
// startUp did not run or failed; the objects are gone afterwards.
void shutDown();

// The library's bus manager; null outside startUp .. shutDown.
tBusManager* libraryBusManager();

// 0 while the library is loaded and started; the start-up's code after a
// failed load, which every export then reports.
int32_t libraryLoadFailure();

}  // namespace RoutingAdaptor
