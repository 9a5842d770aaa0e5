// Wired-OR registries: one per session name (shared by the sessions of one
// chassis), listing the reserved MRU-compatible wired-OR routes of that name
// so that routes of different wired-OR groups stay off shared line positions.
//
// Two routes can only conflict when their sources share bus type and line
// identity (routeOverlap), so a registry keeps its routes in stripes by that
// line key: a route's conflict check, the manager's reserve and its listing
// need only its own stripe, and sessions of one chassis that work on other
// lines do not wait for each other (two lines share a stripe only when their
// keys hash alike).
//
// Locks: the route lock (library-wide) guards the global list of registries
// and every reference count's step to zero; each stripe's own lock guards its
// route list. A caller holds at most one of these locks at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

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
  // Gives a reference back; the last one frees the registry. Null does
  // nothing. Only the last one takes the route lock.
  static void giveBack(tWiredOrRegistry* registry);

  // Library start-up and shut-down of the route lock; creation does nothing
  // when `status` holds an error and reports QZKELRA_ERROR_OUT_OF_MEMORY
  // (file tRoute) when the lock cannot be allocated.
  static void createRouteLock(tStatus& status);
  static void destroyRouteLock();

  // The listed routes of the lines whose key falls on the stripe.
  class tStripe {
   public:
    explicit tStripe(tFixedStatus& status) : lock_(status) {}
    tStripe(const tStripe&) = delete;
    tStripe& operator=(const tStripe&) = delete;

    // Held by a reservation across its conflict check, the manager's
    // reserve and the insertion into the list.
    quarks::tCriticalSection& lock() QUARKS_RETURN_CAPABILITY(lock_) { return lock_; }
    // Caller holds lock(): true when a listed route of another wired-OR group
    // shares a line position with `route`, which belongs to this stripe.
    bool conflicts(const tRoute& route) const QUARKS_REQUIRES(lock_);
    // Caller holds lock(); `route` belongs to this stripe.
    void append(tRoute& route) QUARKS_REQUIRES(lock_);

   private:
    friend class tWiredOrRegistry;
    friend class tSession;  // names lock_ in its lock order
    quarks::tCriticalSection lock_;
    tRouteLink routes_ QUARKS_GUARDED_BY(lock_){nullptr};  // list head
    [[maybe_unused]] char padding_[64];  // keeps neighbouring stripes' locks off one cache line
  };

  // The stripe of the route's source line; the same for the route's life.
  tStripe& stripeOf(const tRoute& route);
  // Takes the stripe's lock itself; a route not in the list is left alone.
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
  // Raised by acquire under the route lock; lowered without it while others
  // remain, and its step to zero happens under it.
  std::atomic<uint32_t> references_{1};

  static constexpr size_t kStripes = 64;

  template <size_t... I>
  tWiredOrRegistry(const tQzString& sessionName, tFixedStatus& status, std::index_sequence<I...>)
      : sessionName_(sessionName), stripes_{{(static_cast<void>(I), tStripe(status))...}} {}

  std::array<tStripe, kStripes> stripes_;
};

}  // namespace RoutingAdaptor
