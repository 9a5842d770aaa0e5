// The route objects of the simulated system, by handle.
//
// The table is split in kShards shards by handle, each with its own mutex;
// a route operation holds the shard of its handle for its whole run, so the
// operations on one route are serialised and a route cannot go while one
// runs. Clearing and listing require every call slot
// (tCallSlots::tExclusive), under which no operation runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzkelu/qzkelu.h"
#include "qzkelu/tBusReservations.h"

namespace nQzkeluSim {

enum tRouteState : uint32_t { kRouteCreated, kRouteReserved, kRouteProgrammed };

// One route object. Fixed when made, except `state` (guarded by its shard's
// mutex; a change between created and the holding states also needs its
// domains' mutexes) and `demoted` (set under the mutex of one of its
// domains, cleared under its shard's and all its domains' mutexes).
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
  std::atomic<bool> demoted{false};
  // The (bus, line) pairs the route holds; never resized once made.
  std::vector<tResource> resources;
  // The lock domains of the resources (the second null when there is one).
  tLockDomain* domains[2] = {nullptr, nullptr};

  bool holdsReservation() const { return state != kRouteCreated; }
  // Whether a resource conflicts with a holder. Requires the domains held.
  bool conflictsWithReserved() const;
  // Enters and removes the resources in their buses' reservations. Require
  // the domains held.
  void hold();
  void release();
};

class tRouteTable {
 public:
  static constexpr size_t kShards = 64;

  // Calls f(route) with the shard of `handle` held; route is null when no
  // route has that handle.
  template <class tF>
  void visit(tKelRouteHandle handle, tF&& f) {
    tShard& s = shard(handle);
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.routes.find(handle);
    f(it == s.routes.end() ? nullptr : it->second.get());
  }

  // The same, and the route is removed when f returns true. The route is
  // destroyed after the shard is released.
  template <class tF>
  void remove(tKelRouteHandle handle, tF&& f) {
    std::unique_ptr<tSimRoute> gone;
    tShard& s = shard(handle);
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.routes.find(handle);
    if (f(it == s.routes.end() ? nullptr : it->second.get())) {
      gone = std::move(it->second);
      s.routes.erase(it);
    }
  }

  void insert(std::unique_ptr<tSimRoute> route);

  // Require every call slot.
  void clear();
  std::vector<const tSimRoute*> inHandleOrder() const;

 private:
  struct alignas(64) tShard {
    std::mutex mutex;
    std::unordered_map<tKelRouteHandle, std::unique_ptr<tSimRoute>> routes;
  };

  tShard& shard(tKelRouteHandle handle) { return shards_[handle % kShards]; }

  tShard shards_[kShards];
};

}  // namespace nQzkeluSim
