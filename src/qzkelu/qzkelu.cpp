// The exported functions of qzkelu: the static interface functions and the
// control API, all forwarding to the process's simulated system, or to the
// manager service when the process uses one.
#include "qzkelu/qzkelu.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/remote/tRemoteClient.h"
#include "qzkelu/tAnswerFaults.h"
#include "qzkelu/tSimSystem.h"

using nQzkeluRemote::remoteClient;
using nQzkeluRemote::tRemoteClient;
using nQzkeluSim::tSimSystem;

namespace {

// Copies `size` bytes of `text` into the caller's buffer, cut to fit and
// NUL-terminated. Allocates nothing.
void copyOut(const char* text, size_t size, char* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  const size_t n = size < capacity - 1 ? size : capacity - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

void copyOut(const std::string& text, char* buffer, size_t capacity) {
  copyOut(text.data(), text.size(), buffer, capacity);
}

// The system, or null when it cannot be made (out of memory at first use).
tSimSystem* systemOrNull() {
  try {
    return &tSimSystem::instance();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// `make` applied to the system; null with out of memory when there is none.
template <class Make>
auto fromSystem(tPlainStatus& status, Make make) -> decltype(make(std::declval<tSimSystem&>())) {
  tSimSystem* system = systemOrNull();
  if (system == nullptr) {
    status = QZKELU_STATUS_OUT_OF_MEMORY;
    return nullptr;
  }
  return make(*system);
}

// Said when a description could not be loaded for want of memory; a fixed
// text, since building one could fail the same way.
constexpr char kLoadOutOfMemory[] =
    "out of memory while loading the description; the system in use stays as it was";

// Runs one load and writes its message; out of memory anywhere in it (the
// system's creation included) gives QZKELU_STATUS_OUT_OF_MEMORY and the
// fixed message.
template <class Remote, class Load>
int32_t loadWith(char* error, size_t errorCapacity, Remote remote, Load load) {
  try {
    std::string message;
    if (tRemoteClient* client = remoteClient()) {
      const int32_t result = remote(*client, message);
      copyOut(message, error, errorCapacity);
      return result;
    }
    tSimSystem* system = systemOrNull();
    if (system != nullptr) {
      const int32_t result = load(*system, message);
      copyOut(message, error, errorCapacity);
      return result;
    }
  } catch (const std::exception&) {
    // Out of memory reading the text or building the buses.
  }
  copyOut(kLoadOutOfMemory, sizeof kLoadOutOfMemory - 1, error, errorCapacity);
  return QZKELU_STATUS_OUT_OF_MEMORY;
}

}  // namespace

iKelManager* iKelManager::getInstance(tPlainStatus& status) {
  if (tRemoteClient* remote = remoteClient()) return remote->manager(status);
  return fromSystem(status, [&](tSimSystem& s) { return s.manager(status); });
}

iKelManager2* iKelManager2::getInstance(tPlainStatus& status) {
  if (tRemoteClient* remote = remoteClient()) return remote->routeManager(status);
  return fromSystem(status, [&](tSimSystem& s) { return s.routeManager(status); });
}

iKELObserver* iKELObserver::create(tPlainStatus& status) {
  if (tRemoteClient* remote = remoteClient()) return remote->createObserver(status);
  return fromSystem(status, [&](tSimSystem& s) { return s.createObserver(status); });
}

void iKELObserver::destroy(iKELObserver* observer) {
  if (observer == nullptr) return;
  if (tRemoteClient* remote = remoteClient()) {
    remote->destroyObserver(observer);
    return;
  }
  // An observer exists only once the system does.
  tSimSystem::instance().destroyObserver(observer);
}

extern "C" {

int32_t qzkelu_sim_connect(const char* endpoint) { return nQzkeluRemote::connectService(endpoint); }

int32_t qzkelu_sim_load(const char* description, char* error, size_t errorCapacity) {
  return loadWith(
      error, errorCapacity,
      [&](tRemoteClient& remote, std::string& message) {
        return remote.load(description, message);
      },
      [&](tSimSystem& system, std::string& message) {
        const int32_t result = system.load(description, message);
        if (result == 0) nQzkeluSim::clearAnswers();
        return result;
      });
}

int32_t qzkelu_sim_loadFile(const char* path, char* error, size_t errorCapacity) {
  return loadWith(
      error, errorCapacity,
      [&](tRemoteClient& remote, std::string& message) { return remote.loadFile(path, message); },
      [&](tSimSystem& system, std::string& message) {
        const int32_t result = system.loadFile(path, message);
        if (result == 0) nQzkeluSim::clearAnswers();
        return result;
      });
}

int32_t qzkelu_sim_reset(void) {
  nQzkeluSim::clearAnswers();
  try {
    if (tRemoteClient* remote = remoteClient()) return remote->reset();
    tSimSystem* system = systemOrNull();
    if (system == nullptr) return QZKELU_STATUS_OUT_OF_MEMORY;
    system->reset();
    return 0;
  } catch (const std::exception&) {
    // Out of memory: the system in use stays as it was.
    return QZKELU_STATUS_OUT_OF_MEMORY;
  }
}

int32_t qzkelu_sim_injectFault(const char* operation, int32_t status, uint32_t skip,
                               uint32_t times) {
  if (tRemoteClient* remote = remoteClient())
    return remote->injectFault(operation, status, skip, times);
  tSimSystem* system = systemOrNull();
  if (system == nullptr) return QZKELU_STATUS_OUT_OF_MEMORY;
  return system->injectFault(operation, status, skip, times);
}

void qzkelu_sim_clearFaults(void) {
  nQzkeluSim::clearAnswers();
  if (tRemoteClient* remote = remoteClient()) return remote->clearFaults();
  tSimSystem* system = systemOrNull();
  if (system != nullptr) system->clearFaults();
}

int32_t qzkelu_sim_injectAnswer(const char* kind, uint32_t skip, uint32_t times) {
  return nQzkeluSim::injectAnswer(kind, skip, times);
}

int32_t qzkelu_sim_postEvent(uint32_t kind, const char* busName) {
  try {
    if (tRemoteClient* remote = remoteClient()) return remote->postEvent(kind, busName);
    tSimSystem* system = systemOrNull();
    return system != nullptr ? system->postEvent(kind, busName) : QZKELU_STATUS_OUT_OF_MEMORY;
  } catch (const std::exception&) {
    return QZKELU_STATUS_OUT_OF_MEMORY;
  }
}

int32_t qzkelu_sim_demote(const char* busName) {
  try {
    if (tRemoteClient* remote = remoteClient()) return remote->demote(busName);
    tSimSystem* system = systemOrNull();
    return system != nullptr ? system->demote(busName) : QZKELU_STATUS_OUT_OF_MEMORY;
  } catch (const std::exception&) {
    return QZKELU_STATUS_OUT_OF_MEMORY;
  }
}

void qzkelu_sim_failObservers(void) {
  if (tRemoteClient* remote = remoteClient()) return remote->failObservers();
  tSimSystem* system = systemOrNull();
  if (system != nullptr) system->failObservers();
}

size_t qzkelu_sim_snapshot(char* buffer, size_t capacity) {
  try {
    tSimSystem* system = nullptr;
    tRemoteClient* remote = remoteClient();
    if (remote == nullptr && (system = systemOrNull()) == nullptr) {
      copyOut("", buffer, capacity);
      return 0;
    }
    const std::string text = remote != nullptr ? remote->snapshot() : system->snapshot();
    copyOut(text, buffer, capacity);
    return text.size();
  } catch (const std::exception&) {
    copyOut("", buffer, capacity);
    return 0;
  }
}

}  // extern "C"
