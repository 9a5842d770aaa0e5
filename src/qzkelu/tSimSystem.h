// The simulated interconnect system: buses, routes and observers of one
// process, behind the manager interfaces of qzkelu.h and the control API of
// qzkelu_sim.h.
//
// Thread safety: one mutex (mutex_) guards every member of the system and the
// mutable members of its buses and observers; every public operation takes it
// for its whole run. waitForEvent releases it while it blocks on the
// observer's condition variable. No call leaves the system with the mutex
// held, and no lock of a caller is taken inside.
//
// Ownership: the system owns its buses (listed, or retired while still
// attached), its routes and its observers. It is created at first use and
// never destroyed, so that clients may still call it during process exit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qzkelu/SystemDescription.h"
#include "qzkelu/qzkelu.h"

namespace nQzkeluSim {

// The operations that are counted and can be faulted, in snapshot order.
enum tOperation : size_t {
  kOpGetInstance,
  kOpGetInstance2,
  kOpGetInterconnectBuses,
  kOpListAllocation,
  kOpAttachToInterconnectBus,
  kOpDetachFromInterconnectBus,
  kOpCreateInterconnectBus,
  kOpReleaseInterconnectBus,
  kOpGetLinePool,
  kOpGetName,
  kOpNameAllocation,
  kOpCreateRoute,
  kOpReserve,
  kOpProgram,
  kOpUnprogram,
  kOpUnreserve,
  kOpDeleteRoute,
  kOpObserverCreate,
  kOpWaitForEvent,
  kOperationCount
};

extern const char* const kOperationNames[kOperationCount];

class tSimSystem;

// One bus. Its description never changes; `attached` is guarded by the
// system's mutex.
class tSimBus final : public iInterconnectBus {
 public:
  tSimBus(tSimSystem& system, tBusDescription description, bool createdByClient)
      : description(std::move(description)), createdByClient(createdByClient), system_(system) {}
  ~tSimBus() override = default;

  void getLinePool(tLineSet& pool, tPlainStatus& status) override;
  uint32_t getType(tPlainStatus& status) override;
  void getName(tKelText& name, tPlainStatus& status) override;

  const tBusDescription description;
  const bool createdByClient;
  uint32_t attached = 0;

 private:
  tSimSystem& system_;
};

enum tRouteState : uint32_t { kRouteCreated, kRouteReserved, kRouteProgrammed };

// One route object; guarded by the system's mutex.
struct tSimRoute {
  tKelRouteHandle handle = 0;
  std::string sourceBus;
  std::string destinationBus;
  std::string deviceToken;
  uint32_t deviceNumber = 0;
  uint32_t sourceLine = 0;
  uint32_t destinationLine = 0;
  bool mruCompatibleWiredOr = false;
  bool calculateIgnoresReservations = false;
  tRouteState state = kRouteCreated;
  bool demoted = false;
  // (bus name, line) pairs the route holds, fixed when it is created.
  std::vector<std::pair<std::string, uint32_t>> resources;
};

// One observer; its members are guarded by the system's mutex.
class tSimObserver final : public iKELObserver {
 public:
  explicit tSimObserver(tSimSystem& system) : system_(system) {}
  ~tSimObserver() override = default;

  bool waitForEvent(uint32_t& kind, tKelText& busName, tPlainStatus& status) override;
  void cancelWait() override;

  static constexpr size_t kQueueCapacity = 1024;
  std::deque<std::pair<uint32_t, std::string>> events;
  bool cancelPending = false;
  bool failPending = false;
  bool dying = false;    // destroy has begun: no more events, waiters leave
  uint32_t waiters = 0;  // threads inside waitForEvent
  std::condition_variable changed;

 private:
  tSimSystem& system_;
};

class tSimSystem final : public iKelManager, public iKelManager2 {
 public:
  // The process's system, made (with the QZKELU_SYSTEM description, if any)
  // at first use.
  static tSimSystem& instance();

  // Entry points of the static interface functions.
  iKelManager* manager(tPlainStatus& status);
  iKelManager2* routeManager(tPlainStatus& status);
  iKELObserver* createObserver(tPlainStatus& status);
  void destroyObserver(iKELObserver* observer);

