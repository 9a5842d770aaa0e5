// Scenarios through the adaptor's exports, run by the sweeps: a host that
// records each call's code and answer into fixed storage, so that the host
// itself allocates nothing while a sweep numbers the allocations.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "AbiHost.h"
#include "qzkelu/qzkelu_sim.h"

namespace sweep {

// The host's own callbacks, failable in turn: the text reallocator given to
// the sessions and the reallocate function of the host's status records.
// While `target` is not 0, call number `target` of the chosen callback
// (counted while not paused) fails; the others do what the host's do.
struct tCallbackFailure {
  enum tKind { kNone, kText, kStatus };
  static inline std::atomic<int> kind{kNone};
  static inline std::atomic<uint64_t> target{0};
  static inline std::atomic<uint64_t> calls{0};
  static inline std::atomic<bool> paused{false};

  static bool fails(tKind k) {
    if (kind.load() != k || paused.load()) return false;
    return calls.fetch_add(1) + 1 == target.load();
  }
  static void* text(void* buffer, uint64_t size) {
    if (fails(kText)) return nullptr;
    return abihost::tTextAllocator::reallocate(buffer, size);
  }
  static uint8_t status(qzStatus* record, uint32_t capacity) {
    if (capacity != 0 && fails(kStatus)) return 0;
    return abihost::hostReallocate(record, capacity);
  }
  static void arm(tKind k, uint64_t t) {
    calls.store(0);
    target.store(t);
    kind.store(k);
  }
  static void disarm() { kind.store(kNone); }
  static bool reached() { return kind.load() != kNone && calls.load() >= target.load(); }
};

// A status record of the host's with the failable reallocate function.
struct tStatus : abihost::tHostStatus {
  tStatus() { record.reallocate = tCallbackFailure::status; }
};

// One recorded export call.
struct tStep {
  const char* name = nullptr;
  int32_t code = 0;
  bool degradable = false;  // may succeed with another answer (a silent failure)
  char answer[640] = {};
};

// The host of one run. Owns its result buffer (the host's realloc) and the
// sessions it opened until finish() or destruction.
class tHost {
 public:
  explicit tHost(const abihost::tExports& x) : x_(x) {}
  ~tHost() { std::free(text_); }
  tHost(const tHost&) = delete;
  tHost& operator=(const tHost&) = delete;

  static void onDemotion(void* context, uint32_t, qzStatus*) {
    if (context != nullptr) static_cast<std::atomic<int>*>(context)->fetch_add(1);
  }

  qzkelraSession* create(const char* name, bool withDemotion) {
    enter();
    tStatus status;
    qzkelraSession* s =
        withDemotion ? x_.createSessionWithDemotionFunc(name, tCallbackFailure::text,
                                                        onDemotion, &demotions, status.get())
                     : x_.createSession(name, tCallbackFailure::text, status.get());
    tStep& step = record(withDemotion ? "createSessionWithDemotionFunc" : "createSession",
                         status->code, false);
    if ((s == nullptr) != (status->code < 0)) step.code = kHandleMismatch;
    leave(step);
    if (s != nullptr && sessionCount < kSessions) sessions[sessionCount++] = s;
    // A bus that cannot be read is skipped silently: the answer is the number
    // of terminals, counted outside the numbering.
    step.degradable = true;
    if (s != nullptr) {
      if (quiet != nullptr) quiet(true);
      abihost::tHostStatus walkStatus;
      qzkelraTerminalIterator* it = x_.getAllTerminals(s, walkStatus.get());
      unsigned count = 0;
      for (; !x_.isEnd(it); x_.next(it, walkStatus.get())) ++count;
      x_.destroyIterator(it);
      std::snprintf(step.answer, sizeof step.answer, "%u terminals", count);
      if (quiet != nullptr) quiet(false);
    }
    return s;
  }

