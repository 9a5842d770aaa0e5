// The route objects of the simulated system, by handle.
//
// The table is split in one shard per call slot, each with its own mutex. A
// route goes into the shard of the thread that creates it, and a lookup
// tries the caller's shard first: a thread that drives its own routes
// touches no memory that other threads write (a shard chosen by handle would
// be shared by every thread whose handle blocks meet in it). Another
// thread's route is found by trying the other shards in turn, one at a time.
// A route operation holds the shard of its route for its whole run, so the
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

#include "quarks/tMutex.h"
#include "quarks/threadAnnotations.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/tBusReservations.h"
#include "qzkelu/tCacheLineAllocator.h"
#include "qzkelu/tCallSlots.h"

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
  bool conflictsWithReserved() const QUARKS_REQUIRES(domains[0], domains[1]);
  // Enters and removes the resources in their buses' reservations. Require
  // the domains held.
  void hold() QUARKS_REQUIRES(domains[0], domains[1]);
  void release() QUARKS_REQUIRES(domains[0], domains[1]);
};

class tRouteTable {
 public:
  static constexpr size_t kShards = tCallSlots::kSlots;

  // Calls f(route) with the shard of the route of `handle` held; route is
  // null when no route has that handle. `home` is the caller's slot index.
  template <class tF>
  void visit(size_t home, tKelRouteHandle handle, tF&& f) {
    find(
        home, handle, [&](tShard&, tMap::iterator it) { f(it->second.get()); },
        [&] { f(nullptr); });
  }

  // The same, and the route is removed when f returns true. The route is
  // destroyed after the shard is released.
  template <class tF>
  void remove(size_t home, tKelRouteHandle handle, tF&& f) {
    std::unique_ptr<tSimRoute> gone;
    // find calls `found` with s.mutex held; clang 14 reads a requirement on
    // a lambda's parameter against the wrong argument, so this one lambda is
    // not checked.
    find(
        home, handle,
        [&](tShard& s, tMap::iterator it) QUARKS_NO_THREAD_SAFETY_ANALYSIS {
          if (f(it->second.get())) {
            gone = std::move(it->second);
            s.routes.erase(it);
          }
        },
        [&] { f(nullptr); });
  }

  // Into the shard of slot `home`.
  void insert(size_t home, std::unique_ptr<tSimRoute> route);

  // Require every call slot. Not checked by the thread-safety analysis: they
  // reach every shard without its mutex, which is safe because every call
  // slot excludes every operation that could hold one, a relation between
  // two sets of locks that the analysis cannot express.
  void clear() QUARKS_NO_THREAD_SAFETY_ANALYSIS;
  std::vector<const tSimRoute*> inHandleOrder() const QUARKS_NO_THREAD_SAFETY_ANALYSIS;

 private:
  // Bucket arrays on lines of their own (see tCacheLineAllocator); the
  // nodes are made and dropped by the threads that use them.
  using tMap = std::unordered_map<
      tKelRouteHandle, std::unique_ptr<tSimRoute>, std::hash<tKelRouteHandle>,
      std::equal_to<tKelRouteHandle>,
      tCacheLineAllocator<std::pair<const tKelRouteHandle, std::unique_ptr<tSimRoute>>, 2>>;
  struct alignas(kCacheLine) tShard {
    quarks::tMutex mutex;
    tMap routes QUARKS_GUARDED_BY(mutex);
  };

  // Calls found(shard, position) with the shard held, or missing() when no
  // shard has the handle.
  template <class tFound, class tMissing>
  void find(size_t home, tKelRouteHandle handle, tFound&& found, tMissing&& missing) {
    for (size_t i = 0; i < kShards; ++i) {
      tShard& s = shards_[(home + i) % kShards];
      quarks::tMutexLock lock(s.mutex);
      const auto it = s.routes.find(handle);
      if (it != s.routes.end()) {
        found(s, it);
        return;
      }
    }
    missing();
  }

  tShard shards_[kShards];
};

}  // namespace nQzkeluSim
