/*
 * Ties one bus attachment to an object's lifetime: construction finds the manager and attaches,
 * the getters forward to the attached bus, and destruction detaches through the same manager.
 */
#include "qzkelsae/tInterconnectBus.h"

#include "qzkelsae/tKel.h"

namespace RoutingAdaptor {

namespace {

// The manager answered with no bus but did not say why.
constexpr int32_t kNoObjectCode = QZKELRA_ERROR_WRONG_STATE;

}  // namespace

// kel_ must stay declared before bus_, because attaching already uses it.
tInterconnectBus::tInterconnectBus(const char* name)
    : kel_(tKel::getKel()), bus_(_getInterconnectBus(name)) {}

tInterconnectBus::~tInterconnectBus() {
  tPlainStatus ignored = 0;
  kel_.detachFromInterconnectBus(bus_, ignored);
}

iInterconnectBus* tInterconnectBus::_getInterconnectBus(const char* name) {
  tPlainStatus status = 0;
  iInterconnectBus* bus = kel_.attachToInterconnectBus(name, status);
  // The destructor does not run when construction raises, so the detach has to happen here, before
  // the status check.
  if (status < 0 && bus != nullptr) {
    // A bus handed out with a failure is still given back.
    tPlainStatus ignored = 0;
    kel_.detachFromInterconnectBus(bus, ignored);
  }
  tKel::checkStatus(status, kAttachMessage);
  if (bus == nullptr) tKel::checkStatus(kNoObjectCode, kAttachMessage);
  return bus;
}

void tInterconnectBus::getName(tKelText& name) const {
  tPlainStatus status = 0;
  bus_->getName(name, status);
  // Checked ahead of the status, so a failed allocation is reported as such even when the status
  // is negative too.
  tKel::throwIfStlError(name);
  tKel::checkStatus(status, kGetNameMessage);
}

uint32_t tInterconnectBus::getType() const {
  tPlainStatus ignored = 0;
  return bus_->getType(ignored);
}

void tInterconnectBus::getLinePool(tLineSet& pool) const {
  tPlainStatus status = 0;
  bus_->getLinePool(pool, status);
  tKel::checkStatus(status, kGetLinePoolMessage);
}

}  // namespace RoutingAdaptor
