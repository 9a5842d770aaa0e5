#include "tSchedule.h"

#include <iterator>

namespace nModel {

namespace {

const char* const kTokens[] = {"", "dmm", "scope", "fgen"};
const char* const kGroups[] = {"g1", "g2"};

const char* kindName(tStepKind kind) {
  switch (kind) {
    case tStepKind::kCreate:
      return "create";
    case tStepKind::kCalculate:
      return "calculate";
    case tStepKind::kReserve:
      return "reserve";
    case tStepKind::kProgram:
      return "program";
    case tStepKind::kUnprogram:
      return "unprogram";
    case tStepKind::kUnreserve:
      return "unreserve";
    case tStepKind::kDestroyRoute:
      return "destroyRoute";
    case tStepKind::kPath:
      return "path";
    case tStepKind::kDestroySession:
      return "destroySession";
    case tStepKind::kDemote:
      return "demote";
    case tStepKind::kKill:
      return "kill -9";
  }
  return "?";
}

// The lines the schedule crowds routes onto, so that they meet: few per
// bus kind.
bool isHot(const std::string& code, uint32_t identity) {
  if (code == "tpxi" || code == "tkrx") return identity <= 1;
  if (code == "tpxs") return identity <= 2;
  if (code == "pdsa" || code == "pdsb" || code == "pdsc") return identity >= 1 && identity <= 2;
  return true;  // the clock input and DRUX have few lines anyway
}

}  // namespace

const std::vector<std::string>& deviceTokens() {
  static const std::vector<std::string> tokens(std::begin(kTokens), std::end(kTokens));
  return tokens;
}

uint64_t tRandom::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string tStep::text() const {
  std::string out = "worker " + std::to_string(worker) + " " + kindName(kind);
  switch (kind) {
    case tStepKind::kCreate:
      out += " session " + std::to_string(session) + " of " + chassis +
             (demotion ? " with a demotion function" : "");
      break;
    case tStepKind::kCalculate:
      out += " session " + std::to_string(session) + " seeds " + request.seedsText() +
             " destinations " + request.destinationsText() + " modifiers " +
             request.modifiersText();
      break;
    case tStepKind::kDestroySession:
      out += " session " + std::to_string(session);
      break;
    case tStepKind::kDemote:
      out += " " + bus;
      break;
    case tStepKind::kKill:
      break;
    default:
      out += " session " + std::to_string(session) + " ticket " + std::to_string(ticket);
      break;
  }
  if (killAfterSend) out += ", killed -9 before it answers";
  return out;
}

tSchedule::tSchedule(uint64_t seed, const tChassisTable& table) : random_(seed), table_(table) {
  for (const std::string& chassis : table.chassisNames()) {
    std::vector<tLane>& lanes = lanes_[chassis];
    for (const tTerminal& t : *table.terminalsOf(chassis)) {
      tLane* lane = nullptr;
      for (tLane& l : lanes) {
        if (l.code == t.code && l.identity == t.identity) lane = &l;
      }
      if (lane == nullptr) {
        lanes.push_back({t.code, t.identity, isHot(t.code, t.identity), {}});
        lane = &lanes.back();
      }
      lane->terminals.push_back(&t);
    }
  }
}

const tTerminal* tSchedule::pickFrom(const std::vector<const tTerminal*>& terminals) {
  return terminals[random_.below(static_cast<uint32_t>(terminals.size()))];
}

tRequest tSchedule::makeRequest(const tChassisModel& model, int w, int session) {
  const std::string& chassis = model.chassisOf(w, session);
  const std::vector<tLane>& lanes = lanes_.at(chassis);
  auto pickLane = [&](bool hotOnly) -> const tLane& {
    for (;;) {
      const tLane& lane = lanes[random_.below(static_cast<uint32_t>(lanes.size()))];
      if (!hotOnly || lane.hot) return lane;
    }
  };
  // Often the line of a route this process has on the chassis already, so
  // that its own routes meet (wired-OR groups, shared cost) and not only
  // other processes' routes.
  const tLane* near = nullptr;
  if (random_.percent(40)) {
    std::vector<const tTerminal*> mine;
    for (int s : model.sessionsOf(w)) {
      if (model.chassisOf(w, s) != chassis) continue;
      for (uint32_t t : model.ticketsOf(w, s)) mine.push_back(model.sourceOf(w, s, t));
    }
    if (!mine.empty()) {
      const tTerminal* t = pickFrom(mine);
      for (const tLane& l : lanes) {
        if (l.code == t->code && l.identity == t->identity) near = &l;
      }
    }
  }
  const tLane& lane = near != nullptr ? *near : pickLane(random_.percent(85));
  tRequest r;
  const std::string token = kTokens[random_.below(4)];
  const uint32_t seeds = 1 + random_.below(3);
  for (uint32_t i = 0; i < seeds; ++i) {
    tSeedSpec s;
    // Now and then a seed on another line, which builds no candidate.
    s.terminal = pickFrom(random_.percent(12) ? pickLane(false).terminals : lane.terminals)->name;
    s.cost = 10 * random_.below(40);
    s.token = random_.percent(80) ? token : kTokens[random_.below(4)];
    if (random_.percent(30)) {
      s.hasDevice = true;
      s.device = random_.below(8);
    }
    r.seeds.push_back(s);
  }
  if (random_.percent(2)) r.seeds.push_back({chassis + "Nowhere/PXI_Trig0", 0, "", false, 0});
  const uint32_t destinations = random_.percent(20) ? 2 : 1;
  for (uint32_t i = 0; i < destinations; ++i) {
    r.destinations.push_back(
        pickFrom(random_.percent(8) ? pickLane(false).terminals : lane.terminals)->name);
  }
  if (random_.percent(3)) r.destinations.push_back(chassis + "Nowhere/PXI_Trig1");
  if (random_.percent(15)) {
    const std::string& own = lane.terminals.front()->busType;
    const char* kinds[] = {"PXI_Star", "PXIe_DStar", "PXI_Trig", "KRIX"};
    r.busType = random_.percent(50) ? own : kinds[random_.below(4)];
  }
  if (random_.percent(40)) {
    r.mru = true;
    r.group = kGroups[random_.below(2)];
  }
  r.ignoresReservations = random_.percent(10);
  return r;
}

bool tSchedule::pickRoute(const tChassisModel& model, int w, int wantedState, tStep& step) {
  std::vector<std::pair<int, uint32_t>> found;
  for (int s : model.sessionsOf(w)) {
    for (uint32_t t : model.ticketsOf(w, s)) {
      if (wantedState < 0 || model.stateOf(w, s, t) == wantedState) found.emplace_back(s, t);
    }
  }
  if (found.empty()) return false;
  const auto& chosen = found[random_.below(static_cast<uint32_t>(found.size()))];
  step.session = chosen.first;
  step.ticket = chosen.second;
  return true;
}

tStep tSchedule::next(const tChassisModel& model, int& nextSession) {
  tStep step;
  step.worker = static_cast<int>(random_.below(static_cast<uint32_t>(model.workers())));
  const int w = step.worker;
  const std::vector<int> sessions = model.sessionsOf(w);
  struct tWeight {
    tStepKind kind;
    uint32_t weight;
  };
  const tWeight weights[] = {
      {tStepKind::kCreate, sessions.empty()      ? 60u
                           : sessions.size() < 3 ? 8u
                                                 : 0u},
      {tStepKind::kCalculate, sessions.empty() ? 0u : 30u},
      {tStepKind::kReserve, 20},
      {tStepKind::kProgram, 8},
      {tStepKind::kUnprogram, 3},
      {tStepKind::kUnreserve, 4},
      {tStepKind::kDestroyRoute, 5},
      {tStepKind::kPath, 2},
      {tStepKind::kDestroySession, sessions.empty() ? 0u : 2u},
      {tStepKind::kDemote, 4},
      {tStepKind::kKill, 1},
  };
  for (;;) {
    uint32_t total = 0;
    for (const tWeight& x : weights) total += x.weight;
    uint32_t at = random_.below(total);
    for (const tWeight& x : weights) {
      if (at < x.weight) {
        step.kind = x.kind;
        break;
      }
      at -= x.weight;
    }
    const int session =
        sessions.empty() ? 0 : sessions[random_.below(static_cast<uint32_t>(sessions.size()))];
    bool ok = true;
    switch (step.kind) {
      case tStepKind::kCreate: {
        const uint32_t c = random_.below(100);
        const std::vector<std::string>& names = table_.chassisNames();
        step.chassis = c < 55   ? names[0]
                       : c < 70 ? names[1]
                       : c < 85 ? names[2]
                       : c < 97 ? names[3]
                                : tChassisTable::unknownChassis();
        step.demotion = random_.percent(50);
        step.session = nextSession++;
        break;
      }
      case tStepKind::kCalculate:
        step.session = session;
        step.request = makeRequest(model, w, session);
        break;
      case tStepKind::kReserve:
        // Mostly routes that can be reserved; now and then one that cannot.
        ok = pickRoute(model, w, random_.percent(92) ? 0 : -1, step);
        break;
      case tStepKind::kProgram:
        ok = pickRoute(model, w, random_.percent(92) ? 1 : -1, step);
        break;
      case tStepKind::kUnprogram:
        ok = pickRoute(model, w, 2, step);
        break;
      case tStepKind::kUnreserve:
        ok = pickRoute(model, w, 1, step);
        break;
      case tStepKind::kDestroyRoute:
        ok = pickRoute(model, w, -1, step);
        break;
      case tStepKind::kPath:
        ok = pickRoute(model, w, -1, step);
        if (!ok && !sessions.empty()) {
          // A ticket the session never gave out.
          step.session = session;
          step.ticket = model.nextTicket(w, session);
          ok = true;
        }
        break;
      case tStepKind::kDestroySession:
        step.session = session;
        break;
      case tStepKind::kDemote: {
        const std::vector<std::string> buses = model.demotableBuses();
        step.bus = buses[random_.below(static_cast<uint32_t>(buses.size()))];
        break;
      }
      case tStepKind::kKill:
        break;
    }
    if (!ok) continue;
    // About half of the kills come in the middle of a call (never a demotion's,
    // whose reach into other processes would then be unknown).
    if (step.kind != tStepKind::kKill && step.kind != tStepKind::kDemote &&
        step.kind != tStepKind::kDestroySession && random_.percent(1)) {
      step.killAfterSend = true;
    }
    return step;
  }
}

}  // namespace nModel
