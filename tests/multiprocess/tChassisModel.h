// The model of the shared chassis that the driver of the model test keeps:
// every worker process with its sessions and their routes, what each route
// holds at the manager, and from that the answer every call must get and the
// state the service's snapshot must show.
//
// The rules it follows (all of them the system's specified behaviour):
// - A route holds its manager resources (tChassisTable::resources) while
//   reserved or programmed. Two holders may share a (bus, line) only when
//   both have the same non-empty device token, or both are MRU-compatible
//   wired-OR routes. Otherwise the manager refuses: a candidate's
//   createRoute (no route for that seed; the destination may get none, "[]")
//   unless it ignores reservations, and a reservation (-54100).
// - Wired-OR groups are the adaptor's: a process keeps, per chassis name,
//   its reserved MRU-compatible routes; one of another group overlapping
//   them (same bus type code and line, index ranges meeting) is refused, as
//   a candidate (silently) and at reservation (-54010). Group names never
//   reach the manager, so another process's groups are not seen (with
//   `strictWiredOr` they are: see checkInvariants).
// - The cost of a route is the seed's cost plus
//   (|source index - destination index| * 2 + 2 - S) * 50, S being the
//   largest overlap with a reserved route of the same process, chassis name
//   and device token; the cheapest candidate wins, the first of equals.
// - A session's demotion function is called once, for the first demotion of
//   a bus that carries one of its terminals; every holding route with a
//   resource on the bus is marked demoted until it is unreserved.
// - What a process made belongs to its connection: when it dies, its routes,
//   its observers and its holds on made buses go, and nothing else.
// - A session of a chassis with a clock input holds the clock bus; the bus
//   is listed while some process holds it, and names its holders.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tChassisTable.h"
#include "tJson.h"

namespace nModel {

struct tSeedSpec {
  std::string terminal;
  uint32_t cost = 0;
  std::string token;  // "srcDeviceToken"; empty: none given
  bool hasDevice = false;
  uint32_t device = 0;  // "qzkelUseIDevice"
};

struct tRequest {
  std::vector<tSeedSpec> seeds;
  std::vector<std::string> destinations;
  std::string busType;  // "useTriggerBusType"; empty: none
  bool mru = false;     // "wiredOrType":"MRUCompatibleWiredOr"
  std::string group;    // "wiredOrGroupName"
  bool ignoresReservations = false;

  std::string seedsText() const;
  std::string destinationsText() const;
  std::string modifiersText() const;
};

// One result object of a calculation.
struct tResultEntry {
  uint32_t ticket = 0;
  std::string destination;
  uint32_t cost = 0;
  uint32_t seedIndex = 0;
};

// What the model expects of one call.
struct tExpectation {
  int32_t code = 0;
  std::string detailsFile;                     // the source the details must name when code < 0
  std::vector<tResultEntry> results;           // calculate
  std::vector<std::string> terminals;          // create: the names, in order
  std::vector<std::string> path;               // path
  std::vector<std::pair<int, int>> demotions;  // demote: (worker, session) told
  std::string why;                             // the model's reasons, for messages
  // calculate: candidates the manager refused, and a wired-OR group.
  uint32_t refusedByManager = 0;
  uint32_t refusedByGroup = 0;
  uint32_t shared = 0;  // kept routes whose cost a reserved route of their device lowered
};

class tChassisModel {
 public:
  tChassisModel(const tChassisTable& table, int workers, bool strictWiredOr);

  const tChassisTable& table() const { return table_; }
  int workers() const { return static_cast<int>(workers_.size()); }
  bool alive(int w) const { return workers_[w].alive; }
  long pid(int w) const { return workers_[w].pid; }

