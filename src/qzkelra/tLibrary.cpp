/*
 * Brings the library-wide objects up at process attach and takes them down at detach, all through
 * one status record. A failed start is rolled back first, then its code is kept for the exports
 * and logged. Capture runs only after a successful start and stops before the objects go.
 */
#include "qzkelra/tLibrary.h"

#include <cstdio>

#include "quarks/native.h"
#include "qzkelra/tCapture.h"
#include "qzkelra/tDemotionTracker.h"
#include "qzkelra/tSharedRouteTracker.h"
#include "qzkelra/tWiredOrRegistry.h"

namespace RoutingAdaptor {

namespace {

tBusManager* gBusManager = nullptr;  // owned; between startUp and shutDown
bool gStarted = false;
int32_t gLoadFailure = 0;  // set once at load, read by every export

}  // namespace

void startUp(tStatus& status) {
  if (status.code < 0 || gStarted) return;
  gStarted = true;
  tWiredOrRegistry::createRouteLock(status);
  tSharedRouteTracker::create(status);
  // After an earlier failure gBusManager stays null, and shutDown passes that null to destroy.
  if (status.code >= 0) gBusManager = tBusManager::create(status);
  tDemotionTracker::create(status);
  // Catches a failure of any step above; shutDown also clears gStarted, so a later startUp tries
  // again.
  if (status.code < 0) shutDown();
}

void shutDown() {
  tDemotionTracker::destroy();
  tBusManager::destroy(gBusManager);
  gBusManager = nullptr;
  tSharedRouteTracker::destroy();
  tWiredOrRegistry::destroyRouteLock();
  gStarted = false;
}

tBusManager* libraryBusManager() { return gBusManager; }

int32_t libraryLoadFailure() { return gLoadFailure; }

}  // namespace RoutingAdaptor

bool qzkelraProcessAttach() {
  tOwnStatus status;
  RoutingAdaptor::startUp(status.record);
  int32_t code = status.record.code;
  if (code >= 0) {
    RoutingAdaptor::tCapture::start();
    return true;
  }
  RoutingAdaptor::gLoadFailure = code;
  char name[512];
  if (!quarks::nativeModuleFileName(reinterpret_cast<const void*>(&qzkelraProcessAttach), name,
                                    sizeof name)) {
    std::snprintf(name, sizeof name, "%s", "Unknown");
  }
  // Holds the longest case: 511 characters of name, 51 of fixed text, 11 of status and the newline
  // make 574 plus the terminator.
  char line[640];
  std::snprintf(line, sizeof line, "DllMain(DLL_PROCESS_ATTACH) of %s failed with status %d\n",
                name, static_cast<int>(code));
  _huxLogEvent(line);
  return false;
}

void qzkelraProcessDetach() {
  RoutingAdaptor::tCapture::stop();
  RoutingAdaptor::shutDown();
}