  // Returns true on success; tickets() then lists the answer's tickets.
  bool calculate(qzkelraSession* s, const char* seeds, const char* destinations,
                 const char* modifiers) {
    enter();
    tStatus status;
    const intptr_t result =
        x_.calculateRoute(s, seeds, destinations, modifiers, &text_, status.get());
    tStep& step = record("calculateRoute", status->code, true);
    if (result != 0) step.code = kHandleMismatch;
    if (status->code >= 0) {
      keepAnswer(step);
      uint32_t t[kTickets];
      const int n = tickets(t, kTickets);
      for (int i = 0; i < n; ++i) model(s, t[i], kCalculated);
    }
    leave(step);
    return status->code >= 0;
  }

  // Tickets in the last calculateRoute answer, in order; at most `capacity`.
  int tickets(uint32_t* out, int capacity) const {
    int n = 0;
    const tStep* last = lastCalculation();
    if (last == nullptr) return 0;
    for (const char* p = std::strstr(last->answer, "\"ticket\":"); p != nullptr && n < capacity;
         p = std::strstr(p + 1, "\"ticket\":")) {
      out[n++] = static_cast<uint32_t>(std::strtoul(p + 9, nullptr, 10));
    }
    return n;
  }

  bool reserve(qzkelraSession* s, uint32_t ticket) {
    enter();
    tStatus status;
    x_.reserveRoute(s, ticket, nullptr, status.get());
    tStep& step = record("reserveRoute", status->code, false);
    if (step.code >= 0) model(s, ticket, kReserved);
    leave(step);
    return step.code >= 0;
  }
  bool program(qzkelraSession* s, uint32_t ticket) {
    enter();
    tStatus status;
    x_.programRoute(s, ticket, status.get());
    tStep& step = record("programRoute", status->code, false);
    if (step.code >= 0) model(s, ticket, kProgrammed);
    leave(step);
    return step.code >= 0;
  }
  // The silent exports: the model says what they should do; a failure the
  // adaptor cannot report shows as a difference from the manager.
  void unprogram(qzkelraSession* s, uint32_t ticket) {
    enter();
    x_.unprogramRoute(s, ticket);
    if (stateOf(s, ticket) == kProgrammed) model(s, ticket, kReserved);
    leave(record("unprogramRoute", 0, false));
  }
  void unreserve(qzkelraSession* s, uint32_t ticket) {
    enter();
    x_.unreserveRoute(s, ticket);
    if (stateOf(s, ticket) == kReserved) model(s, ticket, kCalculated);
    leave(record("unreserveRoute", 0, false));
  }
  void destroyRoute(qzkelraSession* s, uint32_t ticket) {
    enter();
    x_.destroyRoute(s, ticket);
    model(s, ticket, kGone);
    leave(record("destroyRoute", 0, false));
  }
  bool path(qzkelraSession* s, uint32_t ticket) {
    enter();
    tStatus status;
    x_.getRouteTerminalPath(s, ticket, &text_, status.get());
    tStep& step = record("getRouteTerminalPath", status->code, false);
    if (status->code >= 0) keepAnswer(step);
    leave(step);
    return status->code >= 0;
  }
  bool constraints(qzkelraSession* s) {
    enter();
    tStatus status;
    x_.getHandledConstraints(s, &text_, status.get());
    tStep& step = record("getHandledConstraints", status->code, false);
    if (status->code >= 0) keepAnswer(step);
    leave(step);
    return status->code >= 0;
  }
  // The whole terminal walk with every getter; the answer counts terminals and
  // sums a checksum of what the getters gave. An iterator that cannot be
  // allocated is silent (no iterator, status unchanged).
  bool walk(qzkelraSession* s) {
    enter();
    tStatus status;
    qzkelraTerminalIterator* it = x_.getAllTerminals(s, status.get());
    unsigned count = 0;
    unsigned long sum = 0;
    for (; it != nullptr && !x_.isEnd(it) && status->code >= 0; x_.next(it, status.get())) {
      ++count;
      for (const char* a : {"name", "visibility", "busType", "busName"}) {
        const char* v = x_.getStringAttribute(it, a, status.get());
        sum += v != nullptr ? std::strlen(v) : 0;
      }
      sum += x_.getBoolAttribute(it, "isExternal", status.get()) ? 1 : 0;
      sum += x_.getBoolAttribute(it, "isOwned", status.get()) ? 1 : 0;
      sum += x_.getU32Attribute(it, "busLine", status.get());
    }
    tStep& step = record("getAllTerminals", status->code, true);
    if (it == nullptr) {
      std::snprintf(step.answer, sizeof step.answer, "no iterator");
    } else {
      std::snprintf(step.answer, sizeof step.answer, "%u terminals, sum %lu", count, sum);
    }
    x_.destroyIterator(it);
    leave(step);
    return status->code >= 0;
  }
  // A demotion of `bus` posted by the manager while the scenario runs.
  void demote(const char* bus) {
    enter();
    leave(record("demote", qzkelu_sim_demote(bus), false));
  }

