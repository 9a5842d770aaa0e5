#include "qzkelra/tLibrary.h"

#include "qzkelra/tSharedRouteTracker.h"
#include "qzkelra/tWiredOrRegistry.h"

namespace RoutingAdaptor {

namespace {

tBusManager* gBusManager = nullptr;  // owned; between startUp and shutDown
bool gStarted = false;

}  // namespace

void startUp(tStatus& status) {
  if (status.code < 0 || gStarted) return;
  gStarted = true;
  tWiredOrRegistry::createRouteLock(status);
  tSharedRouteTracker::create(status);
  if (status.code >= 0) gBusManager = tBusManager::create(status);
  // The demotion tracker comes last.
  if (status.code < 0) shutDown();
}

void shutDown() {
  tBusManager::destroy(gBusManager);
  gBusManager = nullptr;
  tSharedRouteTracker::destroy();
  tWiredOrRegistry::destroyRouteLock();
  gStarted = false;
}

tBusManager* libraryBusManager() { return gBusManager; }

}  // namespace RoutingAdaptor
