// Every reserved route of the library, keyed by (session name, source device
// token), so that a candidate can be made cheaper where it runs along lines
// the same device already holds on the same chassis.
//
// The tracker points at routes without owning them; its keys refer to the
// routes' own texts, so a route leaves the tracker before it is destroyed.
// One lock guards the table; no other lock is taken under it.
#pragma once

#include <cstdint>
#include <map>

#include "quarks/synchronization.h"
#include "qzhuxu/tQzAllocator.h"
#include "status/tStatus.h"

namespace RoutingAdaptor {

class tRoute;

class tSharedRouteTracker {
 public:
  explicit tSharedRouteTracker(tFixedStatus& status);
  ~tSharedRouteTracker();
  tSharedRouteTracker(const tSharedRouteTracker&) = delete;
  tSharedRouteTracker& operator=(const tSharedRouteTracker&) = delete;

  // Library start-up and shut-down of the one tracker. Creation does nothing
  // when `status` holds an error; out of memory gives -50352.
  static void create(tStatus& status);
  static void destroy();
  // The library's tracker (null before start-up and after shut-down).
  static tSharedRouteTracker* instance();

  // Inserts after the entries of an equal key; raises std::bad_alloc.
  void add(tRoute& route);
  // Erases the first entry of the route's key that is this route.
  void remove(tRoute& route);
  // The largest overlap of `route` with a route under the same key; 0 when
  // there is none.
  uint32_t largestOverlap(const tRoute& route);
  size_t size();

 private:
  struct tKey {
    const tQzString* sessionName;
    const tQzString* deviceToken;
  };
  struct tKeyLess {
    bool operator()(const tKey& a, const tKey& b) const {
      int c = a.sessionName->compare(*b.sessionName);
      return c != 0 ? c < 0 : a.deviceToken->compare(*b.deviceToken) < 0;
    }
  };
  using tTable =
      std::multimap<tKey, tRoute*, tKeyLess, tQzAllocator<std::pair<const tKey, tRoute*>>>;

  quarks::tCriticalSection lock_;
  tTable table_;  // guarded by lock_
};

}  // namespace RoutingAdaptor
