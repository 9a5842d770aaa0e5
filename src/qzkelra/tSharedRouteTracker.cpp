/*
 * Counts reserved routes by line and index span, so that the longest stretch a candidate shares
 * with them can be found without visiting each route. A route is turned into a line key, whose
 * hash picks a shard; the shard's map leads to a line record holding counted spans. add leaves the
 * shard, line and span in the route's position, and remove goes straight back through it, with no
 * key to rebuild. Line records come with their first span and go with their last.
 */
#include "qzkelra/tSharedRouteTracker.h"

#include <algorithm>
#include <functional>
#include <new>

#include "qzkelra/tRoute.h"
#include "status/Exception.h"
#include "status/tStatusTranslator.h"

namespace RoutingAdaptor {

namespace {

tSharedRouteTracker* gTracker = nullptr;

std::string_view view(const tQzString& text) { return {text.data(), text.size()}; }

// Direction does not matter: bus indices 5 and 2 give low 2, high 5, stored as 0x0000000200000005.
uint64_t spanOf(const tRoute& route) {
  const uint32_t a = route.source().busIndex;
  const uint32_t b = route.destination().busIndex;
  return static_cast<uint64_t>(std::min(a, b)) << 32 | std::max(a, b);
}

}  // namespace

// Takes over the hash already worked out, so that key() finds the same bucket the record was
// entered under.
tSharedRouteTracker::tLine::tLine(const tLineKey& key)
    : sessionName(key.sessionName.data(), key.sessionName.size()),
      deviceToken(key.deviceToken.data(), key.deviceToken.size()),
      busTypeCode(key.busTypeCode),
      lineIdentity(key.lineIdentity),
      hash(key.hash) {}

tSharedRouteTracker::tShard::~tShard() {
  for (auto& entry : lines) qzDelete(entry.second);
}

// The index sequence builds the shards in place, since a shard with its lock cannot be copied; all
// report into the one status.
tSharedRouteTracker::tSharedRouteTracker(tFixedStatus& status)
    : tSharedRouteTracker(status, std::make_index_sequence<kShards>()) {}

tSharedRouteTracker::~tSharedRouteTracker() = default;

void tSharedRouteTracker::create(tStatus& status) {
  if (status.code < 0) return;
  tSharedRouteTracker* tracker = nullptr;
  {
    tStatusTranslator translator(status);
    tracker = qzNew<tSharedRouteTracker>(translator.fixed());
  }
  if (tracker == nullptr) {
    recordRaise(status, qzerr::kOutOfMemory, __FILE__, __LINE__, kComponent);
  } else if (status.code < 0) {
    // A shard lock that failed leaves an error in the status, and such a tracker is never
    // published.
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

// The key only views the route's texts, so it must not outlast them.
tSharedRouteTracker::tLineKey tSharedRouteTracker::keyOf(const tRoute& route) {
  tLineKey key{view(route.sessionName()), view(route.sourceDeviceToken()),
               route.source().busTypeCode, lineIdentity(route.source()), 0};
  size_t h = std::hash<std::string_view>()(key.deviceToken);
  h ^= std::hash<std::string_view>()(key.sessionName) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= (static_cast<size_t>(key.busTypeCode) << 16 ^ key.lineIdentity) * 0x9e3779b97f4a7c15ull;
  key.hash = h;
  return key;
}

tSharedRouteTracker::tShard& tSharedRouteTracker::shardOf(const tLineKey& key) {
  // The high bits: the map inside the shard uses the low ones.
  return shards_[(key.hash >> 24) % kShards];
}

void tSharedRouteTracker::add(tRoute& route) {
  tPosition& position = route.trackerPosition();
  if (position.shard != nullptr) return;
  const tLineKey key = keyOf(route);
  tShard& shard = shardOf(key);
  quarks::tCriticalSectionGuard guard(shard.lock);
  auto found = shard.lines.find(key);
  tLine* line = found != shard.lines.end() ? found->second : nullptr;
  const bool made = line == nullptr;
  if (made) {
    line = qzNew<tLine>(key);
    if (line == nullptr) throw std::bad_alloc();
    try {
      // Enters the line's own key: one viewing the route's texts would dangle once the route is
      // freed.
      shard.lines.emplace(line->key(), line);
    } catch (...) {
      qzDelete(line);
      throw;
    }
  }
  try {
    // A span already present keeps its count; a new one starts at 0 and is raised below, once
    // nothing more can throw.
    position.span = line->spans.emplace(spanOf(route), 0).first;
  } catch (...) {
    // A line just made has no span yet, so no later remove would reach it to free it.
    if (made) {
      shard.lines.erase(line->key());
      qzDelete(line);
    }
    throw;
  }
  ++position.span->second;
  position.line = line;
  position.shard = &shard;
  ++shard.routes;
}

void tSharedRouteTracker::remove(tRoute& route) {
  tPosition& position = route.trackerPosition();
  tShard* shard = position.shard;
  if (shard == nullptr) return;
  quarks::tCriticalSectionGuard guard(shard->lock);
  tLine* line = position.line;
  // Map iterators survive changes to other spans, so the stored one is still good here.
  if (--position.span->second == 0) line->spans.erase(position.span);
  if (line->spans.empty()) {
    // Erase before freeing, because the map key views texts the line owns.
    shard->lines.erase(line->key());
    qzDelete(line);
  }
  --shard->routes;
  position = tPosition();
}

uint32_t tSharedRouteTracker::largestOverlap(const tRoute& route) {
  const tLineKey key = keyOf(route);
  tShard& shard = shardOf(key);
  const uint64_t span = spanOf(route);
  const uint32_t low = static_cast<uint32_t>(span >> 32);
  const uint32_t high = static_cast<uint32_t>(span);
  const uint32_t most = high - low + 1;
  quarks::tCriticalSectionGuard guard(shard.lock);
  auto found = shard.lines.find(key);
  if (found == shard.lines.end()) return 0;
  uint32_t largest = 0;
  // Spans by their low end: past `high` nothing overlaps, and past `low` a
  // span can share at most what lies from its low end to `high`.
  for (const auto& entry : found->second->spans) {
    const uint32_t otherLow = static_cast<uint32_t>(entry.first >> 32);
    const uint32_t otherHigh = static_cast<uint32_t>(entry.first);
    if (otherLow > high) break;
    // For 2..5 with 2 already found, a span starting at 4 can share at most 5 - 4 + 1 = 2, so the
    // search ends. Spans starting at or below `low` are not cut short, as a later one may reach
    // further.
    if (otherLow > low && high - otherLow + 1 <= largest) break;
    const uint32_t from = std::max(low, otherLow);
    const uint32_t to = std::min(high, otherHigh);
    if (from <= to) largest = std::max(largest, to - from + 1);
    if (most != 0 && largest == most) break;  // 0: the span wrapped
  }
  return largest;
}

size_t tSharedRouteTracker::size() {
  size_t total = 0;
  for (tShard& shard : shards_) {
    // Shards are locked in turn, so the total is no single snapshot while other sessions add or
    // remove routes.
    quarks::tCriticalSectionGuard guard(shard.lock);
    total += shard.routes;
  }
  return total;
}

}  // namespace RoutingAdaptor
