/*
 * Obtains the interconnect manager and its bus listing, and funnels negative statuses, null
 * results and failed allocations through checkStatus, which raises them.
 */
#include "qzkelsae/tKel.h"

#include "status/Exception.h"

namespace RoutingAdaptor {

namespace {

// The manager answered with nothing but did not say why.
constexpr int32_t kNoObjectCode = QZKELRA_ERROR_WRONG_STATE;

}  // namespace

iKelManager& tKel::getKel() {
  tPlainStatus status = 0;
  iKelManager* kel = iKelManager::getInstance(status);
  checkStatus(status, kGetKelMessage);
  // Relies on kNoObjectCode being negative; otherwise checkStatus would return and the null
  // pointer would be dereferenced.
  if (kel == nullptr) checkStatus(kNoObjectCode, kGetKelMessage);
  return *kel;
}

void tKel::getInterconnectBuses(tKelTextList& names) {
  iKelManager& kel = getKel();
  tPlainStatus status = 0;
  kel.getInterconnectBuses(kKelClassTrig, names, status, kKelListDefault);
  throwIfStlError(names);
  checkStatus(status, kGetInterconnectBusesMessage);
}

void tKel::checkStatus(tPlainStatus status, const char* message) {
  if (status >= 0) return;
  // The recorded file and line are those of this call, not of the failing step, so `message` is
  // what tells the steps apart.
  raise(static_cast<int32_t>(status), "status", __FILE__, __LINE__, kComponent,
        {{"qzkelsae_debug", message}});
}

void tKel::throwIfStlError(const tKelText& text) {
  if (text.allocFailed()) checkStatus(kStlErrorCode, kStlErrorMessage);
}

void tKel::throwIfStlError(const tKelTextList& list) {
  if (list.allocFailed()) checkStatus(kStlErrorCode, kStlErrorMessage);
}

}  // namespace RoutingAdaptor