  // Facts the schedule chooses from.
  std::vector<int> sessionsOf(int w) const;
  const std::string& chassisOf(int w, int session) const;
  // The tickets of a session's routes, and the state of one (0 calculated,
  // 1 reserved, 2 programmed; -1 for none).
  std::vector<uint32_t> ticketsOf(int w, int session) const;
  int stateOf(int w, int session, uint32_t ticket) const;
  uint32_t nextTicket(int w, int session) const;
  // The source terminal of a route (null for none).
  const tTerminal* sourceOf(int w, int session, uint32_t ticket) const;

  // Each call below gives what the call must answer and moves the model on
  // as if it was answered so.
  tExpectation createSession(int w, int session, const std::string& chassis, bool demotion);
  tExpectation calculate(int w, int session, const tRequest& request);
  tExpectation reserve(int w, int session, uint32_t ticket);
  tExpectation program(int w, int session, uint32_t ticket);
  tExpectation unprogram(int w, int session, uint32_t ticket);
  tExpectation unreserve(int w, int session, uint32_t ticket);
  tExpectation destroyRoute(int w, int session, uint32_t ticket);
  tExpectation path(int w, int session, uint32_t ticket);
  tExpectation destroySession(int w, int session);  // its routes already destroyed
  tExpectation demote(const std::string& bus);
  void started(int w, long pid);
  void died(int w);

  // The differences between the service's snapshot and the model, one text
  // each (none when they agree). The service's count of clients must be 1
  // (the driver) + the live workers. Members of the service's own that the
  // snapshot lacks ("holders" of a made bus, "service") go to `missing`
  // instead, so that a run without them still checks everything else.
  std::vector<std::string> compareSnapshot(const tJson& snapshot,
                                           std::set<std::string>& missing) const;
  // Lines held by two routes that may not share them, from the snapshot's
  // routes alone; and the wired-OR rule over the model's routes.
  std::vector<std::string> checkLineSharing(const tJson& snapshot) const;
  std::vector<std::string> checkInvariants() const;

  // Whether a live worker has a session with a demotion function, and so a
  // demotion worker waiting on an observer of its own; how many have one.
  bool observes(int w) const;
  int observers() const;

  // The buses a demotion may name: the listed ones and the clock buses.
  std::vector<std::string> demotableBuses() const;

 private:
  struct tRoute {
    uint32_t ticket = 0;
    const tTerminal* source = nullptr;
    const tTerminal* destination = nullptr;
    std::string token;
    uint32_t device = 0xFFFFFFFFu;
    bool mru = false;
    std::string group;
    bool ignoresReservations = false;
    int state = 0;
    uint32_t cost = 0;
    uint32_t shares = 0;  // the overlap that lowered the cost
    bool demoted = false;
  };
  struct tSession {
    std::string chassis;
    bool demotion = false;
    bool told = false;
    uint32_t nextTicket = 1;
    std::map<uint32_t, tRoute> routes;
  };
  struct tWorker {
    bool alive = false;
    long pid = 0;
    std::map<int, tSession> sessions;
  };
  // A route with where it lives.
  struct tPlaced {
    int worker;
    int session;
    const tSession* s;
    const tRoute* route;
  };

  std::vector<tPlaced> holdingRoutes() const;
  std::vector<std::pair<std::string, uint32_t>> resourcesOf(const tRoute& r) const;
  // The holder a route would meet at the manager (a text naming it), or ""
  // when none.
  std::string managerConflict(const tRoute& r, const tRoute* self) const;
  // The route of another wired-OR group in the same process and chassis that
  // `r` would meet, or "".
  std::string wiredOrConflict(int w, const std::string& chassis, const tRoute& r) const;
  uint32_t largestOverlap(int w, const std::string& chassis, const tRoute& r) const;
  static uint32_t overlap(const tRoute& a, const tRoute& b);
  static bool busTypeAccepts(const std::string& requested, const std::string& terminal);
  std::string describe(const tPlaced& p) const;
  tSession* findSession(int w, int session);
  tRoute* findRoute(int w, int session, uint32_t ticket);

  const tChassisTable& table_;
  bool strictWiredOr_;
  std::vector<tWorker> workers_;
};

}  // namespace nModel
