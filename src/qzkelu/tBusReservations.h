// What reserved and programmed routes hold on each bus of the simulated
// system: per line, how many holders and of which device token and wired-OR
// kind, so that a conflict check costs the same however many routes live.
//
// The reservations of a bus are split by line into kLineStripes stripes
// (line % kLineStripes), each guarded by the mutex of one lock domain. The
// domains come in groups of one per stripe: the segments of one segmented
// bus (one chassis, one bus type) share a group, every other bus has its
// own, so routes on lines of different stripes never share a lock even on
// one bus. A route has resources in at most two domains (its source line's
// and its destination line's); tDomainLocks takes them in ascending ordinal.
// Whole-bus readers (forEachHolder) take every domain of the bus's group in
// ascending ordinal (tGroupLocks) and hold no other domain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarks/threadAnnotations.h"
#include "qzkelu/tCacheLineAllocator.h"

namespace nQzkeluSim {

struct tSimRoute;
class tBusReservations;

// As many as a machine has threads to put on separate lines of one bus.
constexpr size_t kLineStripes = 16;
inline size_t stripeOf(uint32_t line) { return line % kLineStripes; }

// Domains, stripes and reservations are on cache lines of their own, so that
// calls on different buses or stripes never share one. For clang's
// thread-safety analysis a domain is a capability, held through tDomainLocks;
// what a domain guards depends on the line's stripe, which no annotation can
// name, so the checks stop at the functions that require a route's domains.
struct alignas(kCacheLine) QUARKS_CAPABILITY("lock domain") tLockDomain {
  std::mutex mutex;
  size_t ordinal = 0;  // lock order: ascending; fixed once the group is made
};

// The domains of one group, one per stripe, with consecutive ordinals from
// `first`.
struct tDomainGroup {
  explicit tDomainGroup(size_t first) {
    for (size_t i = 0; i < kLineStripes; ++i) stripes[i].ordinal = first + i;
  }
  tLockDomain stripes[kLineStripes];
};

// Holds the mutexes of up to two domains (null, or twice the same, allowed).
class QUARKS_SCOPED_CAPABILITY tDomainLocks {
 public:
  tDomainLocks(tLockDomain* a, tLockDomain* b) QUARKS_ACQUIRE(a, b);
  ~tDomainLocks() QUARKS_RELEASE();
  tDomainLocks(const tDomainLocks&) = delete;
  tDomainLocks& operator=(const tDomainLocks&) = delete;

 private:
  tLockDomain* first_;
  tLockDomain* second_;
};

// Holds every domain of a group, taken in ascending ordinal.
class tGroupLocks {
 public:
  explicit tGroupLocks(tDomainGroup& group);
  ~tGroupLocks();
  tGroupLocks(const tGroupLocks&) = delete;
  tGroupLocks& operator=(const tGroupLocks&) = delete;

 private:
  tDomainGroup& group_;
};

// One (bus, line) pair a route holds. Linked into its bus's holders while
// the route holds a reservation.
struct tResource {
  tBusReservations* bus = nullptr;
  uint32_t line = 0;
  tSimRoute* route = nullptr;
  tResource* previous = nullptr;
  tResource* next = nullptr;
};

// The reservations on one bus name; the members of a stripe are guarded by
// the mutex of its domain (domainOf(line)).
class alignas(kCacheLine) tBusReservations {
 public:
  explicit tBusReservations(tDomainGroup& group) : group(group) {}
  tBusReservations(const tBusReservations&) = delete;
  tBusReservations& operator=(const tBusReservations&) = delete;

  tLockDomain& domainOf(uint32_t line) const { return group.stripes[stripeOf(line)]; }

  // Whether a route of `token` (empty: none) and wired-OR kind `mru` that
  // holds `line` conflicts with a holder: it does unless every holder of the
  // line has the same non-empty token or both are MRU-compatible wired-OR.
  // Requires domainOf(line) held, as do add and remove of a resource of the
  // line.
  bool conflicts(uint32_t line, const std::string& token, bool mru) const;
  // Enters and removes `resource` of a route of `token` and kind `mru`.
  void add(tResource& resource, const std::string& token, bool mru);
  void remove(tResource& resource, const std::string& token, bool mru);

  // Calls f(tSimRoute&) for every holding resource. Requires every domain of
  // the group held (tGroupLocks).
  template <class tF>
  void forEachHolder(tF&& f) const {
    for (const tStripe& stripe : stripes_) {
      for (const tResource* r = stripe.holders; r != nullptr; r = r->next) f(*r->route);
    }
  }

  tDomainGroup& group;

 private:
  struct tTokenCount {
    std::string token;
    uint32_t total = 0;
    uint32_t nonMru = 0;
  };
  // Apart from the map's nodes, so that the counts written by the holders
  // of one line share no cache line with those of another.
  struct alignas(kCacheLine) tLine {
    uint32_t total = 0;
    uint32_t nonMru = 0;
    std::vector<tTokenCount, tCacheLineAllocator<tTokenCount>> tokens;  // non-empty, of holders
  };
  struct alignas(kCacheLine) tStripe {
    std::unordered_map<uint32_t, std::unique_ptr<tLine>, std::hash<uint32_t>,
                       std::equal_to<uint32_t>,
                       tCacheLineAllocator<std::pair<const uint32_t, std::unique_ptr<tLine>>>>
        lines;
    tResource* holders = nullptr;
  };

  tStripe stripes_[kLineStripes];
};

}  // namespace nQzkeluSim
