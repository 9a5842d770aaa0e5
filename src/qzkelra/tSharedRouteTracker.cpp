#include "qzkelra/tSharedRouteTracker.h"

#include <algorithm>

#include "qzkelra/tRoute.h"
#include "status/Exception.h"
#include "status/tStatusTranslator.h"

namespace RoutingAdaptor {

namespace {
tSharedRouteTracker* gTracker = nullptr;
}  // namespace

tSharedRouteTracker::tSharedRouteTracker(tFixedStatus& status) : lock_(status) {}

tSharedRouteTracker::~tSharedRouteTracker() = default;

void tSharedRouteTracker::create(tStatus& status) {
  if (status.code < 0) return;
  tSharedRouteTracker* tracker = nullptr;
  {
    tStatusTranslator translator(status);
    tracker = qzNew<tSharedRouteTracker>(translator.fixed());
  }
  if (tracker == nullptr) {
    recordRaise(status, -50352, "(-352 + -50000)", __FILE__, __LINE__, kComponent);
  } else if (status.code < 0) {
    qzDelete(tracker);
  } else {
    gTracker = tracker;
  }
}

void tSharedRouteTracker::destroy() {
  qzDelete(gTracker);
  gTracker = nullptr;
}

tSharedRouteTracker* tSharedRouteTracker::instance() { return gTracker; }

void tSharedRouteTracker::add(tRoute& route) {
  quarks::tCriticalSectionGuard guard(lock_);
  table_.insert({tKey{&route.sessionName(), &route.sourceDeviceToken()}, &route});
}

void tSharedRouteTracker::remove(tRoute& route) {
  quarks::tCriticalSectionGuard guard(lock_);
  auto range = table_.equal_range(tKey{&route.sessionName(), &route.sourceDeviceToken()});
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == &route) {
      table_.erase(it);
      return;
    }
  }
}

uint32_t tSharedRouteTracker::largestOverlap(const tRoute& route) {
  quarks::tCriticalSectionGuard guard(lock_);
  uint32_t largest = 0;
  auto range = table_.equal_range(tKey{&route.sessionName(), &route.sourceDeviceToken()});
  for (auto it = range.first; it != range.second; ++it) {
    largest = std::max(largest, routeOverlap(*it->second, route));
  }
  return largest;
}

size_t tSharedRouteTracker::size() {
  quarks::tCriticalSectionGuard guard(lock_);
  return table_.size();
}

}  // namespace RoutingAdaptor
