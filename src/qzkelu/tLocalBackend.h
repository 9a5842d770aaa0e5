// The backend of a process that uses its own simulated system (tSimSystem),
// made at first use. Stateless itself: the system holds everything.
#pragma once

#include "qzkelu/tBackend.h"

namespace nQzkeluSim {

class tLocalBackend final : public tBackend {
 public:
  iKelManager* manager(tPlainStatus& status) override;
  iKelManager2* routeManager(tPlainStatus& status) override;
  iKELObserver* createObserver(tPlainStatus& status) override;
  void destroyObserver(iKELObserver* observer) override;

  int32_t load(const char* description, std::string& error) override;
  int32_t loadFile(const char* path, std::string& error) override;
  int32_t reset() override;
  int32_t injectFault(const char* operation, int32_t status, uint32_t skip,
                      uint32_t times) override;
  int32_t injectAnswer(const char* kind, uint32_t skip, uint32_t times) override;
  void clearFaults() override;
  int32_t postEvent(uint32_t kind, const char* busName) override;
  int32_t demote(const char* busName) override;
  void failObservers() override;
  bool snapshot(std::string& text) override;
  int32_t service(std::string& message) override;
  int32_t reconnect(std::string& message) override;
};

}  // namespace nQzkeluSim
