// The exported functions of qzkelu: the static interface functions and the
// control API, each one call on the process's backend (the simulated system
// in this process, or the manager service).
#include "qzkelu/qzkelu.h"

#include <cstring>
#include <exception>
#include <string>

#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/tBackend.h"

using nQzkeluSim::backend;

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

// Said when a description could not be loaded for want of memory; a fixed
// text, since building one could fail the same way.
constexpr char kLoadOutOfMemory[] =
    "out of memory while loading the description; the system in use stays as it was";

// Runs one load and writes its message.
template <class tLoad>
int32_t loadWith(char* error, size_t errorCapacity, tLoad&& load) {
  try {
    std::string message;
    const int32_t result = load(message);
    if (result != QZKELU_STATUS_OUT_OF_MEMORY || !message.empty()) {
      copyOut(message, error, errorCapacity);
      return result;
    }
  } catch (const std::exception&) {
    // Out of memory for the message itself.
  }
  copyOut(kLoadOutOfMemory, sizeof kLoadOutOfMemory - 1, error, errorCapacity);
  return QZKELU_STATUS_OUT_OF_MEMORY;
}

// A text result of the backend copied out; its status.
template <class tRun>
int32_t messageWith(char* message, size_t capacity, tRun&& run) {
  std::string text;
  const int32_t result = run(text);
  copyOut(text, message, capacity);
  return result;
}

}  // namespace

iKelManager* iKelManager::getInstance(tPlainStatus& status) { return backend().manager(status); }

iKelManager2* iKelManager2::getInstance(tPlainStatus& status) {
  return backend().routeManager(status);
}

iKELObserver* iKELObserver::create(tPlainStatus& status) {
  return backend().createObserver(status);
}

void iKELObserver::destroy(iKELObserver* observer) {
  if (observer != nullptr) backend().destroyObserver(observer);
}

extern "C" {

int32_t qzkelu_sim_connect(const char* endpoint) { return nQzkeluSim::connectService(endpoint); }

int32_t qzkelu_sim_service(char* message, size_t capacity) {
  nQzkeluSim::setHostSaysItself();
  return messageWith(message, capacity, [](std::string& text) { return backend().service(text); });
}

int32_t qzkelu_sim_reconnect(char* message, size_t capacity) {
  nQzkeluSim::setHostSaysItself();
  return messageWith(message, capacity,
                     [](std::string& text) { return backend().reconnect(text); });
}

int32_t qzkelu_sim_load(const char* description, char* error, size_t errorCapacity) {
  return loadWith(error, errorCapacity,
                  [&](std::string& message) { return backend().load(description, message); });
}

int32_t qzkelu_sim_loadFile(const char* path, char* error, size_t errorCapacity) {
  return loadWith(error, errorCapacity,
                  [&](std::string& message) { return backend().loadFile(path, message); });
}

int32_t qzkelu_sim_reset(void) { return backend().reset(); }

int32_t qzkelu_sim_injectFault(const char* operation, int32_t status, uint32_t skip,
                               uint32_t times) {
  return backend().injectFault(operation, status, skip, times);
}

void qzkelu_sim_clearFaults(void) { backend().clearFaults(); }

int32_t qzkelu_sim_injectAnswer(const char* kind, uint32_t skip, uint32_t times) {
  return backend().injectAnswer(kind, skip, times);
}

int32_t qzkelu_sim_postEvent(uint32_t kind, const char* busName) {
  return backend().postEvent(kind, busName);
}

int32_t qzkelu_sim_demote(const char* busName) { return backend().demote(busName); }

void qzkelu_sim_failObservers(void) { backend().failObservers(); }

size_t qzkelu_sim_snapshot(char* buffer, size_t capacity) {
  std::string text;
  if (!backend().snapshot(text)) {
    copyOut("", 0, buffer, capacity);
    return 0;
  }
  copyOut(text, buffer, capacity);
  return text.size();
}

}  // extern "C"
