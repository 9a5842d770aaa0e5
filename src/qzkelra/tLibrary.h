// The library-wide objects: made once by startUp when the library is loaded
// (or by a test), destroyed by shutDown when it is unloaded.
//
// startUp and shutDown run before the first and after the last use of the
// objects, on one thread, while no session exists; the accessors may then be
// called from any thread. Each object guards itself (see its header).
//
// The library's locks, in the order they may be taken (a lock is never taken
// while a later one of this list is held):
// 1. The demotion tracker's registration lock, then its table lock
//    (tDemotionTracker). Registration runs with no other adaptor lock held;
//    demotion functions run under the table lock, so route calls they make
//    take session locks inside it (they must not make or destroy sessions).
// 2. A session's lock (tSession): around every route operation of the
//    session and the whole calculation. One session lock at a time.
// 3. Under it, one at a time and never two of them at once:
//    - the route lock (tWiredOrRegistry): the list of registries and the
//      step of a registry's reference count to zero;
//    - one stripe lock of a wired-OR registry: the listed routes of the
//      lines of that stripe; a reservation holds its route's stripe across
//      the manager's reserve. A route's stripe follows from its source line,
//      so no operation needs two stripes;
//    - one shard lock of the shared route tracker (tSharedRouteTracker).
// The bus manager's lock (tBusManager) stands apart: it is taken only while
// a session is made or destroyed, with no other adaptor lock held, and none
// is taken inside it. The interconnect manager's own locks are innermost:
// the adaptor calls it under any of the above and it calls nothing of the
// adaptor back.
//
// The locks carry clang's thread-safety annotations
// (quarks/threadAnnotations.h): what each guards, what a function needs
// held, and the orders the compiler can see within one function
// (registration before table lock, a session's lock before a stripe or
// shard lock). The rest of this order spans calls into the host, or between
// objects that do not know each other, which the analysis does not follow.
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
