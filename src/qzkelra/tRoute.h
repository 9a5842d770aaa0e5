// A route joins one source terminal to one destination terminal over one
// line; it owns the manager's route object and uses the wired-OR registry of
// its session name (MRU-compatible wired-OR routes only).
//
// All operations run with the owning session's lock held. Shared places a
// route touches (the route lock, the lock of its line's stripe in its
// registry, the shared route tracker's shard lock) are taken one at a time
// inside that lock, except that a reservation holds its stripe's lock across
// the manager's reserve.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "quarks/threadAnnotations.h"
#include "qzkelra/tSharedRouteTracker.h"
#include "qzkelra/tTerminal.h"
#include "qzkelra/tWiredOrRegistry.h"
#include "qzkelra/types.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"
#include "status/Exception.h"

namespace RoutingAdaptor {

// The manager's status when it cannot be reached (its service lost or not
// answering). It says nothing about the route asked for: a call that meets
// it fails with it, and no candidate counts as refused for it.
constexpr int32_t kManagerLostCode = QZKELU_STATUS_NO_SERVICE;
// The message of that failure ("qzkelra_debug", with the error constant
// "status").
constexpr const char* kManagerLostMessage =
    "[qzkelra] tRoute: the interconnect manager service cannot be reached "
    "(QZKELU_STATUS_NO_SERVICE)";

// Tells the calculation that a candidate cannot be had; carries the two
// terminals of the refused route.
class RouteUnavailable : public virtual qzerr::ExceptionBase, public virtual std::runtime_error {
 public:
  RouteUnavailable(int32_t code, const char* file, int32_t line, const char* component,
                   const tTerminal& source, const tTerminal& destination);
  RouteUnavailable(const RouteUnavailable& other);
  RouteUnavailable& operator=(const RouteUnavailable&) = delete;

  tTerminal source;
  tTerminal destination;
};

enum tRouteState : uint32_t {
  kRouteCalculated = 0,
  kRouteReserved = 1,
  kRouteProgrammed = 2,
};

class tRoute {
 public:
  // Builds the route at the manager and works out its cost; the route keeps
  // copies of the texts. `source` and `destination` must outlive the route
  // (they are dictionary records). Raises RouteUnavailable when the registry
  // reports a conflict or the manager makes no route object; a manager that
  // cannot be reached (kManagerLostCode, at getInstance or createRoute) is
  // raised with kManagerLostMessage; other failures pass on unchanged.
  tRoute(const tQzString& sessionName, const tTerminal& source, const tTerminal& destination,
         uint32_t seedCost, const tQzString& sourceDeviceToken, uint32_t deviceNumber,
         const tRouteModifiers& modifiers);

  // The calculation's way to build a candidate: null, with nothing left
  // behind, where the constructor would raise RouteUnavailable; other
  // failures (a manager that cannot be reached included) pass on unchanged. The candidate reads
  // `sessionName`, `sourceDeviceToken` and `modifiers` in place until keep() copies the last two;
  // `sessionName` must outlive the route. `request` is scratch space for the manager's request,
  // reused from call to call. `sessionRegistry` is the caller's own reference on the registry of
  // `sessionName` (null until the first MRU-compatible candidate takes it), which the candidate
  // borrows instead of looking the registry up; the caller keeps it until the route is freed.
  static tRoute* makeCandidate(const tQzString& sessionName, const tTerminal& source,
                               const tTerminal& destination, uint32_t seedCost,
                               const tQzString& sourceDeviceToken, uint32_t deviceNumber,
                               const tRouteModifiers& modifiers, tInterconnectRouteRequest& request,
                               tWiredOrRegistry*& sessionRegistry);
  // What makeCandidate constructs (public for qzNew; the tag is private):
  // only the fields, nothing at the manager yet.
  struct tBorrow {};
  tRoute(tBorrow, const tQzString& sessionName, const tTerminal& source,
         const tTerminal& destination, uint32_t seedCost, const tQzString& sourceDeviceToken,
         uint32_t deviceNumber, const tRouteModifiers& modifiers);
  // Copies the texts a candidate reads in place, for a candidate that is kept.
  void keep();

