#include "qzkelra/tBusManager.h"

#include <cstring>
#include <new>

#include "qzkelra/utils.h"
#include "qzkelsae/tKel.h"
#include "status/Exception.h"
#include "status/tStatusTranslator.h"

namespace RoutingAdaptor {

namespace {

// The manager instance; raises its negative status. A null instance without
// a failure is reported as missing.
iKelManager& managerInstance() {
  tPlainStatus status = 0;
  iKelManager* kel = iKelManager::getInstance(status);
  raiseIfNegative(__FILE__, __LINE__, kComponent, static_cast<int32_t>(status));
  if (kel == nullptr) raise(qzerr::kNotFound, __FILE__, __LINE__, kComponent);
  return *kel;
}

// Gives a created bus back; false when the manager could not be had, so
// the bus is still there. The release's own status is not looked at.
bool releaseAtManager(iInterconnectBus*& bus) {
  tPlainStatus status = 0;
  iKelManager* kel = iKelManager::getInstance(status);
  if (status < 0 || kel == nullptr) return false;
  kel->releaseInterconnectBus(bus, status);
  return true;
}

}  // namespace

tBusManager* tBusManager::create(tStatus& status) {
  if (status.code < 0) return nullptr;
  tStatusTranslator translator(status);
  tBusManager* manager = qzNew<tBusManager>(translator.fixed());
  if (manager == nullptr) {
    recordError(translator.fixed(), QZKELRA_ERROR_PLATFORM_MEMORY_FULL, kComponent, __FILE__,
                __LINE__);
  }
  return manager;
}

void tBusManager::destroy(tBusManager* manager) { qzDelete(manager); }

tBusManager::tBusManager(tFixedStatus& status) : lock_(status) {}

iInterconnectBus* tBusManager::findOrCreate(const char* name, const tLineSet& lines) {
  quarks::tCriticalSectionGuard guard(lock_);
  // Entries carry no name: each bus is asked for its own.
  for (tEntry& entry : entries_) {
    tKelText busName;
    tPlainStatus status = 0;
    entry.bus->getName(busName, status);
    tKel::throwIfStlError(busName);
    raiseIfNegative(__FILE__, __LINE__, kComponent, static_cast<int32_t>(status));
    if (std::strcmp(busName.c_str(), name) == 0) {
      ++entry.useCount;
      return entry.bus;
    }
  }

  iKelManager& kel = managerInstance();
  const tKelText noText;
  tPlainStatus status = 0;
  iInterconnectBus* bus =
      kel.createInterconnectBus(name, kCodeTrig, kCodePc10, lines, noText, status, 0, 1, noText);
  if (status < 0) {
    // A bus handed out with a failure is not kept.
    if (bus != nullptr) releaseAtManager(bus);
    raiseIfNegative(__FILE__, __LINE__, kComponent, static_cast<int32_t>(status));
  }
  if (bus == nullptr) raise(qzerr::kNotFound, __FILE__, __LINE__, kComponent);

  try {
    entries_.push_back(tEntry{1, bus});
  } catch (const std::bad_alloc&) {
    releaseAtManager(bus);
    throw;
  }
  return bus;
}

void tBusManager::release(iInterconnectBus* bus) {
  if (bus == nullptr) return;
  quarks::tCriticalSectionGuard guard(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // An entry without uses hands nothing out that could come back.
    if (it->bus != bus || it->useCount == 0) continue;
    // A release that cannot reach the manager keeps the entry without uses:
    // the bus is still listed there under its name, so the next request of
    // that name takes it up again and its last use retries the release.
    if (--it->useCount == 0 && releaseAtManager(it->bus)) {
      it->bus = nullptr;
      entries_.erase(it);
    }
    return;
  }
  raise(qzerr::kNotFound, __FILE__, __LINE__, kComponent);
}

}  // namespace RoutingAdaptor
