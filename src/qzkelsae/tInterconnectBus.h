// A scoped hold on one attached interconnect bus.
//
// Constructing attaches to the named bus; destroying detaches it, on every
// way out of the holder's scope (the detach status is not read). The holder
// owns the attachment, not the bus (the manager does). Not copyable; use on
// one thread at a time.
#pragma once

#include <cstdint>

#include "qzkelu/qzkelu.h"

namespace RoutingAdaptor {

class tInterconnectBus {
 public:
  static constexpr const char* kAttachMessage =
      "[qzkelra] tInterconnectBus::_getInterconnectBus(): ERROR: attachToInterconnectBus failed!";
  static constexpr const char* kGetLinePoolMessage =
      "[qzkelra] tInterconnectBus::getLinePool(): Error: getLinePool failed!";
  static constexpr const char* kGetNameMessage =
      "[qzkelra] tInterconnectBus::getName(): ERROR: getName failed!";

  // getKel, then attaches to `name`; raises (tKel's checks) when either fails.
  explicit tInterconnectBus(const char* name);
  ~tInterconnectBus();
  tInterconnectBus(const tInterconnectBus&) = delete;
  tInterconnectBus& operator=(const tInterconnectBus&) = delete;

  // The name the bus is listed under: raises tKel::kStlErrorCode when the
  // text could not be allocated, then with kGetNameMessage on a negative
  // status.
  void getName(tKelText& name) const;
  // The bus type code (status not read).
  uint32_t getType() const;
  // The lines the adaptor may use; raises with kGetLinePoolMessage.
  void getLinePool(tLineSet& pool) const;

 private:
  iInterconnectBus* _getInterconnectBus(const char* name);

  iKelManager& kel_;
  iInterconnectBus* bus_;  // attached; never null after construction
};

}  // namespace RoutingAdaptor
