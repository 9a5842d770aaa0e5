// The choice of the process's backend: the service when QZKELU_SERVER names
// one at first use (or after connectService), else the process's own
// simulated system. Made once and never destroyed, so that clients may still
// call during process exit.
#include "qzkelu/tBackend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "quarks/localStream.h"
#include "quarks/tMutex.h"
#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/remote/tRemoteClient.h"
#include "qzkelu/tLocalBackend.h"

namespace nQzkeluSim {

namespace {

std::atomic<tBackend*> gBackend{nullptr};
std::atomic<bool> gHostSaysItself{false};
quarks::tMutex gChoiceMutex;

tBackend* localBackend() {
  alignas(tLocalBackend) static unsigned char storage[sizeof(tLocalBackend)];
  static tLocalBackend* const local = ::new (static_cast<void*>(storage)) tLocalBackend();
  return local;
}

// The client of the service at `endpoint` (connected when `stream` is).
nQzkeluRemote::tRemoteClient* makeClient(const std::string& endpoint,
                                         std::unique_ptr<quarks::tLocalStream> stream,
                                         const std::string& reason) {
  using nQzkeluRemote::tRemoteClient;
  alignas(tRemoteClient) static unsigned char storage[sizeof(tRemoteClient)];
  return ::new (static_cast<void*>(storage)) tRemoteClient(endpoint, std::move(stream), reason);
}

std::string resolveEndpoint(const char* endpoint) {
  const std::string e = endpoint;
  return e == "default" ? quarks::defaultServiceEndpoint() : e;
}

// The service serves its own system: a QZKELU_SYSTEM beside it is said to be
// unused, once, where the choice is made.
void warnUnusedSystem(const std::string& endpoint) {
  const char* system = std::getenv("QZKELU_SYSTEM");
  if (system == nullptr || *system == '\0') return;
  std::fprintf(stderr,
               "qzkelu: QZKELU_SYSTEM=%s is not read: the manager service at %s serves its own "
               "system\n",
               system, endpoint.c_str());
}

// Chooses at first use; under gChoiceMutex.
tBackend* choose() QUARKS_REQUIRES(gChoiceMutex) {
  const char* server = std::getenv("QZKELU_SERVER");
  if (server == nullptr || *server == '\0') return localBackend();
  std::string endpoint = server, reason;
  std::unique_ptr<quarks::tLocalStream> stream;
  try {
    endpoint = resolveEndpoint(server);
    stream = quarks::connectLocalStream(endpoint, reason);
  } catch (const std::exception&) {
    reason = "out of memory";
  }
  warnUnusedSystem(endpoint);
  // Without its service the process must not quietly fall back to a system
  // of its own: every call then fails.
  if (stream == nullptr && !hostSaysItself()) {
    std::fprintf(stderr, "qzkelu: no manager service at %s: %s\n", endpoint.c_str(),
                 reason.c_str());
  }
  return makeClient(endpoint, std::move(stream), reason);
}

}  // namespace

void setHostSaysItself() { gHostSaysItself.store(true, std::memory_order_relaxed); }

bool hostSaysItself() { return gHostSaysItself.load(std::memory_order_relaxed); }

tBackend& backend() {
  tBackend* chosen = gBackend.load(std::memory_order_acquire);
  if (chosen != nullptr) return *chosen;
  quarks::tMutexLock lock(gChoiceMutex);
  chosen = gBackend.load(std::memory_order_relaxed);
  if (chosen == nullptr) {
    chosen = choose();
    gBackend.store(chosen, std::memory_order_release);
  }
  return *chosen;
}

int32_t connectService(const char* endpoint) {
  if (endpoint == nullptr || *endpoint == '\0') return QZKELU_STATUS_BAD_ARGUMENT;
  quarks::tMutexLock lock(gChoiceMutex);
  if (gBackend.load(std::memory_order_relaxed) != nullptr) return QZKELU_STATUS_WRONG_STATE;
  std::string resolved, reason;
  std::unique_ptr<quarks::tLocalStream> stream;
  try {
    resolved = resolveEndpoint(endpoint);
    stream = quarks::connectLocalStream(resolved, reason);
  } catch (const std::exception&) {
    return QZKELU_STATUS_OUT_OF_MEMORY;
  }
  if (stream == nullptr) return QZKELU_STATUS_NO_SERVICE;
  warnUnusedSystem(resolved);
  // From here on the process is the service's client, even if the greeting
  // fails: the client's storage is used once only.
  nQzkeluRemote::tRemoteClient* client = makeClient(resolved, std::move(stream), reason);
  gBackend.store(client, std::memory_order_release);
  return client->connected() ? 0 : QZKELU_STATUS_NO_SERVICE;
}

}  // namespace nQzkeluSim
