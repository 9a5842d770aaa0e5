/*
 * Carries out the backend's calls on the simulated system inside this process. Calls that return
 * an object go through fromSystem, which reports a missing system in the status; most control
 * calls go through onSystem, which turns an exception into a fallback result. Armed wrong answers
 * live in a table outside the system, so loading, resetting and clearing faults must empty that
 * table as well.
 */
#include "qzkelu/tLocalBackend.h"

#include <exception>
#include <utility>

#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/tAnswerFaults.h"
#include "qzkelu/tSimSystem.h"

namespace nQzkeluSim {

namespace {

// The system, or null when it cannot be made (out of memory at first use).
tSimSystem* systemOrNull() {
  try {
    return &tSimSystem::instance();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// `run` applied to the system; `failed` when there is none or `run` runs out
// of memory.
template <class tResult, class tRun>
tResult onSystem(tResult failed, tRun&& run) {
  // The type of `failed` fixes the result type. The try also covers `run`, so running out of
  // memory halfway gives the same result as having no system.
  try {
    tSimSystem* system = systemOrNull();
    return system != nullptr ? run(*system) : failed;
  } catch (const std::exception&) {
    return failed;
  }
}

}  // namespace

// `get` of the system, or null with out of memory when there is none.
template <class tGet>
auto fromSystem(tPlainStatus& status, tGet&& get) -> decltype(get(std::declval<tSimSystem&>())) {
  // `get` must return a pointer, since null stands for failure. The status is written here only
  // when there is no system; otherwise it is left to `get`.
  tSimSystem* system = systemOrNull();
  if (system == nullptr) {
    status = QZKELU_STATUS_OUT_OF_MEMORY;
    return nullptr;
  }
  return get(*system);
}

iKelManager* tLocalBackend::manager(tPlainStatus& status) {
  return fromSystem(status, [&](tSimSystem& s) { return s.manager(status); });
}

iKelManager2* tLocalBackend::routeManager(tPlainStatus& status) {
  return fromSystem(status, [&](tSimSystem& s) { return s.routeManager(status); });
}

iKELObserver* tLocalBackend::createObserver(tPlainStatus& status) {
  return fromSystem(status, [&](tSimSystem& s) { return s.createObserver(status); });
}

void tLocalBackend::destroyObserver(iKELObserver* observer) {
  // An observer exists only once the system does.
  tSimSystem::instance().destroyObserver(observer);
}

int32_t tLocalBackend::load(const char* description, std::string& error) {
  return onSystem(QZKELU_STATUS_OUT_OF_MEMORY, [&](tSimSystem& system) {
    const int32_t result = system.load(description, error);
    // Only a successful load disarms the wrong answers; after a failed one, or an exception, they
    // stay armed.
    if (result == 0) clearAnswers();
    return result;
  });
}

int32_t tLocalBackend::loadFile(const char* path, std::string& error) {
  return onSystem(QZKELU_STATUS_OUT_OF_MEMORY, [&](tSimSystem& system) {
    const int32_t result = system.loadFile(path, error);
    if (result == 0) clearAnswers();
    return result;
  });
}

int32_t tLocalBackend::reset() {
  // Done before the system is asked for, so wrong answers are disarmed even when the reset itself
  // fails.
  clearAnswers();
  // Out of memory: the system in use stays as it was.
  return onSystem(QZKELU_STATUS_OUT_OF_MEMORY, [](tSimSystem& system) {
    system.reset();
    return 0;
  });
}

int32_t tLocalBackend::injectFault(const char* operation, int32_t status, uint32_t skip,
                                   uint32_t times) {
  return onSystem(QZKELU_STATUS_OUT_OF_MEMORY, [&](tSimSystem& system) {
    return system.injectFault(operation, status, skip, times);
  });
}

int32_t tLocalBackend::injectAnswer(const char* kind, uint32_t skip, uint32_t times) {
  // The qualified name reaches the free function; unqualified, the call would find this member and
  // recurse without end. Arming an answer does not create the system.
  return nQzkeluSim::injectAnswer(kind, skip, times);
}

void tLocalBackend::clearFaults() {
  clearAnswers();
  // The 0 merely gives onSystem a result type. It is dropped, as this call has no status to report
  // a failure with.
  onSystem(0, [](tSimSystem& system) {
    system.clearFaults();
    return 0;
  });
}

int32_t tLocalBackend::postEvent(uint32_t kind, const char* busName) {
  return onSystem(QZKELU_STATUS_OUT_OF_MEMORY,
                  [&](tSimSystem& system) { return system.postEvent(kind, busName); });
}

int32_t tLocalBackend::demote(const char* busName) {
  return onSystem(QZKELU_STATUS_OUT_OF_MEMORY,
                  [&](tSimSystem& system) { return system.demote(busName); });
}

void tLocalBackend::failObservers() {
  onSystem(0, [](tSimSystem& system) {
    system.failObservers();
    return 0;
  });
}

bool tLocalBackend::snapshot(std::string& text) {
  const bool taken = onSystem(false, [&](tSimSystem& system) {
    text = system.snapshot();
    return true;
  });
  // A snapshot that fails would otherwise leave the caller's earlier text in place.
  if (!taken) text.clear();
  return taken;
}

int32_t tLocalBackend::service(std::string& message) {
  // Answered without touching the system, so asking does not create one.
  message.clear();
  return 0;
}

int32_t tLocalBackend::reconnect(std::string& message) {
  // Building the message may allocate. If that fails the message is empty, but the status is still
  // the wrong state, not out of memory.
  try {
    message = "this process uses a simulated system of its own, not a manager service";
  } catch (const std::exception&) {
    message.clear();
  }
  return QZKELU_STATUS_WRONG_STATE;
}

}  // namespace nQzkeluSim
