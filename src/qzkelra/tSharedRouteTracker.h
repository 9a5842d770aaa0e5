// Every reserved route of the library, keyed by (session name, source device
// token), so that a candidate can be made cheaper where it runs along lines
// the same device already holds on the same chassis.
//
// Only what an overlap depends on is kept: per key, bus type code and line
// identity of the route's source, then its index span, counted. The largest
// overlap thus visits the distinct spans of one line, not every route of the
// key, and a tracked route keeps its position so that removal is O(1).
//
// Routes of different session names never meet in the data, nor do routes
// of one key on different lines: the table is split into shards by the
// whole line key (session name, device token, bus type, line identity),
// each behind its own lock, so that sessions of other chassis, and sessions
// of one chassis on other lines, are not serialised by one lock (two keys
// share a shard only when their hashes do). Each operation takes the lock of
// one shard and no other lock under it. The tracker points at routes without owning them; it keeps
// its own copies of the key texts. A route leaves the tracker before either
// is destroyed (the route's position points into the tracker).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>

#include "quarks/synchronization.h"
#include "qzhuxu/tQzAllocator.h"
#include "status/tStatus.h"

namespace RoutingAdaptor {

class tRoute;

class tSharedRouteTracker {
 private:
  friend class tSession;  // names a shard's lock in its lock order
  struct tShard;
  struct tLine;
  // Index span (low << 32 | high) to the number of tracked routes over it;
  // ordered by low, then high.
  using tSpanCounts = std::map<uint64_t, uint32_t, std::less<uint64_t>,
                               tQzAllocator<std::pair<const uint64_t, uint32_t>>>;

 public:
  // Where a tracked route is counted; kept by the route. `shard` is null
  // while the route is not tracked. Guarded by the shard's lock.
  struct tPosition {
    tShard* shard = nullptr;
    tLine* line = nullptr;
    tSpanCounts::iterator span;
  };

  explicit tSharedRouteTracker(tFixedStatus& status);
  ~tSharedRouteTracker();
  tSharedRouteTracker(const tSharedRouteTracker&) = delete;
  tSharedRouteTracker& operator=(const tSharedRouteTracker&) = delete;

  // Library start-up and shut-down of the one tracker. Creation does nothing
  // when `status` holds an error; out of memory gives
  // QZKELRA_ERROR_OUT_OF_MEMORY.
  static void create(tStatus& status);
  static void destroy();
  // The library's tracker (null before start-up and after shut-down).
  static tSharedRouteTracker* instance();

  // Counts the route under its key; raises std::bad_alloc, leaving the route
  // untracked. A route already tracked is left as it is.
  void add(tRoute& route);
  // Takes the route out; a route that is not tracked is ignored.
  void remove(tRoute& route);
  // The largest overlap of `route` with a tracked route under the same key;
  // 0 when there is none.
  uint32_t largestOverlap(const tRoute& route);
  size_t size();

 private:
  // What an overlap is looked up by: the key and the source's line, with
  // its hash worked out once (it picks the shard and the map's bucket).
  struct tLineKey {
    std::string_view sessionName;
    std::string_view deviceToken;
    uint32_t busTypeCode;
    uint32_t lineIdentity;
    size_t hash;
    bool operator==(const tLineKey& other) const {
      return busTypeCode == other.busTypeCode && lineIdentity == other.lineIdentity &&
             sessionName == other.sessionName && deviceToken == other.deviceToken;
    }
  };
  struct tLineKeyHash {
    size_t operator()(const tLineKey& key) const { return key.hash; }
  };
  // The tracked routes of one key on one line. Owns the texts that its map
  // key views.
  struct tLine {
    explicit tLine(const tLineKey& key);
    tLineKey key() const { return {sessionName, deviceToken, busTypeCode, lineIdentity, hash}; }

    tQzString sessionName;
    tQzString deviceToken;
    uint32_t busTypeCode;
    uint32_t lineIdentity;
    size_t hash;
    tSpanCounts spans;
  };
  using tLines = std::unordered_map<tLineKey, tLine*, tLineKeyHash, std::equal_to<tLineKey>,
                                    tQzAllocator<std::pair<const tLineKey, tLine*>>>;
  struct tShard {
    explicit tShard(tFixedStatus& status) : lock(status) {}
    ~tShard();
    tShard(const tShard&) = delete;
    tShard& operator=(const tShard&) = delete;

    quarks::tCriticalSection lock;
    tLines lines QUARKS_GUARDED_BY(lock);  // owns the tLine records
    size_t routes QUARKS_GUARDED_BY(lock) = 0;
    char padding[64];  // keeps neighbouring shards' locks off one cache line
  };

  static constexpr size_t kShards = 256;

  template <size_t... I>
  tSharedRouteTracker(tFixedStatus& status, std::index_sequence<I...>)
      : shards_{{(static_cast<void>(I), tShard(status))...}} {}

  static tLineKey keyOf(const tRoute& route);
  tShard& shardOf(const tLineKey& key);

  std::array<tShard, kShards> shards_;
};

}  // namespace RoutingAdaptor
