// Wired-OR registries: one per session name (shared by the sessions of one
// chassis), listing the reserved MRU-compatible wired-OR routes of that name
// so that routes of different wired-OR groups stay off shared line positions.
//
// Locks: the route lock (library-wide) guards the global list of registries
// and every reference count's step to zero; each registry's own lock guards
// its route list. Neither is held while the other is taken. A holder of a
// reference may take another (share) without the route lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "quarks/synchronization.h"
#include "qzhuxu/tQzAllocator.h"
#include "status/tStatus.h"

namespace RoutingAdaptor {

class tRoute;

// A route's membership in its registry's list: linked to itself while the
// route is in no list.
struct tRouteLink {
  explicit tRouteLink(tRoute* route) : owner(route) {}
  tRouteLink(const tRouteLink&) = delete;
  tRouteLink& operator=(const tRouteLink&) = delete;
  bool linked() const { return next != this; }

  tRouteLink* next = this;
  tRouteLink* previous = this;
  tRoute* owner;  // null for a list head
};

class tWiredOrRegistry {
 public:
  // A reference on the registry of `sessionName`, made when there is none.
  // Raises std::bad_alloc (or a lock failure) when a new one cannot be made.
  static tWiredOrRegistry* acquire(const tQzString& sessionName);
  // A further reference on `registry`, of which the caller holds one; takes
  // no lock.
  static tWiredOrRegistry* share(tWiredOrRegistry* registry);
  // Gives a reference back; the last one frees the registry. Null does
  // nothing. Only the last one takes the route lock.
  static void giveBack(tWiredOrRegistry* registry);

  // Library start-up and shut-down of the route lock; creation does nothing
  // when `status` holds an error and reports -50352 (file tRoute) when the
  // lock cannot be allocated.
  static void createRouteLock(tStatus& status);
  static void destroyRouteLock();

  // The registry's own lock: held by a reservation across its conflict check,
  // the manager's reserve and the insertion into the list.
  quarks::tCriticalSection& lock() { return lock_; }
  // Caller holds lock(): true when a listed route of another wired-OR group
  // shares a line position with `route`.
  bool conflicts(const tRoute& route) const;
  // Caller holds lock().
  void append(tRoute& route);
  // Takes the lock itself; a route not in the list is left alone.
  void unlink(tRoute& route);

  const tQzString& sessionName() const { return sessionName_; }
  uint32_t references() const { return references_.load(); }
  // Test access: the number of registries alive.
  static size_t TEST_count();

  // Made and freed only by acquire and giveBack.
  tWiredOrRegistry(const tQzString& sessionName, tFixedStatus& status);
  ~tWiredOrRegistry();
  tWiredOrRegistry(const tWiredOrRegistry&) = delete;
  tWiredOrRegistry& operator=(const tWiredOrRegistry&) = delete;

 private:
  tWiredOrRegistry* next_ = nullptr;  // global list links, guarded by the route lock
  tWiredOrRegistry* previous_ = nullptr;
  tQzString sessionName_;
  // Raised by share without a lock; its step to zero, and every raise from
  // zero's neighbour by acquire, happen under the route lock.
  std::atomic<uint32_t> references_{1};
  quarks::tCriticalSection lock_;
  tRouteLink routes_{nullptr};  // list head, guarded by lock_
};

}  // namespace RoutingAdaptor
