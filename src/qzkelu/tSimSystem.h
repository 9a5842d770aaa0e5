// The simulated interconnect system: buses, routes and observers of one
// process, behind the manager interfaces of qzkelu.h and the control API of
// qzkelu_sim.h. The buses and routes are in tSimSystem.cpp, the observers in
// tSimObservers.cpp, the snapshot writer in tSimSnapshot.cpp.
//
// Route handles: each thread numbers its routes from a block of 64 handles
// that it takes from a counter shared by all threads when it has none left,
// so the routes of a single thread are numbered 1, 2, 3, ... and those of
// several threads by the order in which their blocks were taken; loading and
// reset start again at 1 and make every thread take a new block.
//
// Thread safety. Calls on disjoint buses, or on lines of different stripes
// of one bus, share no lock and write no shared memory but the handle
// counter, once per block. The locks, in the order in which they may be
// taken (a thread holding one takes only locks further down):
//
//   1. call slots (slots_, tCallSlots): a call holds its thread's slot for
//      its run; the rare operations that change the bus directory (made
//      buses, the last detach of a retired bus), loading, reset, faults and
//      the snapshot hold every slot (the slots' gate, then the slots in index
//      order) and so run alone. The slots guard the bus directory (listed_,
//      byName_, owned_, reservations_, domains_, segments_), unavailable_,
//      faults_' arming, nextHandle_'s reset, epoch_ and the call counters. A call
//      never takes a second slot, nor every slot while it holds one.
//   2. route table shards (routes_, tRouteTable): one per call slot, holding
//      the routes made under that slot; a route operation holds its route's
//      shard for its run (trying one shard at a time); guard the routes'
//      states.
//   3. lock domains (tLockDomain, ascending ordinal): each guards one line
//      stripe of the reservations of its group's buses (tBusReservations).
//      A route operation takes at most two (its source line's and its
//      destination line's); demote takes every domain of the bus's group.
//   4. observersMutex_: the list of observers and their `dying` flags.
//   5. an observer's mutex: its queue, flags and waiters.
//
// waitForEvent holds only its observer's mutex while it blocks (its slot
// only while it counts itself), so loading, reset and the snapshot never
// wait for a blocked observer. No call leaves the system with a lock held,
// and no lock of a caller is taken inside.
//
// Ownership: the system owns its buses (listed, or retired while still
// attached), its routes and its observers. It is created at first use and
// never destroyed, so that clients may still call it during process exit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarks/tMutex.h"
#include "quarks/threadAnnotations.h"
#include "qzkelu/SystemDescription.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/tBusReservations.h"
#include "qzkelu/tCallSlots.h"
#include "qzkelu/tFaultTable.h"
#include "qzkelu/tRouteTable.h"

namespace nQzkeluSim {

class tSimSystem;

// A bus's object in the snapshot, up to the value of "attached": the part
// its description fixes.
std::string busSnapshotHead(const tBusDescription& description);

// One bus. Its description never changes; `attached` changes atomically
// under any call slot; `retired` and `reservations` change only under every
// slot.
class tSimBus final : public iInterconnectBus {
 public:
  tSimBus(tSimSystem& system, tBusDescription description, bool createdByClient)
      : description(std::move(description)),
        snapshotHead(busSnapshotHead(this->description)),
        createdByClient(createdByClient),
        system_(system) {}
  ~tSimBus() override = default;

  void getLinePool(tLineSet& pool, tPlainStatus& status) override;
  uint32_t getType(tPlainStatus& status) override;
  void getName(tKelText& name, tPlainStatus& status) override;

  const tBusDescription description;
  const std::string snapshotHead;  // busSnapshotHead(description)
  const bool createdByClient;
  std::atomic<uint32_t> attached{0};
  bool retired = false;                      // unlisted, alive while attached
  tBusReservations* reservations = nullptr;  // of its name; null once retired

 private:
  tSimSystem& system_;
};

// One observer; its members are guarded by its mutex, `dying` by its mutex
// and the system's observersMutex_ (written under both).
class tSimObserver final : public iKELObserver {
 public:
  explicit tSimObserver(tSimSystem& system) : system_(system) {}
  ~tSimObserver() override = default;

  bool waitForEvent(uint32_t& kind, tKelText& busName, tPlainStatus& status) override;
  void cancelWait() override;

  static constexpr size_t kQueueCapacity = 1024;
  quarks::tMutex mutex;
  std::deque<std::pair<uint32_t, std::string>> events QUARKS_GUARDED_BY(mutex);
  bool cancelPending QUARKS_GUARDED_BY(mutex) = false;
  bool failPending QUARKS_GUARDED_BY(mutex) = false;
  bool dying = false;  // destroy has begun: no more events, waiters leave
  uint32_t waiters QUARKS_GUARDED_BY(mutex) = 0;  // threads inside waitForEvent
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
  using tShared = tCallSlots::tShared;
  using tExclusive = tCallSlots::tExclusive;

