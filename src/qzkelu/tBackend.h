// Where a process's manager calls go: the simulated system in this process,
// or the manager service. Every exported function of qzkelu is one call on
// the process's backend, so that an operation exists in both or in neither.
//
// The backend is chosen once, at first use (QZKELU_SERVER) or by
// connectService, and never changes afterwards. Members may be called from
// any thread; none throws: a failure to allocate becomes
// QZKELU_STATUS_OUT_OF_MEMORY (or a null result where there is no status).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qzkelu/qzkelu.h"

namespace nQzkeluSim {

class tBackend {
 public:
  virtual ~tBackend() = default;

  // The static interface functions of qzkelu.h.
  virtual iKelManager* manager(tPlainStatus& status) = 0;
  virtual iKelManager2* routeManager(tPlainStatus& status) = 0;
  virtual iKELObserver* createObserver(tPlainStatus& status) = 0;
  virtual void destroyObserver(iKELObserver* observer) = 0;

  // The control API of qzkelu_sim.h; `error` receives a load's message.
  virtual int32_t load(const char* description, std::string& error) = 0;
  virtual int32_t loadFile(const char* path, std::string& error) = 0;
  virtual int32_t reset() = 0;
  virtual int32_t injectFault(const char* operation, int32_t status, uint32_t skip,
                              uint32_t times) = 0;
  virtual int32_t injectAnswer(const char* kind, uint32_t skip, uint32_t times) = 0;
  virtual void clearFaults() = 0;
  virtual int32_t postEvent(uint32_t kind, const char* busName) = 0;
  virtual int32_t demote(const char* busName) = 0;
  virtual void failObservers() = 0;
  // False (and `text` empty) when no snapshot can be taken.
  virtual bool snapshot(std::string& text) = 0;
  // qzkelu_sim_service and qzkelu_sim_reconnect: see qzkelu_sim.h.
  virtual int32_t service(std::string& message) = 0;
  virtual int32_t reconnect(std::string& message) = 0;
};

// The process's backend, chosen at the first call.
tBackend& backend();

// A host that asked where the manager is (qzkelu_sim_service, _reconnect)
// says a missing or lost service itself: from then on qzkelu writes no line
// of its own about it on standard error.
void setHostSaysItself();
bool hostSaysItself();

// Makes the process use the service at `endpoint` ("default": the user's
// default endpoint). 0; QZKELU_STATUS_BAD_ARGUMENT for null;
// QZKELU_STATUS_WRONG_STATE once the backend is chosen;
// QZKELU_STATUS_NO_SERVICE when nothing answers (nothing chosen then) or
// the service refused the greeting (the process then stays its client).
int32_t connectService(const char* endpoint);

}  // namespace nQzkeluSim
