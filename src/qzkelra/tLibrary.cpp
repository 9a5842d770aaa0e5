#include "qzkelra/tLibrary.h"

namespace RoutingAdaptor {

namespace {

tBusManager* gBusManager = nullptr;  // owned; between startUp and shutDown

}  // namespace

void startUp(tStatus& status) {
  if (status.code < 0 || gBusManager != nullptr) return;
  // The route lock and the shared route tracker come first.
  gBusManager = tBusManager::create(status);
  // The demotion tracker comes last.
  if (status.code < 0) shutDown();
}

void shutDown() {
  tBusManager::destroy(gBusManager);
  gBusManager = nullptr;
}

tBusManager* libraryBusManager() { return gBusManager; }

}  // namespace RoutingAdaptor