  // Frees the route. Without destroyAtManager first it still gives the
  // registry reference back and deletes the manager's route object when the
  // manager can be had; nobody learns when it cannot.
  ~tRoute();
  tRoute(const tRoute&) = delete;
  tRoute& operator=(const tRoute&) = delete;

  // Destroy: gets the manager, gives the registry reference back and deletes
  // the manager's route object (its status ignored); the route then only
  // waits to be freed. When the manager cannot be had it raises that failure
  // and the route stays whole, so that destroying it can be tried again. The
  // reservation is not touched.
  void destroyAtManager();
  // For a route freed after destroyAtManager failed: its object stays at the
  // manager, and freeing the route no longer tries to delete it.
  void leaveAtManager() { interconnectRoute_ = 0; }

  // State changes; a wrong state raises QZKELRA_ERROR_WRONG_STATE, a manager
  // failure its code.
  // reserve is not checked by the thread-safety analysis: it holds its
  // stripe's lock (tOptionalGuard) only when the route has a registry, and
  // the analysis cannot follow a lock held on some paths only.
  void reserve() QUARKS_NO_THREAD_SAFETY_ANALYSIS;
  void program();
  void unprogram();
  void unreserve();

  uint32_t state() const { return state_; }
  uint32_t cost() const { return cost_; }
  const tQzString& sessionName() const { return *sessionName_; }
  const tQzString& sourceDeviceToken() const { return *sourceDeviceToken_; }
  const tTerminal& source() const { return *source_; }
  const tTerminal& destination() const { return *destination_; }
  const tRouteModifiers& modifiers() const { return *modifiers_; }
  // The request the route was made with, built anew.
  tInterconnectRouteRequest request() const;
  tKelRouteHandle interconnectRoute() const { return interconnectRoute_; }
  tRouteLink& registryLink() { return registryLink_; }
  // Used by the shared route tracker only, under its shard's lock.
  tSharedRouteTracker::tPosition& trackerPosition() { return trackerPosition_; }

  // Library start-up: the route lock could not be allocated.
  static void recordRouteLockOutOfMemory(tStatus& status);

 private:
  void requireState(uint32_t state) const;
  void fillRequest(tInterconnectRouteRequest& request) const;
  // Takes the registry reference, asks the manager for the route object and
  // works out the cost. False, with the status of the moment in `refusal`,
  // when the registry or the manager refuses the route; a manager that
  // cannot be reached is raised, not a refusal.
  bool open(tInterconnectRouteRequest& request, tPlainStatus& refusal,
            tWiredOrRegistry** sessionRegistry);
  void leaveSharedPlaces();
  // The stripe of the registry that holds the route's line; null without a
  // registry.
  tWiredOrRegistry::tStripe* wiredOrStripe();
  // Uses the caller's reference on the registry, taken first when null.
  void borrowRegistry(tWiredOrRegistry*& sessionRegistry);

  tRouteLink registryLink_{this};
  tSharedRouteTracker::tPosition trackerPosition_;
  // The texts read through the pointers below: the route's own copies, or,
  // for a candidate not kept, the caller's.
  const tQzString* sessionName_;
  const tQzString* sourceDeviceToken_;
  const tRouteModifiers* modifiers_;
  tQzString ownSessionName_;
  tQzString ownSourceDeviceToken_;
  tRouteModifiers ownModifiers_;
  // The session's dictionary records, which never change and outlive every
  // route of the session; the route reads them in place instead of copying.
  const tTerminal* source_;
  const tTerminal* destination_;
  uint32_t state_ = kRouteCalculated;
  uint32_t cost_;
  uint32_t deviceNumber_;
  // MRU-compatible routes only: the registry of the session name, on one
  // reference of the route's own, or, for a candidate, borrowed from the
  // session, which outlives its routes.
  tWiredOrRegistry* registry_ = nullptr;
  bool ownsRegistryReference_ = true;
  tKelRouteHandle interconnectRoute_ = 0;
};

// Line positions two routes share (0 when none).
uint32_t routeOverlap(const tRoute& a, const tRoute& b);

}  // namespace RoutingAdaptor
