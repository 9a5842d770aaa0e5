/*
 * Keeps one counted registry per session name in a global linked list, and files each registry's
 * routes under stripes chosen by source line. createRouteLock must succeed before acquire or a
 * last giveBack, which use the route lock unchecked. A reservation gets its stripe from stripeOf,
 * then holds that stripe's lock across conflicts and append; unlink takes the same lock itself.
 */
#include "qzkelra/tWiredOrRegistry.h"

#include <new>

#include "qzkelra/tRoute.h"
#include "status/Exception.h"
#include "status/tStatusTranslator.h"

namespace RoutingAdaptor {

namespace {

// The route lock and the global list it guards.
quarks::tCriticalSection* gRouteLock = nullptr;
tWiredOrRegistry* gRegistries QUARKS_GUARDED_BY(gRouteLock) = nullptr;
size_t gRegistryCount QUARKS_GUARDED_BY(gRouteLock) = 0;

}  // namespace

tWiredOrRegistry::tWiredOrRegistry(const tQzString& sessionName, tFixedStatus& status)
    : tWiredOrRegistry(sessionName, status, std::make_index_sequence<kStripes>()) {}

tWiredOrRegistry::~tWiredOrRegistry() = default;

tWiredOrRegistry* tWiredOrRegistry::acquire(const tQzString& sessionName) {
  quarks::tCriticalSectionGuard guard(*gRouteLock);
  for (tWiredOrRegistry* r = gRegistries; r != nullptr; r = r->next_) {
    if (r->sessionName_ == sessionName) {
      r->references_.fetch_add(1);
      return r;
    }
  }
  tOwnStatus status;
  tWiredOrRegistry* registry = nullptr;
  {
    tStatusTranslator translator(status.record);
    registry = qzNew<tWiredOrRegistry>(sessionName, translator.fixed());
  }
  if (registry == nullptr) throw std::bad_alloc();
  // A failed registry is not in the list yet, so it is freed without unlinking. A good one already
  // counts one reference, the caller's.
  if (status.record.code < 0) {
    qzDelete(registry);
    throwStatus(status.record);
  }
  registry->next_ = gRegistries;
  if (gRegistries != nullptr) gRegistries->previous_ = registry;
  gRegistries = registry;
  ++gRegistryCount;
  return registry;
}

void tWiredOrRegistry::giveBack(tWiredOrRegistry* registry) {
  if (registry == nullptr) return;
  // While others hold references, this one goes without the route lock;
  // the step to zero is taken under it, where acquire cannot find the
  // registry at the same time.
  uint32_t references = registry->references_.load();
  // A failed exchange reloads the count: of two callers that both read 2, one stores 1, and the
  // other then sees 1 and goes on to the lock.
  while (references > 1) {
    if (registry->references_.compare_exchange_weak(references, references - 1)) return;
  }
  quarks::tCriticalSectionGuard guard(*gRouteLock);
  // fetch_sub returns the earlier value. If acquire raised 1 to 2 before this caller got the lock,
  // it returns 2 and the registry stays.
  if (registry->references_.fetch_sub(1) > 1) return;
  if (registry->previous_ != nullptr) {
    registry->previous_->next_ = registry->next_;
  } else {
    gRegistries = registry->next_;
  }
  if (registry->next_ != nullptr) registry->next_->previous_ = registry->previous_;
  --gRegistryCount;
  qzDelete(registry);
}

tWiredOrRegistry::tStripe& tWiredOrRegistry::stripeOf(const tRoute& route) {
  // Bus type 2 with line identity 5 gives the key 0x200000005; the multiplication lets both halves
  // influence the stripe number.
  const uint64_t key =
      static_cast<uint64_t>(route.source().busTypeCode) << 32 | lineIdentity(route.source());
  return stripes_[((key * 0x9e3779b97f4a7c15ull) >> 32) % kStripes];
}

bool tWiredOrRegistry::tStripe::conflicts(const tRoute& route) const {
  // The list is a ring, so the walk stops at the head, whose owner is null.
  for (const tRouteLink* link = routes_.next; link != &routes_; link = link->next) {
    const tRoute& listed = *link->owner;
    if (routeOverlap(listed, route) > 0 &&
        listed.modifiers().wiredOrGroupName != route.modifiers().wiredOrGroupName) {
      return true;
    }
  }
  return false;
}

void tWiredOrRegistry::tStripe::append(tRoute& route) {
  tRouteLink& link = route.registryLink();
  // Linking a listed route twice would break the ring. In an empty list routes_.previous is the
  // head itself, so no special case is needed.
  if (link.linked()) return;
  link.previous = routes_.previous;
  link.next = &routes_;
  routes_.previous->next = &link;
  routes_.previous = &link;
}

void tWiredOrRegistry::unlink(tRoute& route) {
  quarks::tCriticalSectionGuard guard(stripeOf(route).lock_);
  tRouteLink& link = route.registryLink();
  if (!link.linked()) return;
  link.previous->next = link.next;
  link.next->previous = link.previous;
  // A link to itself marks the route as unlisted, so a second unlink does nothing and append
  // accepts it again.
  link.next = link.previous = &link;
}

void tWiredOrRegistry::createRouteLock(tStatus& status) {
  if (status.code < 0) return;
  quarks::tCriticalSection* lock = nullptr;
  {
    tStatusTranslator translator(status);
    lock = qzNew<quarks::tCriticalSection>(translator.fixed());
  }
  if (lock == nullptr) {
    tRoute::recordRouteLockOutOfMemory(status);
  } else if (!lock->initialised()) {
    qzDelete(lock);
  } else {
    gRouteLock = lock;
  }
}

void tWiredOrRegistry::destroyRouteLock() {
  qzDelete(gRouteLock);
  gRouteLock = nullptr;
}

size_t tWiredOrRegistry::TEST_count() {
  quarks::tCriticalSectionGuard guard(*gRouteLock);
  return gRegistryCount;
}

}  // namespace RoutingAdaptor
