// A session: one client's context on one chassis. It owns the chassis'
// terminal dictionary (read-only after construction) and the routes it handed
// out by ticket; one lock serialises all route work of the session.
//
// Locks (the whole order is in tLibrary.h): route code takes the
// library-wide locks (route lock, registry stripe locks, tracker shard
// locks) inside the session lock, one at a time.
// find/add run with the lock held by the caller; destroyRoute and calculate
// take it themselves. The members the lock guards, and the functions that
// need it, say so in their annotations.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "quarks/synchronization.h"
#include "qzhuxu/tQzAllocator.h"
#include "qzkelra/qzkelra.h"
#include "qzkelra/tRoute.h"
#include "qzkelra/tTerminalDictionary.h"
#include "qzkelra/types.h"

namespace RoutingAdaptor {

class tSession {
 public:
  // Discovers the chassis' terminals; raises when discovery fails or the
  // lock cannot be made, leaving nothing of the session behind.
  tSession(const char* name, qzTextReallocate reallocator);
  // Tears down the routes still in the table (unprogram, unreserve, destroy;
  // failures ignored), then the lock, the dictionary and the name.
  ~tSession();
  tSession(const tSession&) = delete;
  tSession& operator=(const tSession&) = delete;

  quarks::tCriticalSection& lock() QUARKS_RETURN_CAPABILITY(lock_) { return lock_; }

  // Caller holds lock(). Raises -50020 for an unknown ticket.
  tRoute& findRoute(uint32_t ticket) QUARKS_REQUIRES(lock_);
  // Caller holds lock(). Uses up the next ticket, then enters the route; on
  // failure the route is destroyed and the failure passes on. Once the
  // tickets are used up (after 4294967295) it raises -50000 instead.
  uint32_t addRoute(tRoute* route, uint32_t indexOfStartingSeed, tResultList& results)
      QUARKS_REQUIRES(lock_);
  // Takes lock() itself. Unprograms and unreserves as needed, destroys the
  // route and forgets its ticket; an unknown ticket does nothing. A failed
  // step (the manager out of reach included) leaves the route in the table
  // in the state it reached, so that a later call can try again.
  void destroyRoute(uint32_t ticket) QUARKS_EXCLUDES(lock_);

  // The route search of one calculateRoute call; takes lock() itself. A
  // session without a fresh ticket raises -50000 before building anything.
  // A candidate refused by the registry or the manager is dropped; one that
  // meets a manager out of reach (kManagerLostCode) ends the calculation
  // with that failure, the routes kept so far left in the table for the
  // caller to destroy.
  void calculate(const tSeedList& seeds, const tNameList& destinations,
                 const tRouteModifiers& modifiers, tResultList& results) QUARKS_EXCLUDES(lock_);
  // The same for seeds and destination names held in lists.
  void calculate(const tQzList<tSeed>& seeds, const tQzList<tQzString>& destinations,
                 const tRouteModifiers& modifiers, tQzList<tRouteResult>& results)
      QUARKS_EXCLUDES(lock_);

  // Does `requested` (a useTriggerBusType text, empty for any) accept a
  // terminal on a bus of type `terminalBusType`?
  static bool busTypeAccepts(const tQzString& requested, std::string_view terminalBusType);

  const tQzString& name() const { return name_; }
  qzTextReallocate reallocator() const { return reallocator_; }
  const tTerminalDictionary& dictionary() const { return dictionary_; }
  // Caller holds lock().
  uint32_t nextTicket() const QUARKS_REQUIRES(lock_) { return nextTicket_; }
  size_t routeCount() const QUARKS_REQUIRES(lock_) { return routes_.size(); }

  // Test hook: the ticket the next kept route gets (0: none left). Caller
  // holds lock().
  void TEST_setNextTicket(uint32_t ticket) QUARKS_REQUIRES(lock_) { nextTicket_ = ticket; }

 private:
  struct tOwnedRoute {
    tRoute* route;
    uint32_t seedIndex;
  };
  // The live candidates of one destination, in the order built; destroyed
  // with the list unless taken out.
  struct tCandidates {
    tCandidates() = default;
    ~tCandidates();
    tCandidates(const tCandidates&) = delete;
    tCandidates& operator=(const tCandidates&) = delete;
    void clear();

    tQzVector<tOwnedRoute> items;
  };

  using tRouteTable = std::map<uint32_t, tRoute*, std::less<uint32_t>,
                               tQzAllocator<std::pair<const uint32_t, tRoute*>>>;

  tFixedStatus discover();
  void requireFreshTicket() const QUARKS_REQUIRES(lock_);
  void tryCandidate(const tTerminal& source, const tTerminal& destination, const tSeed& seed,
                    uint32_t seedIndex, const tRouteModifiers& modifiers, tCandidates& out)
      QUARKS_REQUIRES(lock_);

  tQzString name_;
  qzTextReallocate reallocator_;
  uint32_t nextTicket_ QUARKS_GUARDED_BY(lock_) = 1;  // 0 once the last ticket is handed out
  tRouteTable routes_ QUARKS_GUARDED_BY(lock_);       // owned routes
  tTerminalDictionary dictionary_;
  // Scratch space of the calculation, reused from call to call; guarded by
  // lock_.
  tInterconnectRouteRequest request_ QUARKS_GUARDED_BY(lock_);
  tQzVector<const tTerminal*> sources_ QUARKS_GUARDED_BY(lock_);
  tCandidates candidates_ QUARKS_GUARDED_BY(lock_);
  // One reference on the registry of the session's name, taken by the first
  // MRU-compatible candidate and kept until the session goes, which its
  // candidates borrow instead of looking the registry up under the route lock.
  tWiredOrRegistry* registry_ QUARKS_GUARDED_BY(lock_) = nullptr;
  tFixedStatus lockStatus_;  // what making the lock reported
  quarks::tCriticalSection lock_ QUARKS_ACQUIRED_BEFORE(tWiredOrRegistry::tStripe::lock_,
                                                        tSharedRouteTracker::tShard::lock);
};

}  // namespace RoutingAdaptor