  tSimSystem();
  ~tSimSystem() override = default;
  tSimSystem(const tSimSystem&) = delete;
  tSimSystem& operator=(const tSimSystem&) = delete;

  void applyEnvironment();

  // Counts one call of `op` in the held slot; true (with `status` set) when
  // its fault fires.
  template <class tHold>
  bool faulted(tHold& hold, tOperation op, tPlainStatus& status) QUARKS_REQUIRES_SHARED(slots_) {
    hold.count(op);
    return faults_.hits(op, status);
  }

  // The helpers below require a call slot; those that change the directory
  // require every slot.
  // Replaces the description, dropping what loading drops.
  void install(tExclusive& hold, const tSystemDescription& description) QUARKS_REQUIRES(slots_);
  tSimBus* findListed(const char* name) const QUARKS_REQUIRES_SHARED(slots_);
  // The reservations of `name`, made (in a domain group of its own) when new.
  tBusReservations& reservationsOf(const std::string& name) QUARKS_REQUIRES(slots_);
  // Takes every slot itself.
  void detachRetired(const iInterconnectBus* bus, tPlainStatus& status) QUARKS_EXCLUDES(slots_);
  // The next handle of the calling thread's block, taking a new block when
  // the thread has none of the current numbering left.
  tKelRouteHandle takeHandle(const tShared& hold) QUARKS_REQUIRES_SHARED(slots_);
  // Moves the route of `handle` from state `from` to `to`, with the
  // unknown-handle or wrong-state status otherwise.
  void transition(const tShared& hold, tKelRouteHandle handle, tRouteState from, tRouteState to,
                  tPlainStatus& status) QUARKS_REQUIRES_SHARED(slots_);
  // Delivers an event to every live observer; takes observersMutex_. Never
  // fails: an observer whose queue is full or cannot take the event for
  // want of memory fails its next wait instead, so that none misses it.
  void post(uint32_t kind, const std::string& busName) QUARKS_EXCLUDES(observersMutex_);

  tCallSlots slots_ QUARKS_ACQUIRED_BEFORE(observersMutex_);
  std::vector<tSimBus*> listed_ QUARKS_GUARDED_BY(slots_);  // description order, then made
  // The last snapshot's length; written under exclusive slots.
  size_t snapshotSize_ QUARKS_GUARDED_BY(slots_) = 0;
  std::unordered_map<std::string_view, tSimBus*> byName_
      QUARKS_GUARDED_BY(slots_);  // the listed buses, by their names
  std::unordered_map<const iInterconnectBus*, std::unique_ptr<tSimBus>> owned_
      QUARKS_GUARDED_BY(slots_);  // listed, retired
  std::unordered_map<std::string, std::unique_ptr<tBusReservations>> reservations_
      QUARKS_GUARDED_BY(slots_);  // by bus name
  std::vector<std::unique_ptr<tDomainGroup>> domains_ QUARKS_GUARDED_BY(slots_);
  // Segments of each segmented bus (chassis << 32 | type), by segment.
  std::unordered_map<uint64_t, std::vector<std::pair<uint32_t, tBusReservations*>>> segments_
      QUARKS_GUARDED_BY(slots_);
  tRouteTable routes_ QUARKS_GUARDED_BY(slots_);
  // The first handle of the next block; on a cache line of its own, as the
  // one member that threads taking blocks write.
  static constexpr tKelRouteHandle kHandleBlock = 64;
  alignas(kCacheLine) std::atomic<tKelRouteHandle> nextHandle_{1};
  alignas(kCacheLine) tFaultTable faults_ QUARKS_GUARDED_BY(slots_);
  // Set while the QZKELU_SYSTEM description was refused: getInstance and
  // observer creation fail until the next load or reset.
  bool unavailable_ QUARKS_GUARDED_BY(slots_) = false;
  // The numbering in use: a thread's handle block of another one is stale.
  // Counted up by loading and reset (every slot), read under a slot.
  uint64_t epoch_ QUARKS_GUARDED_BY(slots_) = 1;

  alignas(kCacheLine) quarks::tMutex observersMutex_ QUARKS_ACQUIRED_BEFORE(tSimObserver::mutex);
  std::vector<std::unique_ptr<tSimObserver>> observers_ QUARKS_GUARDED_BY(observersMutex_);
};

}  // namespace nQzkeluSim