  // iKelManager
  void releaseInterconnectBus(iInterconnectBus*& bus, tPlainStatus& status) override;
  void detachFromInterconnectBus(iInterconnectBus* bus, tPlainStatus& status) override;
  iInterconnectBus* attachToInterconnectBus(const char* name, tPlainStatus& status) override;
  iInterconnectBus* createInterconnectBus(const char* name, uint32_t classCode, uint32_t typeCode,
                                          const tLineSet& lines, const tKelText& description,
                                          tPlainStatus& status, uint64_t flags, uint32_t instances,
                                          const tKelText& owner) override;
  void getInterconnectBuses(uint32_t classCode, tKelTextList& names, tPlainStatus& status,
                            uint32_t listCode) override;

  // iKelManager2
  void createRoute(const tInterconnectRouteRequest& request, tKelRouteHandle& handle,
                   tPlainStatus& status) override;
  void reserve(tKelRouteHandle handle, tPlainStatus& status) override;
  void program(tKelRouteHandle handle, tPlainStatus& status) override;
  void unprogram(tKelRouteHandle handle, tPlainStatus& status) override;
  void unreserve(tKelRouteHandle handle, tPlainStatus& status) override;
  void deleteRoute(tKelRouteHandle handle, tPlainStatus& status) override;

  // Bus and observer operations.
  void busLinePool(const tSimBus& bus, tLineSet& pool, tPlainStatus& status);
  void busName(const tSimBus& bus, tKelText& name, tPlainStatus& status);
  bool wait(tSimObserver& observer, uint32_t& kind, tKelText& busName, tPlainStatus& status);
  void cancel(tSimObserver& observer);

  // Control API.
  int32_t load(const char* text, std::string& error);
  int32_t load(const char* text, size_t size, std::string& error);  // text[size] == 0
  int32_t loadFile(const char* path, std::string& error);
  void reset();
  int32_t injectFault(const char* operation, int32_t status, uint32_t skip, uint32_t times);
  void clearFaults();
  int32_t postEvent(uint32_t kind, const char* busName);
  int32_t demote(const char* busName);
  void failObservers();
  std::string snapshot();

 private:
  struct tFault {
    bool active = false;
    int32_t status = 0;
    uint32_t skip = 0;
    uint32_t times = 0;
    uint64_t seen = 0;  // calls since the injection
  };

  tSimSystem();
  ~tSimSystem() override = default;
  tSimSystem(const tSimSystem&) = delete;
  tSimSystem& operator=(const tSimSystem&) = delete;

  void applyEnvironment();

  // The helpers below require mutex_ to be held.
  // Counts one call of `op`; true (with `status` set) when its fault fires.
  bool faulted(tOperation op, tPlainStatus& status);
  // Replaces the description, dropping what loading drops.
  void install(const tSystemDescription& description);
  tSimBus* findListed(const char* name);
  tSimRoute* findRoute(tKelRouteHandle handle);
  // The route of `handle` when it is in state `from`; otherwise null with the
  // unknown-handle or wrong-state status.
  tSimRoute* routeInState(tKelRouteHandle handle, tRouteState from, tPlainStatus& status);
  bool conflictsWithReserved(const tSimRoute& route) const;
  void post(uint32_t kind, const std::string& busName);

  std::mutex mutex_;
  std::vector<std::unique_ptr<tSimBus>> buses_;    // listed: description order, then made
  std::vector<std::unique_ptr<tSimBus>> retired_;  // unlisted, still attached
  std::vector<tSimRoute> routes_;                  // in handle order
  tKelRouteHandle nextHandle_ = 1;
  std::vector<std::unique_ptr<tSimObserver>> observers_;
  tFault faults_[kOperationCount];
  uint64_t calls_[kOperationCount] = {};
  // Set while the QZKELU_SYSTEM description was refused: getInstance and
  // observer creation fail until the next load or reset.
  bool unavailable_ = false;
};

}  // namespace nQzkeluSim
