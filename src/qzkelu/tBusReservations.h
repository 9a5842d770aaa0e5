// What reserved and programmed routes hold on each bus of the simulated
// system: per line, how many holders and of which device token and wired-OR
// kind, so that a conflict check costs the same however many routes live.
//
// The reservations of a bus are guarded by the mutex of its lock domain: the
// segments of one segmented bus (one chassis, one bus type) share a domain,
// every other bus has its own. A route has resources in at most two domains
// (its source's and its destination's); tDomainLocks takes them in ascending
// ordinal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace nQzkeluSim {

struct tSimRoute;
class tBusReservations;

// Domains and reservations are on cache lines of their own, so that calls on
// different buses never share one.
struct alignas(64) tLockDomain {
  explicit tLockDomain(size_t ordinal) : ordinal(ordinal) {}
  std::mutex mutex;
  const size_t ordinal;  // lock order: ascending
};

// Holds the mutexes of up to two domains (null, or twice the same, allowed).
class tDomainLocks {
 public:
  tDomainLocks(tLockDomain* a, tLockDomain* b);
  ~tDomainLocks();
  tDomainLocks(const tDomainLocks&) = delete;
  tDomainLocks& operator=(const tDomainLocks&) = delete;

 private:
  tLockDomain* first_;
  tLockDomain* second_;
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

// The reservations on one bus name; every member is guarded by
// domain.mutex.
class alignas(64) tBusReservations {
 public:
  explicit tBusReservations(tLockDomain& domain) : domain(domain) {}
  tBusReservations(const tBusReservations&) = delete;
  tBusReservations& operator=(const tBusReservations&) = delete;

  // Whether a route of `token` (empty: none) and wired-OR kind `mru` that
  // holds `line` conflicts with a holder: it does unless every holder of the
  // line has the same non-empty token or both are MRU-compatible wired-OR.
  bool conflicts(uint32_t line, const std::string& token, bool mru) const;
  // Enters and removes `resource` of a route of `token` and kind `mru`.
  void add(tResource& resource, const std::string& token, bool mru);
  void remove(tResource& resource, const std::string& token, bool mru);

  // Calls f(tSimRoute&) for every holding resource.
  template <class tF>
  void forEachHolder(tF&& f) const {
    for (const tResource* r = holders_; r != nullptr; r = r->next) f(*r->route);
  }

  tLockDomain& domain;

 private:
  struct tTokenCount {
    std::string token;
    uint32_t total = 0;
    uint32_t nonMru = 0;
  };
  struct tLine {
    uint32_t total = 0;
    uint32_t nonMru = 0;
    std::vector<tTokenCount> tokens;  // non-empty tokens of holders
  };

  std::unordered_map<uint32_t, tLine> lines_;
  tResource* holders_ = nullptr;
};

}  // namespace nQzkeluSim