  // Destroys every route the sessions may still hold; unknown tickets do
  // nothing.
  void destroyEveryTicket() {
    for (int i = 0; i < sessionCount; ++i) {
      for (uint32_t t = 1; t <= kTickets; ++t) x_.destroyRoute(sessions[i], t);
    }
    for (tModelRoute& r : routes) r = tModelRoute();
  }
  void destroySessions() {
    for (int i = 0; i < sessionCount; ++i) x_.destroySession(sessions[i]);
    sessionCount = 0;
    for (tModelRoute& r : routes) r = tModelRoute();
  }

  // The routes the host believes exist, and their states.
  enum tState { kGone = -1, kCalculated = 0, kReserved = 1, kProgrammed = 2 };
  struct tModelRoute {
    qzkelraSession* session = nullptr;
    uint32_t ticket = 0;
    tState state = kGone;
  };
  // Routes of the model in `state`.
  int modelCount(tState state) const {
    int n = 0;
    for (const tModelRoute& r : routes) n += r.session != nullptr && r.state == state ? 1 : 0;
    return n;
  }
  tState stateOf(qzkelraSession* s, uint32_t ticket) const {
    for (const tModelRoute& r : routes) {
      if (r.session == s && r.ticket == ticket) return r.state;
    }
    return kGone;
  }

  static constexpr int kSessions = 4;
  static constexpr int kSteps = 48;
  static constexpr uint32_t kTickets = 16;
  // Recorded when a handle or a result disagrees with the status.
  static constexpr int32_t kHandleMismatch = 1;

  // Called with true before and false after the host's own checks inside a
  // scenario (the sweeps stop numbering allocations there).
  void (*quiet)(bool) = nullptr;
  // Called (with `quiet` on) before each export call with null, and after it
  // with its step: the sweeps' oracle compares the manager's state there.
  void (*observe)(tHost&, const tStep*) = nullptr;
  tModelRoute routes[kSessions * kTickets];
  tStep steps[kSteps];
  int stepCount = 0;
  qzkelraSession* sessions[kSessions] = {};
  int sessionCount = 0;
  std::atomic<int> demotions{0};

 private:
  tStep& record(const char* name, int32_t code, bool degradable) {
    tStep& step = steps[stepCount < kSteps - 1 ? stepCount++ : kSteps - 1];
    step.name = name;
    step.code = code;
    step.degradable = degradable;
    step.answer[0] = '\0';
    return step;
  }
  void enter() {
    if (observe == nullptr) return;
    if (quiet != nullptr) quiet(true);
    observe(*this, nullptr);
    if (quiet != nullptr) quiet(false);
  }
  void leave(const tStep& step) {
    if (observe == nullptr) return;
    if (quiet != nullptr) quiet(true);
    observe(*this, &step);
    if (quiet != nullptr) quiet(false);
  }
  void model(qzkelraSession* s, uint32_t ticket, tState state) {
    tModelRoute* free = nullptr;
    for (tModelRoute& r : routes) {
      if (r.session == s && r.ticket == ticket) {
        r.state = state;
        if (state == kGone) r.session = nullptr;
        return;
      }
      if (r.session == nullptr && free == nullptr) free = &r;
    }
    if (state != kGone && free != nullptr) *free = tModelRoute{s, ticket, state};
  }
  void keepAnswer(tStep& step) {
    std::snprintf(step.answer, sizeof step.answer, "%s", text_ != nullptr ? text_ : "(none)");
  }
  const tStep* lastCalculation() const {
    for (int i = stepCount - 1; i >= 0; --i) {
      if (std::strcmp(steps[i].name, "calculateRoute") == 0) return &steps[i];
    }
    return nullptr;
  }

