#include "qzkelra/tSession.h"

#include <new>

#include "quarks/debug.h"
#include "qzkelra/InterconnectBusData.h"
#include "status/tStatusTranslator.h"

namespace RoutingAdaptor {

namespace {

// "e.status: " with the outcome, the code and the details of `e`.
void printStatusLine(qzsdbg_VarLine& line, const qzerr::ExceptionBase& e) {
  int32_t code = e.status.code;
  line.print("%s%s(%i,%s)%s", "e.status: ",
             code < 0    ? "FAIL"
             : code == 0 ? "PASS"
                         : "WARN",
             static_cast<int>(code), e.json() != nullptr ? e.json() : "null", "");
}

// Reports a route whose object the manager keeps because it could not be
// deleted there.
void traceRouteLeftAtManager(uint32_t ticket, const tRoute& route, const qzerr::ExceptionBase& e) {
  qzsdbg_VarLine line(tSourceLocation{__FILE__, __LINE__, "\n"});
  line.print("%s%u%s", "Route left at the interconnect manager, ticket ", ticket, ".");
  if (debugThreshold() > kDebugLevel) return;
  line.location = tSourceLocation{__FILE__, __LINE__, "\n"};
  line.print("%s%s%s", "source.terminalName(): ", route.source().name.c_str(), "");
  if (debugThreshold() > kDebugLevel) return;
  line.location = tSourceLocation{__FILE__, __LINE__, "\n"};
  line.print("%s%s%s", "dest.terminalName(): ", route.destination().name.c_str(), "");
  if (debugThreshold() > kDebugLevel) return;
  line.location = tSourceLocation{__FILE__, __LINE__, "\n"};
  printStatusLine(line, e);
}

}  // namespace

tSession::tCandidates::~tCandidates() { clear(); }

void tSession::tCandidates::clear() {
  for (tOwnedRoute& c : items) qzDelete(c.route);
  items.clear();
}

tSession::tSession(const char* name, qzTextReallocate reallocator)
    : name_(name), reallocator_(reallocator), lockStatus_(discover()), lock_(lockStatus_) {
  if (lockStatus_.code < 0) {
    tOwnStatus status;
    {
      tStatusTranslator translator(status.record);
      translator.fixed() = lockStatus_;
    }
    throwStatus(status.record);
  }
}

// Runs between the dictionary's and the lock's construction, so that the
// lock is made last and a failed discovery takes down only what came before.
tFixedStatus tSession::discover() {
  buildTerminalDictionary(dictionary_, tQzString(name_).c_str());
  return tFixedStatus();
}

tSession::~tSession() {
  // Routes the client left behind are torn down as destroyRoute would, so
  // that no reservation, registry reference or tracker entry outlives them.
  for (auto& entry : routes_) {
    tRoute* route = entry.second;
    try {
      if (route->state() == kRouteProgrammed) route->unprogram();
      if (route->state() == kRouteReserved) route->unreserve();
    } catch (...) {
      // The session goes all the same; the route's destructor takes it out of
      // the shared places.
    }
    try {
      route->destroyAtManager();
    } catch (qzerr::ExceptionBase& e) {
      // The manager keeps the route object; nothing is left that could
      // delete it later, so say so.
      traceRouteLeftAtManager(entry.first, *route, e);
      route->leaveAtManager();
    }
    qzDelete(route);
  }
  tWiredOrRegistry::giveBack(registry_);
}

tRoute& tSession::findRoute(uint32_t ticket) {
  auto it = routes_.find(ticket);
  if (it == routes_.end()) {
    raiseIfNegative(__FILE__, __LINE__, kComponent, QZKELRA_ERROR_UNKNOWN_TICKET);
  }
  return *it->second;
}

void tSession::requireFreshTicket() const {
  // The counter wraps to 0 after the last ticket, and 0 is never handed out.
  // A ticket in use can only come from a counter set back by a test.
  if (nextTicket_ == 0 || routes_.count(nextTicket_) != 0) {
    raise(qzerr::kWrongState, __FILE__, __LINE__, kComponent,
          {{"qzkelra_debug", {{"msg", "The session has no fresh ticket left"}}}});
  }
}

uint32_t tSession::addRoute(tRoute* route, uint32_t indexOfStartingSeed, tResultList& results) {
  uint32_t ticket = 0;
  try {
    requireFreshTicket();
    ticket = nextTicket_++;
    tRouteResult result;
    result.ticket = ticket;
    result.destination = route->destination().name;
    result.cost = route->cost();
    result.indexOfStartingSeed = indexOfStartingSeed;
    results.append(std::move(result));
    if (results.allocFailed()) throw std::bad_alloc();
    routes_.emplace(ticket, route);
  } catch (...) {
    qzDelete(route);
    throw;
  }
  return ticket;
}

void tSession::destroyRoute(uint32_t ticket) {
  quarks::tCriticalSectionGuard guard(lock_);
  auto it = routes_.find(ticket);
  if (it == routes_.end()) return;
  tRoute* route = it->second;
  uint32_t state = route->state();
  if (state == kRouteProgrammed) route->unprogram();
  if (state == kRouteReserved || state == kRouteProgrammed) route->unreserve();
  route->destroyAtManager();
  qzDelete(route);
  routes_.erase(it);
}

bool tSession::busTypeAccepts(const tQzString& requested, std::string_view terminalBusType) {
  const std::string_view wanted(requested.data(), requested.size());
  if (wanted.empty() || wanted == terminalBusType) return true;
  if (wanted == "PXI_Star") return terminalBusType == "PXI_Star_Controller";
  if (wanted == "PXIe_DStar") return terminalBusType == "PXIe_DStar_Controller";
  return false;
}

void tSession::calculate(const tQzList<tSeed>& seeds, const tQzList<tQzString>& destinations,
                         const tRouteModifiers& modifiers, tQzList<tRouteResult>& results) {
  tSeedList seedList;
  for (const tSeed& seed : seeds) seedList.append(seed);
  tNameList names;
  for (const tQzString& name : destinations) names.emplace(name.c_str());
  if (seedList.allocFailed() || names.allocFailed()) throw std::bad_alloc();
  tResultList kept;
  // The routes kept are in the caller's list even when the calculation fails.
  struct tCopyOnExit {
    const tResultList& from;
    tQzList<tRouteResult>& to;
    ~tCopyOnExit() {
      for (const tRouteResult& r : from) to.append(r);
    }
  } copyOnExit{kept, results};
  calculate(seedList, names, modifiers, kept);
}

void tSession::calculate(const tSeedList& seeds, const tNameList& destinations,
                         const tRouteModifiers& modifiers, tResultList& results) {
  quarks::tCriticalSectionGuard guard(lock_);
  // Before any candidate is built, so that nothing reaches the manager.
  requireFreshTicket();
  // Seed entries: the source terminals, looked up once for all destinations;
  // null for a source that the bus type filter leaves out.
  // The session's scratch lists keep their room from call to call.
  tQzVector<const tTerminal*>& sources = sources_;
  sources.clear();
  sources.reserve(seeds.size());
  for (const tSeed& seed : seeds) {
    const tTerminal& source = getTerminal(dictionary_, std::string_view(seed.terminal.c_str()));
    sources.push_back(busTypeAccepts(modifiers.useTriggerBusType, source.busType) ? &source
                                                                                  : nullptr);
  }

  tCandidates& candidates = candidates_;
  struct tClearOnExit {
    tCandidates& candidates;
    ~tClearOnExit() { candidates.clear(); }
  } clearOnExit{candidates};
  candidates.items.reserve(sources.size());
  for (std::string_view destinationName : destinations) {
    const tTerminal& destination = getTerminal(dictionary_, destinationName);
    candidates.clear();
    for (uint32_t i = 0; i < sources.size(); ++i) {
      if (sources[i] == nullptr) continue;
      tryCandidate(*sources[i], destination, seeds[i], i, modifiers, candidates);
    }
    // The cheapest wins; among equal costs the first built.
    size_t best = candidates.items.size();
    for (size_t c = 0; c < candidates.items.size(); ++c) {
      if (best == candidates.items.size() ||
          candidates.items[c].route->cost() < candidates.items[best].route->cost()) {
        best = c;
      }
    }
    if (best == candidates.items.size()) continue;
    tOwnedRoute kept = candidates.items[best];
    candidates.items.erase(candidates.items.begin() + static_cast<std::ptrdiff_t>(best));
    try {
      kept.route->keep();
    } catch (...) {
      qzDelete(kept.route);
      throw;
    }
    addRoute(kept.route, kept.seedIndex, results);
  }
}

void tSession::tryCandidate(const tTerminal& source, const tTerminal& destination,
                            const tSeed& seed, uint32_t seedIndex, const tRouteModifiers& modifiers,
                            tCandidates& out) {
  if (lineIdentity(source) != lineIdentity(destination) ||
      source.busTypeCode != destination.busTypeCode) {
    return;
  }
  tRoute* route = nullptr;
  try {
    route = tRoute::makeCandidate(name_, source, destination, seed.cost, seed.srcDeviceToken,
                                  seed.device, modifiers, request_, registry_);
    if (route == nullptr) return;  // refused
  } catch (qzerr::ExceptionBase& e) {
    // Without its manager the calculation cannot tell a route that cannot
    // be had from one that could: it fails, rather than answer without it.
    if (e.status.code == kManagerLostCode) throw;
    qzsdbg_VarLine line(tSourceLocation{__FILE__, nFixedLine::kFailedCandidate, "\n"});
    line.print("%s", "Failed making route.");
    if (debugThreshold() > kDebugLevel) return;
    line.location = tSourceLocation{__FILE__, nFixedLine::kFailedCandidateSource, "\n"};
    line.print("%s%s%s", "source.terminalName(): ", source.name.c_str(), "");
    if (debugThreshold() > kDebugLevel) return;
    line.location = tSourceLocation{__FILE__, nFixedLine::kFailedCandidateDestination, "\n"};
    line.print("%s%s%s", "dest.terminalName(): ", destination.name.c_str(), "");
    if (debugThreshold() > kDebugLevel) return;
    line.location = tSourceLocation{__FILE__, nFixedLine::kFailedCandidateToken, "\n"};
    line.print("%s%s%s", "seed.srcDeviceToken: ", seed.srcDeviceToken.c_str(), "");
    if (debugThreshold() > kDebugLevel) return;
    line.location = tSourceLocation{__FILE__, nFixedLine::kFailedCandidateStatus, "\n"};
    printStatusLine(line, e);
    return;
  }
  try {
    out.items.push_back(tOwnedRoute{route, seedIndex});
  } catch (...) {
    qzDelete(route);
    throw;
  }
}

}  // namespace RoutingAdaptor
