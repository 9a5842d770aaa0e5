/*
 * Keeps an in-memory model of worker processes, their sessions and their routes, and predicts the
 * outcome of each call made on them. The call methods change the state in workers_ and return a
 * tExpectation with the expected code, details file, reason and results. A route moves from
 * created (0) to reserved (1) to programmed (2), and only routes above 0 hold lines and can refuse
 * others. The snapshot checks then compare that state, or the snapshot alone, with the sharing
 * rules. A worker has to be marked by started before its routes count, because most walks over
 * workers_ skip those that are not alive.
 */
#include "tChassisModel.h"

#include <algorithm>
#include <cstdlib>

namespace nModel {

namespace {

// Any value other than 1 or 2 reads as "created", so the -1 that stateOf gives for an unknown
// ticket must not be passed here. compareSnapshot matches these words against the snapshot's own
// state texts, so changing one breaks that comparison.
const char* stateName(int state) {
  return state == 2 ? "programmed" : state == 1 ? "reserved" : "created";
}

std::string resourceText(const std::pair<std::string, uint32_t>& r) {
  return "(" + r.first + ", line " + std::to_string(r.second) + ")";
}

// The resource two lists share, or null.
const std::pair<std::string, uint32_t>* shared(
    const std::vector<std::pair<std::string, uint32_t>>& a,
    const std::vector<std::pair<std::string, uint32_t>>& b) {
  for (const auto& x : a) {
    for (const auto& y : b) {
      // The pointer leads into the first list, so that list must outlive its use. managerConflict
      // keeps its own list in a local for this reason.
      if (x == y) return &x;
    }
  }
  return nullptr;
}

// Whether two holders may share a line at the manager.
bool compatible(const std::string& tokenA, bool mruA, const std::string& tokenB, bool mruB) {
  // Two empty tokens do not match: a route without a token shares a line only when both routes are
  // wired-OR. The groups play no part here; wiredOrConflict tests those separately.
  return (!tokenA.empty() && tokenA == tokenB) || (mruA && mruB);
}

}  // namespace

// ---- request texts ------------------------------------------------------------

std::string tRequest::seedsText() const {
  // Writes the seeds as a JSON array by hand, in request order, because calculate reports a chosen
  // seed by its position. One seed without token or device gives
  // [{"terminal":"A","cost":5,"constraints":{}}].
  std::string out = "[";
  for (size_t i = 0; i < seeds.size(); ++i) {
    const tSeedSpec& s = seeds[i];
    if (i > 0) out += ',';
    out += "{\"terminal\":" + jsonQuote(s.terminal) + ",\"cost\":" + std::to_string(s.cost);
    if (!s.token.empty()) out += ",\"srcDeviceToken\":" + jsonQuote(s.token);
    out += ",\"constraints\":";
    // The constraints member is written even without a device, as an empty object, whereas an
    // empty token leaves its member out altogether.
    out += s.hasDevice ? "{\"qzkelUseIDevice\":" + std::to_string(s.device) + "}" : "{}";
    out += '}';
  }
  return out + "]";
}

std::string tRequest::destinationsText() const {
  std::string out = "[";
  for (size_t i = 0; i < destinations.size(); ++i) {
    if (i > 0) out += ',';
    out += jsonQuote(destinations[i]);
  }
  return out + "]";
}

// Collects the members that are set and wraps them in "required" only if there is at least one;
// otherwise the text is a plain {}. The group name is written only for a wired-OR request.
std::string tRequest::modifiersText() const {
  std::string required;
  // The comma is placed before a member when an earlier one exists, so any combination of the
  // options gives valid JSON.
  auto add = [&](const std::string& member) {
    if (!required.empty()) required += ',';
    required += member;
  };
  if (!busType.empty()) add("\"useTriggerBusType\":" + jsonQuote(busType));
  if (mru) {
    add("\"wiredOrType\":\"MRUCompatibleWiredOr\"");
    add("\"wiredOrGroupName\":" + jsonQuote(group));
  }
  if (ignoresReservations) add("\"calculateIgnoresReservations\":true");
  return required.empty() ? "{}" : "{\"required\":{" + required + "}}";
}

// ---- the model --------------------------------------------------------------------

tChassisModel::tChassisModel(const tChassisTable& table, int workers, bool strictWiredOr)
    : table_(table), strictWiredOr_(strictWiredOr), workers_(static_cast<size_t>(workers)) {}

std::vector<int> tChassisModel::sessionsOf(int w) const {
  std::vector<int> out;
  for (const auto& entry : workers_[w].sessions) out.push_back(entry.first);
  return out;
}

// The at() call throws std::out_of_range for an unknown session, as it does in ticketsOf, stateOf
// and nextTicket. The caller must pass a session the model holds.
const std::string& tChassisModel::chassisOf(int w, int session) const {
  return workers_[w].sessions.at(session).chassis;
}

std::vector<uint32_t> tChassisModel::ticketsOf(int w, int session) const {
  std::vector<uint32_t> out;
  for (const auto& entry : workers_[w].sessions.at(session).routes) out.push_back(entry.first);
  return out;
}

// Gives -1 for a ticket the session does not have, which keeps a destroyed or never issued route
// apart from state 0, a route that is only created.
int tChassisModel::stateOf(int w, int session, uint32_t ticket) const {
  const tSession& s = workers_[w].sessions.at(session);
  const auto it = s.routes.find(ticket);
  return it != s.routes.end() ? it->second.state : -1;
}

uint32_t tChassisModel::nextTicket(int w, int session) const {
  return workers_[w].sessions.at(session).nextTicket;
}

// Unlike stateOf, an unknown session is accepted here too and gives null, just as an unknown
// ticket does.
const tTerminal* tChassisModel::sourceOf(int w, int session, uint32_t ticket) const {
  const auto s = workers_[w].sessions.find(session);
  if (s == workers_[w].sessions.end()) return nullptr;
  const auto r = s->second.routes.find(ticket);
  return r != s->second.routes.end() ? r->second.source : nullptr;
}

tChassisModel::tSession* tChassisModel::findSession(int w, int session) {
  auto it = workers_[w].sessions.find(session);
  return it != workers_[w].sessions.end() ? &it->second : nullptr;
}

// Null stands for an unknown session as well as an unknown ticket, so reserve, program and path
// answer both with the same code. The pointer leads into the session's routes and is invalid once
// that route is erased.
tChassisModel::tRoute* tChassisModel::findRoute(int w, int session, uint32_t ticket) {
  tSession* s = findSession(w, session);
  if (s == nullptr) return nullptr;
  auto it = s->routes.find(ticket);
  return it != s->routes.end() ? &it->second : nullptr;
}

// Gathers the reserved and programmed routes of all live workers, whatever their chassis. The
// entries point into workers_, so they must not be kept across a call that erases a route or
// session.
std::vector<tChassisModel::tPlaced> tChassisModel::holdingRoutes() const {
  std::vector<tPlaced> out;
  for (size_t w = 0; w < workers_.size(); ++w) {
    if (!workers_[w].alive) continue;
    for (const auto& s : workers_[w].sessions) {
      for (const auto& r : s.second.routes) {
        if (r.second.state > 0) out.push_back({static_cast<int>(w), s.first, &s.second, &r.second});
      }
    }
  }
  return out;
}

// A route takes up the lines given by the table for its two buses and the identity of each end.
// Two routes meet at the manager when these lists have an entry in common.
std::vector<std::pair<std::string, uint32_t>> tChassisModel::resourcesOf(const tRoute& r) const {
  return table_.resources(r.source->icBus, r.destination->icBus, r.source->identity,
                          r.destination->identity);
}

std::string tChassisModel::describe(const tPlaced& p) const {
  const tRoute& r = *p.route;
  return "worker " + std::to_string(p.worker) + " session " + std::to_string(p.session) +
         " ticket " + std::to_string(r.ticket) + " (" + r.source->name + " -> " +
         r.destination->name + ", token \"" + r.token + "\"" +
         (r.mru ? ", wired-OR group \"" + r.group + "\"" : "") + ", " + stateName(r.state) + ")";
}

// Looks for the first holding route, in any worker, that uses one of this route's lines and is not
// compatible with it. The text names the line and its holder; an empty text means there is no
// conflict. The self argument keeps a route from conflicting with itself and is null for a route
// not yet stored.
std::string tChassisModel::managerConflict(const tRoute& r, const tRoute* self) const {
  const auto mine = resourcesOf(r);
  for (const tPlaced& h : holdingRoutes()) {
    if (h.route == self) continue;
    const auto* line = shared(mine, resourcesOf(*h.route));
    if (line == nullptr) continue;
    if (compatible(r.token, r.mru, h.route->token, h.route->mru)) continue;
    return resourceText(*line) + " is held by " + describe(h);
  }
  return "";
}

// Counts the index positions that two routes both span, ends included. Spans 2 to 5 and 4 to 8
// meet in 4 and 5, so the result is 2. Looking at the sources alone is enough, because calculate
// only pairs a source and destination of equal code and identity.
uint32_t tChassisModel::overlap(const tRoute& a, const tRoute& b) {
  if (a.source->code != b.source->code) return 0;
  if (a.source->identity != b.source->identity) return 0;
  const uint32_t aLow = std::min(a.source->index, a.destination->index);
  const uint32_t aHigh = std::max(a.source->index, a.destination->index);
  const uint32_t bLow = std::min(b.source->index, b.destination->index);
  const uint32_t bHigh = std::max(b.source->index, b.destination->index);
  const uint32_t low = std::max(aLow, bLow);
  const uint32_t high = std::min(aHigh, bHigh);
  // The comparison has to come before the subtraction: these are unsigned values, and spans that
  // do not meet would wrap around to a huge count.
  return low > high ? 0 : high - low + 1;
}

// Applies within one worker and one chassis only, since the group rule is tested apart from the
// manager's. A holder of the same group, or one whose span does not meet this route's, is no
// conflict. Callers ask only for wired-OR routes.
std::string tChassisModel::wiredOrConflict(int w, const std::string& chassis,
                                           const tRoute& r) const {
  for (const tPlaced& h : holdingRoutes()) {
    if (h.worker != w || h.s->chassis != chassis || !h.route->mru) continue;
    if (h.route->group == r.group || overlap(*h.route, r) == 0) continue;
    return "it overlaps " + describe(h);
  }
  return "";
}

// Gives the largest overlap with any single holder of the same token, not the sum over holders.
// Here two empty tokens do count as equal, unlike in compatible.
uint32_t tChassisModel::largestOverlap(int w, const std::string& chassis, const tRoute& r) const {
  uint32_t best = 0;
  for (const tPlaced& h : holdingRoutes()) {
    if (h.worker != w || h.s->chassis != chassis || h.route->token != r.token) continue;
    best = std::max(best, overlap(*h.route, r));
  }
  return best;
}

// An empty request accepts every terminal. The two star types also accept their controller
// terminals, but a request for a controller type does not accept the plain one.
bool tChassisModel::busTypeAccepts(const std::string& requested, const std::string& terminal) {
  if (requested.empty() || requested == terminal) return true;
  if (requested == "PXI_Star" && terminal == "PXI_Star_Controller") return true;
  if (requested == "PXIe_DStar" && terminal == "PXIe_DStar_Controller") return true;
  return false;
}

// ---- calls ------------------------------------------------------------------------------

tExpectation tChassisModel::createSession(int w, int session, const std::string& chassis,
                                          bool demotion) {
  tExpectation e;
  const std::vector<tTerminal>* terminals = table_.terminalsOf(chassis);
  if (terminals == nullptr) {
    // An unknown chassis returns before anything is stored, so the model has no session under that
    // number afterwards.
    e.code = -50101;
    e.detailsFile = "InterconnectBusData";
    e.why = "no bus of the system belongs to " + chassis;
    return e;
  }
  for (const tTerminal& t : *terminals) e.terminals.push_back(t.name);
  tSession& s = workers_[w].sessions[session];
  s.chassis = chassis;
  s.demotion = demotion;
  return e;
}

// Tries every seed for each destination and keeps the cheapest route that is not refused. The
// session must exist, since the result of findSession is used unchecked. A destination without any
// route is not an error: it is left out of the results, takes no ticket and only adds to the
// reason text.
tExpectation tChassisModel::calculate(int w, int session, const tRequest& request) {
  tExpectation e;
  tSession& s = *findSession(w, session);
  // All seeds are looked up before the first destination, so an unknown seed fails the call
  // without using a ticket. The list stays parallel to request.seeds, which the loop below relies
  // on when it uses one index for both.
  std::vector<const tTerminal*> seeds;
  for (const tSeedSpec& seed : request.seeds) {
    const tTerminal* t = table_.find(s.chassis, seed.terminal);
    if (t == nullptr) {
      e.code = -50101;
      e.detailsFile = "InterconnectBusData";
      e.why = "the seed " + seed.terminal + " is no terminal of " + s.chassis;
      return e;
    }
    seeds.push_back(t);
  }
  std::vector<uint32_t> kept;
  for (const std::string& name : request.destinations) {
    const tTerminal* d = table_.find(s.chassis, name);
    if (d == nullptr) {
      // The routes kept so far are destroyed again; their tickets stay used.
      for (uint32_t ticket : kept) s.routes.erase(ticket);
      e.results.clear();
      e.code = -50101;
      e.detailsFile = "InterconnectBusData";
      e.why = "the destination " + name + " is no terminal of " + s.chassis;
      return e;
    }
    bool have = false;
    tRoute best;
    uint32_t bestSeed = 0;
    std::string reasons;
    for (size_t i = 0; i < seeds.size(); ++i) {
      const tTerminal* t = seeds[i];
      const tSeedSpec& seed = request.seeds[i];
      if (!busTypeAccepts(request.busType, t->busType)) continue;
      if (t->identity != d->identity || t->code != d->code) continue;
      tRoute r;
      r.source = t;
      r.destination = d;
      r.token = seed.token;
      r.device = seed.hasDevice ? seed.device : 0xFFFFFFFFu;
      r.mru = request.mru;
      r.group = request.group;
      r.ignoresReservations = request.ignoresReservations;
      if (r.mru) {
        const std::string conflict = wiredOrConflict(w, s.chassis, r);
        if (!conflict.empty()) {
          reasons +=
              " seed " + std::to_string(i) + " refused by its wired-OR group: " + conflict + ";";
          ++e.refusedByGroup;
          continue;
        }
      }
      // A request that ignores reservations skips only the manager's test, and only here; reserve
      // makes that test for every route.
      if (!r.ignoresReservations) {
        const std::string conflict = managerConflict(r, nullptr);
        if (!conflict.empty()) {
          reasons += " seed " + std::to_string(i) + " refused by the manager: " + conflict + ";";
          ++e.refusedByManager;
          continue;
        }
      }
      const int32_t span = static_cast<int32_t>(t->index) - static_cast<int32_t>(d->index);
      const uint32_t shares = largestOverlap(w, s.chassis, r);
      // The span counts double, plus 2, less the shared positions, times 50. From index 3 to 5
      // with nothing shared that is (4 + 2 - 0) * 50 = 300; with all three positions shared it is
      // 150. The overlap is at most the span plus 1, so the factor stays positive and the cast to
      // unsigned does not wrap.
      r.cost = seed.cost +
               static_cast<uint32_t>((std::abs(span) * 2 + 2 - static_cast<int32_t>(shares)) * 50);
      r.shares = shares;
      // The strict comparison lets the earlier seed win when two cost the same.
      if (!have || r.cost < best.cost) {
        best = r;
        bestSeed = static_cast<uint32_t>(i);
        have = true;
      }
    }
    if (!have) {
      e.why += name + ": no route" +
               (reasons.empty() ? " (no seed shares its line)" : ":" + reasons) + "\n";
      continue;
    }
    // The ticket is taken only once a route is found, so tickets follow the order of the
    // destinations that have one. The route is stored in state 0 and therefore cannot refuse or
    // make cheaper a later destination of the same request.
    best.ticket = s.nextTicket++;
    if (best.shares > 0) ++e.shared;
    e.results.push_back({best.ticket, name, best.cost, bestSeed});
    if (!reasons.empty()) e.why += name + ":" + reasons + "\n";
    s.routes[best.ticket] = best;
    kept.push_back(best.ticket);
  }
  return e;
}

// The order of the tests decides which code is expected when several apply: unknown ticket, wrong
// state, wired-OR group, then manager. A failure leaves the route in the state it had.
tExpectation tChassisModel::reserve(int w, int session, uint32_t ticket) {
  tExpectation e;
  tRoute* r = findRoute(w, session, ticket);
  if (r == nullptr) {
    e.code = -50020;
    e.detailsFile = "tSession";
    e.why = "no route of ticket " + std::to_string(ticket);
    return e;
  }
  if (r->state != 0) {
    e.code = -50000;
    e.detailsFile = "tRoute";
    e.why = std::string("the route is ") + stateName(r->state);
    return e;
  }
  // The conflicts are tested again although calculate did so, because other routes may have been
  // reserved since then.
  if (r->mru) {
    e.why = wiredOrConflict(w, findSession(w, session)->chassis, *r);
    if (!e.why.empty()) {
      e.code = -54010;
      e.detailsFile = "tRoute";
      return e;
    }
  }
  e.why = managerConflict(*r, r);
  if (!e.why.empty()) {
    e.code = -54100;
    e.detailsFile = "tRoute";
    return e;
  }
  r->state = 1;
  return e;
}

tExpectation tChassisModel::program(int w, int session, uint32_t ticket) {
  tExpectation e;
  tRoute* r = findRoute(w, session, ticket);
  if (r == nullptr) {
    e.code = -50020;
    e.detailsFile = "tSession";
    e.why = "no route of ticket " + std::to_string(ticket);
  } else if (r->state != 1) {
    e.code = -50000;
    e.detailsFile = "tRoute";
    e.why = std::string("the route is ") + stateName(r->state);
  } else {
    r->state = 2;
  }
  return e;
}

// An unknown ticket or a route that is not programmed is passed over without an error. The route
// falls back to reserved, so it still holds its lines.
tExpectation tChassisModel::unprogram(int w, int session, uint32_t ticket) {
  tRoute* r = findRoute(w, session, ticket);
  if (r != nullptr && r->state == 2) r->state = 1;
  return {};
}

// Acts only on a reserved route, so a programmed one must go through unprogram first. The demoted
// mark goes with the reservation; unprogram leaves it in place.
tExpectation tChassisModel::unreserve(int w, int session, uint32_t ticket) {
  tRoute* r = findRoute(w, session, ticket);
  if (r != nullptr && r->state == 1) {
    r->state = 0;
    r->demoted = false;
  }
  return {};
}

// Removes the route in whatever state it is, which also releases its lines. The session's next
// ticket does not go back, so the number is not given out again.
tExpectation tChassisModel::destroyRoute(int w, int session, uint32_t ticket) {
  tSession* s = findSession(w, session);
  if (s != nullptr) s->routes.erase(ticket);
  return {};
}

// Works in every state, as the path depends only on the two ends. A route whose ends have the same
// name yields one entry instead of two.
tExpectation tChassisModel::path(int w, int session, uint32_t ticket) {
  tExpectation e;
  tRoute* r = findRoute(w, session, ticket);
  if (r == nullptr) {
    e.code = -50020;
    e.detailsFile = "tSession";
    e.why = "no route of ticket " + std::to_string(ticket);
    return e;
  }
  e.path.push_back(r->source->name);
  if (r->destination->name != r->source->name) e.path.push_back(r->destination->name);
  return e;
}

tExpectation tChassisModel::destroySession(int w, int session) {
  workers_[w].sessions.erase(session);
  return {};
}

// Includes the clock bus of every chassis, even one without a session; demote then expects -54101
// for it.
std::vector<std::string> tChassisModel::demotableBuses() const {
  std::vector<std::string> out = table_.listedBuses();
  for (const std::string& chassis : table_.chassisNames()) {
    const std::string clock = table_.clockBusOf(chassis);
    if (!clock.empty()) out.push_back(clock);
  }
  return out;
}

// Marks the holding routes that use the bus in all live workers, then lists the sessions whose
// demotion function is expected to run. A listed bus is always known; a clock bus only while a
// live worker has a session of its chassis. An unknown bus changes nothing.
tExpectation tChassisModel::demote(const std::string& bus) {
  tExpectation e;
  const std::vector<std::string>& listed = table_.listedBuses();
  bool known = std::find(listed.begin(), listed.end(), bus) != listed.end();
  for (const std::string& chassis : table_.chassisNames()) {
    if (table_.clockBusOf(chassis) != bus) continue;
    for (const tWorker& w : workers_) {
      for (const auto& s : w.sessions) {
        if (w.alive && s.second.chassis == chassis) known = true;
      }
    }
  }
  if (!known) {
    e.code = -54101;
    e.why = bus + " is not listed";
    return e;
  }
  for (tWorker& w : workers_) {
    if (!w.alive) continue;
    for (auto& s : w.sessions) {
      for (auto& r : s.second.routes) {
        // A route that is only created holds no line, so it is not marked even when it would use
        // the bus.
        if (r.second.state == 0) continue;
        for (const auto& line : resourcesOf(r.second)) {
          if (line.first == bus) r.second.demoted = true;
        }
      }
    }
  }
  for (size_t w = 0; w < workers_.size(); ++w) {
    if (!workers_[w].alive) continue;
    for (auto& s : workers_[w].sessions) {
      tSession& session = s.second;
      // Being told depends on the chassis having a terminal on the bus, not on the session having
      // a route there. The told flag stays set, so a session appears in the expected demotions
      // once at most, even if further buses are demoted.
      if (!session.demotion || session.told || !table_.hasTerminalOn(session.chassis, bus)) {
        continue;
      }
      session.told = true;
      e.demotions.emplace_back(static_cast<int>(w), s.first);
    }
  }
  return e;
}

bool tChassisModel::observes(int w) const {
  if (!workers_[w].alive) return false;
  for (const auto& s : workers_[w].sessions) {
    if (s.second.demotion) return true;
  }
  return false;
}

// Counts workers, not sessions: a worker with three sessions that have demotion functions adds 1.
int tChassisModel::observers() const {
  int n = 0;
  for (size_t w = 0; w < workers_.size(); ++w) n += observes(static_cast<int>(w)) ? 1 : 0;
  return n;
}

// Begins with a fresh tWorker, so no session or route of an earlier process in this place is
// carried over to the new pid.
void tChassisModel::started(int w, long pid) {
  workers_[w] = tWorker();
  workers_[w].alive = true;
  workers_[w].pid = pid;
}

void tChassisModel::died(int w) { workers_[w] = tWorker(); }

// ---- the snapshot ---------------------------------------------------------------------

std::vector<std::string> tChassisModel::compareSnapshot(const tJson& snapshot,
                                                        std::set<std::string>& missing) const {
  std::vector<std::string> problems;
  if (!snapshot.isObject()) return {"the snapshot is no JSON object"};

  // Routes, as comparable texts.
  auto key = [](const std::string& owner, const std::string& src, const std::string& dst,
                const std::string& token, int64_t device, int64_t sLine, int64_t dLine, bool mru,
                bool ignores, const std::string& state, bool demoted) {
    // Both sides go through this one text, so they are equal only if every part agrees. The owner
    // is the process id, because the snapshot's routes are not matched by session or ticket.
    return "owner " + owner + ": " + src + ":" + std::to_string(sLine) + " -> " + dst + ":" +
           std::to_string(dLine) + " token \"" + token + "\" device " + std::to_string(device) +
           (mru ? " wired-OR" : "") + (ignores ? " ignoring reservations" : "") + " " + state +
           (demoted ? " demoted" : "");
  };
  std::vector<std::pair<std::string, std::string>> expected;  // key, who
  for (size_t w = 0; w < workers_.size(); ++w) {
    if (!workers_[w].alive) continue;
    for (const auto& s : workers_[w].sessions) {
      for (const auto& entry : s.second.routes) {
        const tRoute& r = entry.second;
        expected.emplace_back(
            key(std::to_string(workers_[w].pid), r.source->icBus, r.destination->icBus, r.token,
                r.device, r.source->identity, r.destination->identity, r.mru, r.ignoresReservations,
                stateName(r.state), r.demoted),
            describe({static_cast<int>(w), s.first, &s.second, &r}));
      }
    }
  }
  std::vector<std::string> actual;
  for (const tJson& r : snapshot["routes"].elements()) {
    const tJson& owner = r["owner"];
    // A route without an owner object gets "null", which equals no pid, so it ends up reported as
    // unexpected.
    std::string who = owner.isObject() ? std::to_string(owner["pid"].integer()) : "null";
    // Only the first 15 characters are compared, so whatever follows them in the program name does
    // not matter.
    if (owner.isObject() && owner["program"].text().compare(0, 15, "qzkelra_model_w") != 0) {
      problems.push_back("route " + r["handle"].dump() + " names the program " +
                         owner["program"].dump() + ", not the worker's");
    }
    actual.push_back(
        key(who, r["sourceBus"].text(), r["destinationBus"].text(), r["deviceToken"].text(),
            r["deviceNumber"].integer(), r["sourceLine"].integer(), r["destinationLine"].integer(),
            r["mruCompatibleWiredOr"].boolean(), r["calculateIgnoresReservations"].boolean(),
            r["state"].text(), r["demoted"].boolean()));
  }
  // The walk below needs both lists sorted by the same key. It steps through them together:
  // expected A, B against actual B, C reports A as missing and C as unexpected. Equal texts are
  // matched one for one, so two expected and one actual leave one missing.
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  size_t i = 0, j = 0;
  while (i < expected.size() || j < actual.size()) {
    if (j == actual.size() || (i < expected.size() && expected[i].first < actual[j])) {
      problems.push_back("missing route " + expected[i].first + " [" + expected[i].second + "]");
      ++i;
    } else if (i == expected.size() || actual[j] < expected[i].first) {
      problems.push_back("unexpected route " + actual[j]);
      ++j;
    } else {
      ++i, ++j;
    }
  }

  // Buses: the listed ones, never attached between calls; the clock buses
  // while some process holds a session of their chassis.
  std::map<std::string, std::set<long>> madeExpected;
  for (const std::string& chassis : table_.chassisNames()) {
    const std::string clock = table_.clockBusOf(chassis);
    if (clock.empty()) continue;
    for (const tWorker& w : workers_) {
      for (const auto& s : w.sessions) {
        // A set of pids, so a worker with several sessions of the chassis counts as one holder.
        if (w.alive && s.second.chassis == chassis) madeExpected[clock].insert(w.pid);
      }
    }
  }
  std::set<std::string> listedSeen;
  std::set<std::string> madeSeen;
  for (const tJson& b : snapshot["buses"].elements()) {
    const std::string& name = b["name"].text();
    if (b["attached"].integer() != 0) {
      problems.push_back("bus " + name + " is attached " + b["attached"].dump() +
                         " times between calls");
    }
    if (!b["createdByClient"].boolean()) {
      listedSeen.insert(name);
      continue;
    }
    madeSeen.insert(name);
    const auto it = madeExpected.find(name);
    if (it == madeExpected.end()) {
      problems.push_back("made bus " + name +
                         " is listed, but no process holds a session of its chassis");
      continue;
    }
    const tJson* holders = b.find("holders");
    if (holders == nullptr || !holders->isArray()) {
      // A field the snapshot does not offer goes into missing rather than problems, and the holder
      // comparison for this bus is skipped.
      missing.insert("the made bus objects' \"holders\" (who holds each)");
      continue;
    }
    std::set<long> pids;
    for (const tJson& h : holders->elements()) pids.insert(static_cast<long>(h["pid"].integer()));
    if (pids != it->second) {
      std::string want, got;
      for (long p : it->second) want += " " + std::to_string(p);
      for (long p : pids) got += " " + std::to_string(p);
      problems.push_back("made bus " + name + " is held by pids" + got + ", expected" + want);
    }
  }
  for (const std::string& name : table_.listedBuses()) {
    if (listedSeen.count(name) == 0) problems.push_back("bus " + name + " is not listed");
  }
  for (const auto& made : madeExpected) {
    if (madeSeen.count(made.first) == 0) {
      problems.push_back("made bus " + made.first + " is not listed, though " +
                         std::to_string(made.second.size()) +
                         " process(es) hold sessions of its chassis");
    }
  }

  // One observer per process with a session that has a demotion function.
  size_t live = 0;
  for (const tWorker& w : workers_) live += w.alive ? 1 : 0;
  if (snapshot["observers"].integer() != observers()) {
    problems.push_back("observers " + snapshot["observers"].dump() + ", expected " +
                       std::to_string(observers()));
  }
  const tJson* service = snapshot.find("service");
  if (service == nullptr) missing.insert("the service's \"service\":{\"clients\",\"heapBytes\"}");
  // The driver is a client itself, hence the 1 added: three live workers make four clients
  // expected.
  if (service != nullptr && (*service)["clients"].integer() != static_cast<int64_t>(live + 1)) {
    problems.push_back("the service has " + (*service)["clients"].dump() + " clients, expected " +
                       std::to_string(live + 1) + " (the driver and the live workers)");
  }
  return problems;
}

// Judges the snapshot by itself: the model's routes are not consulted, only the table for the
// lines. Each pair of reserved or programmed routes is looked at once and must be compatible if it
// shares a line.
std::vector<std::string> tChassisModel::checkLineSharing(const tJson& snapshot) const {
  struct tHolder {
    std::string text;
    std::string token;
    bool mru;
    std::vector<std::pair<std::string, uint32_t>> resources;
  };
  std::vector<tHolder> holders;
  for (const tJson& r : snapshot["routes"].elements()) {
    const std::string& state = r["state"].text();
    if (state != "reserved" && state != "programmed") continue;
    holders.push_back({"route " + r["handle"].dump() + " of pid " + r["owner"]["pid"].dump() +
                           " (token " + r["deviceToken"].dump() + ")",
                       r["deviceToken"].text(), r["mruCompatibleWiredOr"].boolean(),
                       table_.resources(r["sourceBus"].text(), r["destinationBus"].text(),
                                        static_cast<uint32_t>(r["sourceLine"].integer()),
                                        static_cast<uint32_t>(r["destinationLine"].integer()))});
  }
  std::vector<std::string> problems;
  for (size_t a = 0; a < holders.size(); ++a) {
    for (size_t b = a + 1; b < holders.size(); ++b) {
      const auto* line = shared(holders[a].resources, holders[b].resources);
      if (line == nullptr) continue;
      if (compatible(holders[a].token, holders[a].mru, holders[b].token, holders[b].mru)) continue;
      problems.push_back(resourceText(*line) + " is held by " + holders[a].text + " and " +
                         holders[b].text + ", which may not share it");
    }
  }
  return problems;
}

// Tests the model's own state for wired-OR routes of different groups that meet on one chassis.
// Pairs in different workers count only when strictWiredOr_ is set, since wiredOrConflict does not
// look beyond one worker.
std::vector<std::string> tChassisModel::checkInvariants() const {
  std::vector<std::string> problems;
  const std::vector<tPlaced> holding = holdingRoutes();
  for (size_t a = 0; a < holding.size(); ++a) {
    for (size_t b = a + 1; b < holding.size(); ++b) {
      const tPlaced& x = holding[a];
      const tPlaced& y = holding[b];
      if (!x.route->mru || !y.route->mru || x.route->group == y.route->group) continue;
      if (x.s->chassis != y.s->chassis) continue;
      if (x.worker != y.worker && !strictWiredOr_) continue;
      // Both lists are temporaries, so the pointer from shared may be compared with null here but
      // not kept.
      const bool meet = overlap(*x.route, *y.route) > 0 ||
                        shared(resourcesOf(*x.route), resourcesOf(*y.route)) != nullptr;
      if (!meet) continue;
      problems.push_back("routes of two wired-OR groups share a line: " + describe(x) + " and " +
                         describe(y));
    }
  }
  return problems;
}

}  // namespace nModel