  const abihost::tExports& x_;
  char* text_ = nullptr;
};

// ---- the documents ------------------------------------------------------------------

// Two seeds on segments 1 and 2, the destination on segment 3; the second seed
// wins (it holds device 3), the first loses.
inline const char* const kSeeds =
    R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":10,"constraints":{}},)"
    R"({"terminal":"PXIChassis1TriggerBus2/PXI_Trig5","cost":40,"constraints":{"qzkelUseIDevice":3}}])";
inline const char* const kDestination = R"(["PXIChassis1TriggerBus3/PXI_Trig5"])";
inline const char* const kModifiers =
    R"({"required":{"useTriggerBusType":"PXI_Trig"},"optional":{"calculateIgnoresReservations":false}})";
// Three seeds (one filtered out by the bus type), three destinations, one of
// them reachable from no seed, one reached twice.
inline const char* const kManySeeds =
    R"([{"terminal":"PXIChassis1StarTrigger1Line5/PXI_Star","cost":0,"constraints":{}},)"
    R"({"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":30,"srcDeviceToken":"dev7","constraints":{}},)"
    R"({"terminal":"PXIChassis1TriggerBus2/PXI_Trig5","cost":5,"constraints":{"qzkelUseIDevice":2}}])";
inline const char* const kManyDestinations =
    R"(["PXIChassis1TriggerBus3/PXI_Trig5","PXIChassis1TriggerBus3/PXI_Trig6",)"
    R"("PXIChassis1TriggerBus1/PXI_Trig5"])";
inline const char* const kWiredOrA =
    R"({"required":{"wiredOrType":"MRUCompatibleWiredOr","wiredOrGroupName":"A"}})";
inline const char* const kWiredOrB =
    R"({"required":{"wiredOrType":"MRUCompatibleWiredOr","wiredOrGroupName":"B"}})";

// ---- the scenarios ------------------------------------------------------------------

struct tScenario {
  const char* name;
  void (*body)(tHost&);
  // The codes of the run without failures, step by step ("0 0 -50101");
  // null: every step succeeds.
  const char* baseline = nullptr;
  // Run before each run, outside the failures (a system to load).
  void (*setup)() = nullptr;
  bool demotes = false;  // the scenario posts demotions to its sessions
};
// gtest prints a scenario by its name.
inline void PrintTo(const tScenario& scenario, std::ostream* os) { *os << scenario.name; }

inline void createAndDestroy(tHost& h) { h.create("PXIChassis1", false); }
inline void createWithDemotion(tHost& h) {
  if (h.create("PXIChassis1", true) == nullptr) return;
  h.create("{B1}", true);
}
inline void calculateWinnersAndLosers(tHost& h) {
  qzkelraSession* s = h.create("PXIChassis1", false);
  if (s == nullptr) return;
  if (!h.calculate(s, kManySeeds, kManyDestinations, kModifiers)) return;
  uint32_t t[8];
  const int n = h.tickets(t, 8);
  for (int i = 0; i < n; ++i) h.destroyRoute(s, t[i]);
  // A calculation that fails after keeping a route: it is undone.
  h.calculate(s, kSeeds, R"(["PXIChassis1TriggerBus3/PXI_Trig5","nowhere"])", kModifiers);
}
inline void routeLifecycle(tHost& h) {
  qzkelraSession* s = h.create("PXIChassis1", false);
  if (s == nullptr || !h.calculate(s, kSeeds, kDestination, kModifiers)) return;
  uint32_t t[4];
  if (h.tickets(t, 4) != 1) return;
  if (h.reserve(s, t[0]) && h.program(s, t[0])) {
    h.unprogram(s, t[0]);
    h.unreserve(s, t[0]);
  }
  h.destroyRoute(s, t[0]);
  // Destroying a programmed route takes it down in one call.
  if (!h.calculate(s, kSeeds, kDestination, kModifiers) || h.tickets(t, 4) != 1) return;
  if (h.reserve(s, t[0])) h.program(s, t[0]);
  h.destroyRoute(s, t[0]);
}
inline void terminalPath(tHost& h) {
  qzkelraSession* s = h.create("PXIChassis1", false);
  if (s == nullptr || !h.calculate(s, kSeeds, kDestination, kModifiers)) return;
  uint32_t t[4];
  if (h.tickets(t, 4) == 1) {
    h.path(s, t[0]);
    h.destroyRoute(s, t[0]);
  }
  if (!h.calculate(s,
                   R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig2","cost":0,"constraints":{}}])",
                   R"(["PXIChassis1TriggerBus1/PXI_Trig2"])", "{}")) {
    return;
  }
  if (h.tickets(t, 4) == 1) {
    h.path(s, t[0]);
    h.destroyRoute(s, t[0]);
  }
}
// Both groups calculated before either reserves: the second reserve on the
// same lines is refused.
inline void wiredOrGroups(tHost& h) {
  qzkelraSession* a = h.create("PXIChassis1", false);
  qzkelraSession* b = a != nullptr ? h.create("PXIChassis1", false) : nullptr;
  if (b == nullptr || !h.calculate(a, kSeeds, kDestination, kWiredOrA)) return;
  uint32_t ta[4], tb[4];
  if (h.tickets(ta, 4) != 1) return;
  if (h.calculate(b, kSeeds, kDestination, kWiredOrB) && h.tickets(tb, 4) == 1) {
    if (h.reserve(a, ta[0])) {
      h.reserve(b, tb[0]);  // the other group on the same lines: refused
      h.unreserve(a, ta[0]);
    }
    h.destroyRoute(b, tb[0]);
  }
  h.destroyRoute(a, ta[0]);
}
inline void handledConstraints(tHost& h) {
  qzkelraSession* s = h.create("PXIChassis1", false);
  if (s != nullptr) h.constraints(s);
}
inline void terminalWalk(tHost& h) {
  qzkelraSession* s = h.create("PXIChassis1", false);
  if (s != nullptr) h.walk(s);
}

// A lifecycle of one route from `from` to `to` on a session of `chassis`,
// taken down step by step.
inline void lifecycleOn(tHost& h, const char* chassis, const char* from, const char* to) {
  qzkelraSession* s = h.create(chassis, false);
  if (s == nullptr) return;
  char seeds[256], destinations[256];
  std::snprintf(seeds, sizeof seeds, R"([{"terminal":"%s","cost":0,"constraints":{}}])", from);
  std::snprintf(destinations, sizeof destinations, R"(["%s"])", to);
  uint32_t t[4];
  if (!h.calculate(s, seeds, destinations, "{}") || h.tickets(t, 4) != 1) return;
  if (h.reserve(s, t[0]) && h.program(s, t[0])) {
    h.path(s, t[0]);
    h.unprogram(s, t[0]);
    h.unreserve(s, t[0]);
  }
  h.destroyRoute(s, t[0]);
}
inline void druxRoutes(tHost& h) {
  qzkelraSession* s = h.create("DRUX1", false);
  if (s == nullptr) return;
  // One destination on the seed's own line, one on no seed's line.
  if (!h.calculate(s, R"([{"terminal":"DRUX1/DRUX0","cost":0,"constraints":{}}])",
                   R"(["DRUX1/DRUX1","DRUX1/DRUX0"])", "{}")) {
    return;
  }
  uint32_t t[4];
  if (h.tickets(t, 4) != 1) return;
  if (h.reserve(s, t[0])) h.program(s, t[0]);
  h.destroyRoute(s, t[0]);
}
inline void krixRoutes(tHost& h) { lifecycleOn(h, "{B1}", "{B1}/KRIX3", "{B1}/KRIX3"); }
inline void dstarRoutes(tHost& h) {
  lifecycleOn(h, "PXIChassis1", "PXIeChassis1DStarTrigger1Controller/PXIe_DStarA4",
              "PXIeChassis1DStarTrigger1Set4/PXIe_DStarA");
}
// The chassis' clock bus, made by the adaptor's bus manager.
inline void clockRoute(tHost& h) {
  lifecycleOn(h, "PXIChassis1", "PXIChassis1Clk10In/PXI_Clk10_In",
              "PXIChassis1Clk10In/PXI_Clk10_In");
}
// Requests and tickets that are wrong: each refused, nothing left.
inline void pathErrors(tHost& h) {
  qzkelraSession* s = h.create("PXIChassis1", false);
  if (s == nullptr) return;
  h.calculate(s, R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig9","cost":0,"constraints":{}}])",
              kDestination, "{}");
  h.calculate(s, R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":0}])", kDestination,
              "{}");
  h.calculate(s, kSeeds, "[", "{}");
  h.reserve(s, 99);
  h.program(s, 99);
  h.path(s, 99);
  uint32_t t[4];
  if (!h.calculate(s, kSeeds, kDestination, kModifiers) || h.tickets(t, 4) != 1) return;
  h.program(s, t[0]);  // not reserved yet
  h.destroyRoute(s, t[0]);
  h.destroyRoute(s, t[0]);  // gone already: nothing happens
}
// Demotions posted while routes of a demotion session change state.
inline void demotionDuringChurn(tHost& h) {
  qzkelraSession* s = h.create("PXIChassis1", true);
  if (s == nullptr) return;
  uint32_t t[4];
  for (int round = 0; round < 2; ++round) {
    if (!h.calculate(s, kSeeds, kDestination, kModifiers) || h.tickets(t, 4) != 1) return;
    if (h.reserve(s, t[0])) {
      h.demote("PXIChassis1TriggerBus3");
      if (h.program(s, t[0])) h.unprogram(s, t[0]);
      h.unreserve(s, t[0]);
    }
    h.destroyRoute(s, t[0]);
  }
}
// A system loaded from a description rather than the built-in one.
inline const char* const kDescribedSystem =
    R"({"buses":[{"name":"PXIChassis5TriggerBus1","type":"tpxi","lines":[0,1,2,3],"chassis":5,"segment":1},)"
    R"({"name":"PXIChassis5TriggerBus2","type":"tpxi","lines":[0,1,2,3],"chassis":5,"segment":2},)"
    R"({"name":"PXIChassis5StarTrigger1","type":"tpxs","lines":[1,2]},)"
    R"({"name":"K7","type":"tkrx","lines":[0,5]}]})";
inline void loadDescribedSystem() {
  char error[256];
  if (qzkelu_sim_load(kDescribedSystem, error, sizeof error) != 0) std::abort();
}
inline void describedSystem(tHost& h) {
  lifecycleOn(h, "PXIChassis5", "PXIChassis5TriggerBus1/PXI_Trig2",
              "PXIChassis5TriggerBus2/PXI_Trig2");
  lifecycleOn(h, "{K7}", "{K7}/KRIX5", "{K7}/KRIX5");
}

inline const tScenario kScenarios[] = {
    {"createAndDestroy", createAndDestroy},
    {"createWithDemotion", createWithDemotion},
    {"calculateWinnersAndLosers", calculateWinnersAndLosers, "0 0 0 0 -50101"},
    {"routeLifecycle", routeLifecycle},
    {"terminalPath", terminalPath},
    {"wiredOrGroups", wiredOrGroups, "0 0 0 0 0 -54010 0 0 0"},
    {"handledConstraints", handledConstraints},
    {"terminalWalk", terminalWalk},
    {"druxRoutes", druxRoutes},
    {"krixRoutes", krixRoutes},
    {"dstarRoutes", dstarRoutes},
    {"clockRoute", clockRoute},
    {"pathErrors", pathErrors, "0 -50101 -52005 -52005 -50020 -50020 -50020 0 -50000 0 0"},
    {"demotionDuringChurn", demotionDuringChurn, nullptr, nullptr, true},
    {"describedSystem", describedSystem, nullptr, loadDescribedSystem},
};

}  // namespace sweep
