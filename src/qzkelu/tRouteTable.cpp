/*
 * Lets a route enter and leave the reservations of the buses it uses, and fills, empties and lists
 * the sharded table of routes. A route passes its own device token and wired-or flag each time.
 */
#include "qzkelu/tRouteTable.h"

#include <algorithm>

namespace nQzkeluSim {

bool tSimRoute::conflictsWithReserved() const {
  for (const tResource& r : resources) {
    if (r.bus->conflicts(r.line, deviceToken, mruCompatibleWiredOr)) return true;
  }
  return false;
}

void tSimRoute::hold() {
  size_t added = 0;
  try {
    for (tResource& r : resources) {
      r.bus->add(r, deviceToken, mruCompatibleWiredOr);
      ++added;
    }
  } catch (...) {
    // An add may throw halfway. The entries made so far are taken out again, last first, so a
    // route holds all its resources or none.
    while (added > 0) {
      tResource& r = resources[--added];
      r.bus->remove(r, deviceToken, mruCompatibleWiredOr);
    }
    throw;
  }
}

void tSimRoute::release() {
  for (tResource& r : resources) r.bus->remove(r, deviceToken, mruCompatibleWiredOr);
}

void tRouteTable::insert(size_t home, std::unique_ptr<tSimRoute> route) {
  tShard& s = shards_[home % kShards];
  quarks::tMutexLock lock(s.mutex);
  const tKelRouteHandle handle = route->handle;
  s.routes.emplace(handle, std::move(route));
}

void tRouteTable::clear() {
  for (tShard& s : shards_) s.routes.clear();
}

std::vector<const tSimRoute*> tRouteTable::inHandleOrder() const {
  std::vector<const tSimRoute*> all;
  for (const tShard& s : shards_) {
    for (const auto& entry : s.routes) all.push_back(entry.second.get());
  }
  // Shards and hash maps have no useful order.
  std::sort(all.begin(), all.end(),
            [](const tSimRoute* a, const tSimRoute* b) { return a->handle < b->handle; });
  return all;
}

}  // namespace nQzkeluSim
