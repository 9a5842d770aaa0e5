// Access to the interconnect manager: the manager instance, the bus listing,
// and the checks that turn the manager's failures into qzerr exceptions.
//
// Stateless; every function may run on any thread. Errors carry the code, the
// error constant "status", this component's source file and the member
// "qzkelsae_debug" with the step's message.
#pragma once

#include "qzkelra/qzkelra.h"
#include "qzkelu/qzkelu.h"

namespace RoutingAdaptor {

class tKel {
 public:
  // Messages of the checked steps.
  static constexpr const char* kGetKelMessage = "[qzkelra] getKel(): unable to get the KEL!";
  static constexpr const char* kGetInterconnectBusesMessage =
      "[qzkelra] tKel::getInterconnectBuses: failed getting interconnect bus!";
  static constexpr const char* kStlErrorMessage =
      "[qzkelra] throwIfStlError: stlCheckStatus failed!";
  // The out-of-memory code raised by throwIfStlError.
  static constexpr int32_t kStlErrorCode = QZKELRA_ERROR_OUT_OF_MEMORY;

  // The manager instance; raises with kGetKelMessage when it is unavailable.
  static iKelManager& getKel();

  // getKel, then the names of all buses of class `trig` (listing code
  // `dflt`) appended to `names`: raises kStlErrorCode when the list could not be
  // allocated, then with kGetInterconnectBusesMessage on a negative status.
  static void getInterconnectBuses(tKelTextList& names);

  // Raises when `status` is negative: the status as code, "qzkelsae_debug" =
  // message.
  static void checkStatus(tPlainStatus status, const char* message);

  // Raises kStlErrorCode with kStlErrorMessage when the manager could not allocate
  // the text or list it filled.
  static void throwIfStlError(const tKelText& text);
  static void throwIfStlError(const tKelTextList& list);
};

}  // namespace RoutingAdaptor
