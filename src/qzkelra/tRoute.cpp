#include "qzkelra/tRoute.h"

#include <algorithm>
#include <new>

#include "qzkelra/tSharedRouteTracker.h"

namespace RoutingAdaptor {

namespace {

// Runs one manager operation with a status that starts at 0, is passed to
// getInstance and then to the operation; a negative value after either call
// is raised.
template <class Operation>
void callManager(Operation operation) {
  tPlainStatus status = 0;
  iKelManager2* manager = iKelManager2::getInstance(status);
  raiseIfNegative(__FILE__, __LINE__, kComponent, status);
  if (manager == nullptr) raiseIfNegative(__FILE__, __LINE__, kComponent, QZKELRA_ERROR_NOT_FOUND);
  operation(*manager, status);
  raiseIfNegative(__FILE__, __LINE__, kComponent, status);
}

// Raises a manager that cannot be reached (at the caller's `line`), the
// manager's other statuses left to the caller.
void raiseIfManagerLost(int32_t line, tPlainStatus status) {
  if (status != kManagerLostCode) return;
  raise(kManagerLostCode, "status", __FILE__, line, kComponent,
        {{"qzkelra_debug", kManagerLostMessage}});
}

void assignText(tKelText& text, std::string_view value) {
  text.assign(value.data(), value.size());
  // The text reports a failed allocation by a flag; unchecked, an incomplete name could go to the
  // manager.
  if (text.allocFailed()) throw std::bad_alloc();
}

// The index span of a route: from the smaller to the larger bus index of its
// two terminals.
void span(const tRoute& route, uint32_t& low, uint32_t& high) {
  low = std::min(route.source().busIndex, route.destination().busIndex);
  high = std::max(route.source().busIndex, route.destination().busIndex);
}

}  // namespace

RouteUnavailable::RouteUnavailable(int32_t code, const char* file, int32_t line,
                                   const char* component, const tTerminal& source,
                                   const tTerminal& destination)
    : ExceptionBase(),
      std::runtime_error("Route Unavailable Error"),
      source(source),
      destination(destination) {
  fillException(*this, code, nullptr, file, line, component, {});
}

RouteUnavailable::RouteUnavailable(const RouteUnavailable& other)
    : ExceptionBase(),
      std::runtime_error(other),
      source(other.source),
      destination(other.destination) {
  // The virtual base is default-constructed above, not copied, so the other exception's status has
  // to be brought over here.
  merge(status, const_cast<RouteUnavailable&>(other).status);
}

uint32_t lineIdentity(const tTerminal& terminal) {
  // An explicit line id wins; the bus type is looked at only for terminals without one.
  if (terminal.lineId != kNoLineId) return terminal.lineId;
  if (terminal.busType == "PXIe_DStar_Controller") return terminal.busLine / 3;
  if (terminal.busType == "PXIe_DStar" || terminal.busType == "PXI_Star") {
    return terminal.parentLine;
  }
  return terminal.busLine;
}

// Counts the bus indexes both spans contain, ends included, for routes whose sources agree in bus
// type and line identity. Spans 1 to 4 and 3 to 6 meet in 3 to 4, which gives 2.
uint32_t routeOverlap(const tRoute& a, const tRoute& b) {
  if (a.source().busTypeCode != b.source().busTypeCode) return 0;
  if (lineIdentity(a.source()) != lineIdentity(b.source())) return 0;
  uint32_t lowA, highA, lowB, highB;
  span(a, lowA, highA);
  span(b, lowB, highB);
  uint32_t low = std::max(lowA, lowB);
  uint32_t high = std::min(highA, highB);
  // Disjoint spans must be caught before subtracting, as the values are unsigned: 1 to 2 and 5 to
  // 6 give low 5 and high 2, and the difference would wrap.
  return low > high ? 0 : high - low + 1;
}

tRoute::tRoute(tBorrow, const tQzString& sessionName, const tTerminal& source,
               const tTerminal& destination, uint32_t seedCost, const tQzString& sourceDeviceToken,
               uint32_t deviceNumber, const tRouteModifiers& modifiers)
    : sessionName_(&sessionName),
      sourceDeviceToken_(&sourceDeviceToken),
      modifiers_(&modifiers),
      source_(&source),
      destination_(&destination),
      cost_(seedCost),
      deviceNumber_(deviceNumber) {}

tRoute::tRoute(const tQzString& sessionName, const tTerminal& source, const tTerminal& destination,
               uint32_t seedCost, const tQzString& sourceDeviceToken, uint32_t deviceNumber,
               const tRouteModifiers& modifiers)
    : tRoute(tBorrow{}, sessionName, source, destination, seedCost, sourceDeviceToken, deviceNumber,
             modifiers) {
  // From here on a failure runs the destructor, which gives back what open()
  // took.
  ownSessionName_ = sessionName;
  // keep() leaves the session name alone, so this constructor redirects that pointer itself.
  sessionName_ = &ownSessionName_;
  keep();
  tInterconnectRouteRequest request;
  tPlainStatus refusal = 0;
  if (!open(request, refusal, nullptr)) {
    throw RouteUnavailable(refusal, __FILE__, __LINE__, kComponent, *source_, *destination_);
  }
}

tRoute* tRoute::makeCandidate(const tQzString& sessionName, const tTerminal& source,
                              const tTerminal& destination, uint32_t seedCost,
                              const tQzString& sourceDeviceToken, uint32_t deviceNumber,
                              const tRouteModifiers& modifiers, tInterconnectRouteRequest& request,
                              tWiredOrRegistry*& sessionRegistry) {
  tRoute* route = qzNew<tRoute>(tBorrow{}, sessionName, source, destination, seedCost,
                                sourceDeviceToken, deviceNumber, modifiers);
  if (route == nullptr) throw std::bad_alloc();
  bool made = false;
  try {
    tPlainStatus refusal = 0;
    made = route->open(request, refusal, &sessionRegistry);
  } catch (...) {
    // Deleting runs the destructor, which hands back whatever open() had taken before it threw.
    // The refusal path below relies on the same.
    qzDelete(route);
    throw;
  }
  if (made) return route;
  qzDelete(route);
  return nullptr;
}

void tRoute::keep() {
  // The pointer comparison makes a second call do nothing. Each text is copied before its pointer
  // moves, so a copy that throws leaves the pointer on the caller's text.
  if (sourceDeviceToken_ != &ownSourceDeviceToken_) {
    ownSourceDeviceToken_ = *sourceDeviceToken_;
    sourceDeviceToken_ = &ownSourceDeviceToken_;
  }
  if (modifiers_ != &ownModifiers_) {
    ownModifiers_ = *modifiers_;
    modifiers_ = &ownModifiers_;
  }
}

void tRoute::fillRequest(tInterconnectRouteRequest& request) const {
  assignText(request.sourceBus, source_->interconnectBusName);
  assignText(request.destinationBus, destination_->interconnectBusName);
  assignText(request.deviceToken, *sourceDeviceToken_);
  request.deviceNumber = deviceNumber_;
  // The manager is given line identities, the same numbers that routeOverlap compares, not the raw
  // bus lines.
  request.sourceLine = lineIdentity(*source_);
  request.destinationLine = lineIdentity(*destination_);
  request.mruCompatibleWiredOr = modifiers_->mruCompatibleWiredOr;
  request.calculateIgnoresReservations = modifiers_->calculateIgnoresReservations;
}

tInterconnectRouteRequest tRoute::request() const {
  tInterconnectRouteRequest request;
  fillRequest(request);
  return request;
}

bool tRoute::open(tInterconnectRouteRequest& request, tPlainStatus& refusal,
                  tWiredOrRegistry** sessionRegistry) {
  fillRequest(request);
  if (modifiers_->mruCompatibleWiredOr) {
    if (sessionRegistry == nullptr) {
      registry_ = tWiredOrRegistry::acquire(*sessionName_);
    } else {
      // Borrowed: the session's reference outlives its routes.
      borrowRegistry(*sessionRegistry);
    }
  }
  tPlainStatus status = 0;
  iKelManager2* manager = iKelManager2::getInstance(status);
  raiseIfManagerLost(__LINE__, status);
  raiseIfNegative(__FILE__, __LINE__, kComponent, status);
  if (manager == nullptr) raiseIfNegative(__FILE__, __LINE__, kComponent, QZKELRA_ERROR_NOT_FOUND);
  if (registry_ != nullptr) {
    quarks::tCriticalSectionGuard guard(registry_->stripeOf(*this).lock());
    if (registry_->stripeOf(*this).conflicts(*this)) {
      refusal = status;
      return false;
    }
  }
  tKelRouteHandle handle = 0;
  manager->createRoute(request, handle, status);
  if (handle == 0) {
    // Any other status with no route object is the manager's refusal.
    raiseIfManagerLost(__LINE__, status);
    refusal = status;
    return false;
  }
  interconnectRoute_ = handle;
  // Line cost: two units per index step plus two, less what a reserved
  // route of the same device on the same chassis already holds.
  int32_t difference = static_cast<int32_t>(source_->busIndex - destination_->busIndex);
  uint32_t distance =
      difference < 0 ? 0u - static_cast<uint32_t>(difference) : static_cast<uint32_t>(difference);
  tSharedRouteTracker* tracker = tSharedRouteTracker::instance();
  uint32_t shared = tracker != nullptr ? tracker->largestOverlap(*this) : 0;
  cost_ += (distance * 2 + 2 - shared) * 50;
  return true;
}

tRoute::~tRoute() {
  // Routes freed without destroyAtManager (candidates that lost, routes of a
  // failed call, a session's leftovers) go as far as the manager lets them.
  leaveSharedPlaces();
  if (ownsRegistryReference_) tWiredOrRegistry::giveBack(registry_);
  // A route refused or failed while being made has no route object.
  if (interconnectRoute_ == 0) return;
  tPlainStatus status = 0;
  iKelManager2* manager = iKelManager2::getInstance(status);
  if (status >= 0 && manager != nullptr) manager->deleteRoute(interconnectRoute_, status);
}

void tRoute::destroyAtManager() {
  tPlainStatus status = 0;
  iKelManager2* manager = iKelManager2::getInstance(status);
  raiseIfNegative(__FILE__, __LINE__, kComponent, status);
  if (manager == nullptr) raiseIfNegative(__FILE__, __LINE__, kComponent, QZKELRA_ERROR_NOT_FOUND);
  leaveSharedPlaces();
  if (ownsRegistryReference_) tWiredOrRegistry::giveBack(registry_);
  registry_ = nullptr;
  manager->deleteRoute(interconnectRoute_, status);  // its status is not looked at
  interconnectRoute_ = 0;
}

void tRoute::leaveSharedPlaces() {
  // A route freed while still reserved must not stay reachable from the
  // shared places that point at it.
  if (state_ == kRouteCalculated) return;
  // Programmed routes come through here as well as reserved ones, because programming keeps the
  // entries that reserve() made.
  if (tSharedRouteTracker* tracker = tSharedRouteTracker::instance()) tracker->remove(*this);
  if (registry_ != nullptr) registry_->unlink(*this);
}

void tRoute::requireState(uint32_t state) const {
  if (state_ != state) raise(qzerr::kWrongState, __FILE__, __LINE__, kComponent);
}

void tRoute::reserve() {
  requireState(kRouteCalculated);
  {
    // Check, reserve and listing: one step for the routes of its line's stripe.
    tWiredOrRegistry::tStripe* stripe = wiredOrStripe();
    quarks::tOptionalGuard guard(stripe != nullptr ? &stripe->lock() : nullptr);
    if (stripe != nullptr && stripe->conflicts(*this)) {
      raiseIfNegative(__FILE__, __LINE__, kComponent, QZKELRA_ERROR_WIRED_OR_CONFLICT);
    }
    callManager([&](iKelManager2& m, tPlainStatus& s) { m.reserve(interconnectRoute_, s); });
    if (stripe != nullptr) stripe->append(*this);
  }
  state_ = kRouteReserved;
  try {
    if (tSharedRouteTracker* tracker = tSharedRouteTracker::instance()) tracker->add(*this);
  } catch (...) {
    try {
      unreserve();
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
}

void tRoute::program() {
  requireState(kRouteReserved);
  callManager([&](iKelManager2& m, tPlainStatus& s) { m.program(interconnectRoute_, s); });
  // Reached only when the manager succeeded; after a failure the route is still reserved and can
  // be programmed again or unreserved.
  state_ = kRouteProgrammed;
}

void tRoute::unprogram() {
  requireState(kRouteProgrammed);
  callManager([&](iKelManager2& m, tPlainStatus& s) { m.unprogram(interconnectRoute_, s); });
  state_ = kRouteReserved;
}

void tRoute::unreserve() {
  requireState(kRouteReserved);
  // Undoes reserve() backwards: tracker, registry, then manager. The state changes last, so if the
  // manager fails the route still counts as reserved.
  if (tSharedRouteTracker* tracker = tSharedRouteTracker::instance()) tracker->remove(*this);
  if (registry_ != nullptr) registry_->unlink(*this);
  callManager([&](iKelManager2& m, tPlainStatus& s) { m.unreserve(interconnectRoute_, s); });
  state_ = kRouteCalculated;
}

void tRoute::recordRouteLockOutOfMemory(tStatus& status) {
  recordRaise(status, qzerr::kOutOfMemory, __FILE__, __LINE__, kComponent);
}

tWiredOrRegistry::tStripe* tRoute::wiredOrStripe() {
  return registry_ != nullptr ? &registry_->stripeOf(*this) : nullptr;
}

void tRoute::borrowRegistry(tWiredOrRegistry*& sessionRegistry) {
  // Counting one reference per candidate would make every session of the
  // chassis write to the same count.
  if (sessionRegistry == nullptr) sessionRegistry = tWiredOrRegistry::acquire(*sessionName_);
  registry_ = sessionRegistry;
  ownsRegistryReference_ = false;
}

}  // namespace RoutingAdaptor
