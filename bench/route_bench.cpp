// The adaptor through its exports, loaded at run time as a framework loads
// it: route calculation, sessions, the route lifecycle and concurrent use.
//
// "manager" arguments: 0 the simulated manager (the full stack), 1 the
// stand-in of StandInManager.h, whose route operations cost next to nothing,
// so that the adaptor alone is timed.
//
// The manager's share of calculateRoute: the call counters (the simulated
// manager's snapshot, or the stand-in's own) give the manager operations one
// calculateRoute makes (getInstance2, createRoute, deleteRoute). Every
// iteration then replays exactly those operations directly on iKelManager2,
// with the same requests and the same number of live route objects, and
// times them. The adaptor's share is the call's time less that replay.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "BenchSystems.h"
#include "qzhuxu/qzhuxu.h"
#include "qzhuxu/qzhuxuTestHooks.h"
#include "qzkelu/qzkelu.h"

namespace {

using bench::lib;
using bench::tHostSession;
using bench::tSystem;
using tClock = std::chrono::steady_clock;

const char* kTrigModifiers = R"({"required":{"useTriggerBusType":"PXI_Trig"}})";
const char* kKrixModifiers = R"({"required":{"useTriggerBusType":"KRIX"}})";
const char* kSharedModifiers =
    R"({"required":{"useTriggerBusType":"PXI_Trig","wiredOrType":"MRUCompatibleWiredOr",)"
    R"("wiredOrGroupName":"bench"}})";

double seconds(tClock::time_point a, tClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Calculates and checks that every destination got a route with the tickets
// first .. first + count - 1.
bool calculate(tHostSession& s, const std::string& seeds, const std::string& destinations,
               const char* modifiers, uint32_t lastTicket) {
  abihost::tHostStatus status;
  lib().calculateRoute(s.get(), seeds.c_str(), destinations.c_str(), modifiers, s.text(),
                       status.get());
  if (status->code < 0) return false;
  const std::string last = "\"ticket\":" + std::to_string(lastTicket) + ",";
  return std::strstr(*s.text(), last.c_str()) != nullptr;
}

// One calculateRoute, its time given to the benchmark as the iteration's;
// false (with the benchmark skipped) when it fails.
bool timedCalculate(benchmark::State& state, tHostSession& s, const std::string& seeds,
                    const std::string& destinations) {
  const auto t0 = tClock::now();
  abihost::tHostStatus status;
  lib().calculateRoute(s.get(), seeds.c_str(), destinations.c_str(), kTrigModifiers, s.text(),
                       status.get());
  const auto t1 = tClock::now();
  if (status->code < 0) {
    state.SkipWithError("calculateRoute failed");
    return false;
  }
  state.SetIterationTime(seconds(t0, t1));
  return true;
}

void destroyRoutes(tHostSession& s, uint32_t first, uint32_t count) {
  for (uint32_t t = first; t < first + count; ++t) lib().destroyRoute(s.get(), t);
}

// The bus part of a terminal name ("PXIChassis1TriggerBus2/PXI_Trig5").
std::string busOf(const std::string& terminal) { return terminal.substr(0, terminal.find('/')); }

// ---- calculateRoute ---------------------------------------------------------

// Selects the manager of a benchmark for as long as it runs.
class tManagerChoice {
 public:
  explicit tManagerChoice(int64_t manager) { bench::useStandIn(manager == 1); }
  ~tManagerChoice() { bench::useStandIn(false); }
  tManagerChoice(const tManagerChoice&) = delete;
  tManagerChoice& operator=(const tManagerChoice&) = delete;
};

// Arguments: manager, system (0 default, 1 64 segments), seeds, destinations.
void BM_Calculate(benchmark::State& state) {
  const tSystem system = state.range(1) == 0 ? tSystem::kDefault : tSystem::kSegments64;
  const size_t S = static_cast<size_t>(state.range(2));
  const size_t D = static_cast<size_t>(state.range(3));
  bench::useSystem(system);
  tHostSession s("PXIChassis1");
  tManagerChoice manager(state.range(0));
  const std::vector<std::string> line = s.terminals("PXI_Trig", 5);
  const std::string seeds = bench::seedsText(S, line);
  const std::string destinations = bench::destinationsText(D, line);

  // One call to learn the manager operations it makes.
  uint32_t ticket = 1;
  const uint64_t g0 = bench::managerCalls("getInstance2");
  const uint64_t c0 = bench::managerCalls("createRoute");
  const uint64_t x0 = bench::managerCalls("deleteRoute");
  if (!calculate(s, seeds, destinations, kTrigModifiers, ticket + static_cast<uint32_t>(D) - 1)) {
    state.SkipWithError("calculateRoute failed");
    return;
  }
  const uint64_t gets = bench::managerCalls("getInstance2") - g0;
  const uint64_t creates = bench::managerCalls("createRoute") - c0;
  const uint64_t deletes = bench::managerCalls("deleteRoute") - x0;
  destroyRoutes(s, ticket, static_cast<uint32_t>(D));
  ticket += static_cast<uint32_t>(D);
  if (creates != S * D || deletes != S * D - D) {
    state.SkipWithError("unexpected manager calls");
    return;
  }

  // The replay's requests, per destination and seed, as the adaptor builds
  // them.
  std::vector<tInterconnectRouteRequest> requests(S * D);
  for (size_t d = 0; d < D; ++d) {
    for (size_t i = 0; i < S; ++i) {
      tInterconnectRouteRequest& r = requests[d * S + i];
      r.sourceBus.assign(busOf(line[i % line.size()]).c_str());
      r.destinationBus.assign(busOf(line[(d * 5 + 1) % line.size()]).c_str());
      r.sourceLine = r.destinationLine = 5;
    }
  }
  std::vector<tKelRouteHandle> live;
  live.reserve(S + D);

  double managerSeconds = 0;
  for (auto _ : state) {
    if (!timedCalculate(state, s, seeds, destinations)) break;
    destroyRoutes(s, ticket, static_cast<uint32_t>(D));
    ticket += static_cast<uint32_t>(D);

    // The same manager operations, directly.
    const auto r0 = tClock::now();
    uint64_t getsLeft = gets;
    auto instance = [&getsLeft]() {
      tPlainStatus st = 0;
      if (getsLeft > 0) --getsLeft;
      return iKelManager2::getInstance(st);
    };
    std::vector<tKelRouteHandle> kept;
    for (size_t d = 0; d < D; ++d) {
      live.clear();
      for (size_t i = 0; i < S; ++i) {
        tPlainStatus st = 0;
        tKelRouteHandle h = 0;
        instance()->createRoute(requests[d * S + i], h, st);
        live.push_back(h);
      }
      kept.push_back(live.front());
      for (size_t i = 1; i < S; ++i) {
        tPlainStatus st = 0;
        instance()->deleteRoute(live[i], st);
      }
    }
    while (getsLeft > 0) instance();
    const auto r1 = tClock::now();
    managerSeconds += seconds(r0, r1);
    for (tKelRouteHandle h : kept) {
      tPlainStatus st = 0;
      iKelManager2::getInstance(st)->deleteRoute(h, st);
    }
  }
  const double candidates = static_cast<double>(S * D);
  state.counters["candidates"] = candidates;
  state.counters["manager_ops"] = static_cast<double>(gets + creates + deletes);
  state.counters["manager_s"] =
      benchmark::Counter(managerSeconds, benchmark::Counter::kAvgIterations);
  state.counters["manager_s_per_candidate"] =
      benchmark::Counter(managerSeconds / candidates, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(S * D));
}

void calculateArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"manager", "system", "S", "D"});
  for (int manager : {0, 1}) {
    for (int system : {0, 1}) {
      for (int S : {1, 8, 64}) {
        for (int D : {1, 8, 64}) b->Args({manager, system, S, D});
      }
    }
  }
}

// ---- the adaptor's own costs, on the stand-in -------------------------------

// A seeds text of one seed per terminal, each with the given device token.
std::string seedsWithTokens(const std::vector<std::string>& terminals,
                            const std::vector<const char*>& tokens) {
  std::string out = "[";
  for (size_t i = 0; i < tokens.size(); ++i) {
    out += std::string(i ? "," : "") + R"({"terminal":")" + terminals[i % terminals.size()] +
           R"(","cost":0,"srcDeviceToken":")" + tokens[i] + R"(","constraints":{}})";
  }
  return out + "]";
}

// Reserves `count` routes of the device token "dev" on the session, spread
// over the lines and segment spans of the chassis; returns the next ticket.
uint32_t reserveRoutes(tHostSession& s, uint32_t segments, size_t count, uint32_t ticket) {
  std::vector<std::vector<std::string>> lines;
  for (uint32_t line = 0; line < 8; ++line) lines.push_back(s.terminals("PXI_Trig", line));
  for (size_t i = 0; i < count; ++i, ++ticket) {
    const std::vector<std::string>& line = lines[i % 8];
    const size_t from = (i / 8) % segments;
    const size_t to = (i / 8 / segments + from) % segments;
    const std::string seeds = seedsWithTokens({line[from]}, {"dev"});
    const std::string destination = "[\"" + line[to] + "\"]";
    abihost::tHostStatus status;
    lib().calculateRoute(s.get(), seeds.c_str(), destination.c_str(), kTrigModifiers, s.text(),
                         status.get());
    lib().reserveRoute(s.get(), ticket, nullptr, status.get());
    if (status->code < 0) {
      std::fprintf(stderr, "reserving route %zu: %d %s\n", i, status->code,
                   status.details().c_str());
      std::abort();
    }
  }
  return ticket;
}

// Times calculateRoute of 8 seeds to 8 destinations of `line` (its routes
// destroyed between iterations, untimed); tickets from `ticket` on.
void time8x8(benchmark::State& state, tHostSession& s, const std::string& seeds,
             const std::vector<std::string>& line, uint32_t ticket) {
  const std::string destinations = bench::destinationsText(8, line);
  for (auto _ : state) {
    if (!timedCalculate(state, s, seeds, destinations)) break;
    destroyRoutes(s, ticket, 8);
    ticket += 8;
  }
  state.counters["candidates"] = 64;
  state.SetItemsProcessed(state.iterations() * 64);
}

// 8 x 8 candidates of the token "dev" on line 5 while `reserved` routes of
// that token are reserved on the same chassis. Arguments: system, reserved.
void BM_CalculateReserved(benchmark::State& state) {
  const tSystem system = state.range(0) == 0 ? tSystem::kDefault : tSystem::kSegments64;
  const uint32_t segments = state.range(0) == 0 ? 3 : 64;
  bench::useSystem(system);
  tHostSession s("PXIChassis1");
  tManagerChoice manager(1);
  const uint32_t ticket = reserveRoutes(s, segments, static_cast<size_t>(state.range(1)), 1);
  const std::vector<std::string> line = s.terminals("PXI_Trig", 5);
  time8x8(state, s, seedsWithTokens(line, std::vector<const char*>(8, "dev")), line, ticket);
}

// Reserve and unreserve of one route while `reserved` routes of its token
// are reserved on the same chassis. Arguments: system, reserved.
void BM_ReserveReserved(benchmark::State& state) {
  const tSystem system = state.range(0) == 0 ? tSystem::kDefault : tSystem::kSegments64;
  const uint32_t segments = state.range(0) == 0 ? 3 : 64;
  bench::useSystem(system);
  tHostSession s("PXIChassis1");
  tManagerChoice manager(1);
  uint32_t ticket = reserveRoutes(s, segments, static_cast<size_t>(state.range(1)), 1);
  const std::vector<std::string> line = s.terminals("PXI_Trig", 5);
  const std::string seeds = seedsWithTokens(line, {"dev"});
  const std::string destinations = bench::destinationsText(1, line);
  for (auto _ : state) {
    if (!calculate(s, seeds, destinations, kTrigModifiers, ticket)) {
      state.SkipWithError("calculateRoute failed");
      break;
    }
    const auto t0 = tClock::now();
    abihost::tHostStatus status;
    lib().reserveRoute(s.get(), ticket, nullptr, status.get());
    lib().unreserveRoute(s.get(), ticket);
    const auto t1 = tClock::now();
    if (status->code < 0) {
      state.SkipWithError("reserve failed");
      break;
    }
    state.SetIterationTime(seconds(t0, t1));
    lib().destroyRoute(s.get(), ticket);
    ++ticket;
  }
  state.SetItemsProcessed(state.iterations());
}

// 8 x 8 candidates, all accepted (refused 0) or all but those of the first
// seed refused by the manager (refused 1: 56 of 64). The kept routes are the
// same; the report compares the time per candidate.
void BM_Refusals(benchmark::State& state) {
  bench::useSystem(tSystem::kDefault);
  tHostSession s("PXIChassis1");
  tManagerChoice manager(1);
  const std::vector<std::string> line = s.terminals("PXI_Trig", 5);
  std::vector<const char*> tokens(8, state.range(0) == 1 ? "refuse" : "dev");
  tokens[0] = "dev";
  time8x8(state, s, seedsWithTokens(line, tokens), line, 1);
}

// ---- sessions ---------------------------------------------------------------

size_t liveHeapBytes() {
#if defined(__GLIBC__)
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

// Arguments: system (0 default, 2 large), chassis kind (0 PXIChassis1, 1 the
// KRIX bus {B1}).
void BM_Session(benchmark::State& state) {
  const tSystem system = state.range(0) == 0 ? tSystem::kDefault : tSystem::kLarge;
  const char* name = state.range(1) == 0 ? "PXIChassis1" : "{B1}";
  bench::useSystem(system);
  size_t terminals = 0;
  size_t bytes = 0;
  uint64_t allocations = 0;
  {
    // Memory held by one live session, and allocations made for it.
    const size_t heap0 = liveHeapBytes();
    const uint64_t a0 = qzhuxu_allocationCount();
    tHostSession s(name);
    allocations = qzhuxu_allocationCount() - a0;
    bytes = liveHeapBytes() - heap0;
    terminals = s.terminalCount();
  }
  for (auto _ : state) {
    abihost::tHostStatus status;
    qzkelraSession* h = lib().createSession(name, bench::benchReallocate, status.get());
    if (status->code < 0) {
      state.SkipWithError("createSession failed");
      break;
    }
    lib().destroySession(h);
  }
  const double n = static_cast<double>(std::max<size_t>(terminals, 1));
  state.counters["terminals"] = static_cast<double>(terminals);
  state.counters["s_per_terminal"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_terminal"] = static_cast<double>(bytes) / n;
  state.counters["allocations_per_terminal"] = static_cast<double>(allocations) / n;
}

// ---- route lifecycle --------------------------------------------------------

// reserve, program, unprogram, unreserve, destroy of one calculated route;
// the calculation is not timed.
void BM_Lifecycle(benchmark::State& state) {
  bench::useSystem(tSystem::kDefault);
  tHostSession s("PXIChassis1");
  const std::vector<std::string> line = s.terminals("PXI_Trig", 5);
  const std::string seeds = bench::seedsText(1, line);
  const std::string destinations = bench::destinationsText(1, line);
  uint32_t ticket = 1;
  for (auto _ : state) {
    if (!calculate(s, seeds, destinations, kTrigModifiers, ticket)) {
      state.SkipWithError("calculateRoute failed");
      break;
    }
    const auto t0 = tClock::now();
    abihost::tHostStatus status;
    lib().reserveRoute(s.get(), ticket, nullptr, status.get());
    lib().programRoute(s.get(), ticket, status.get());
    lib().unprogramRoute(s.get(), ticket);
    lib().unreserveRoute(s.get(), ticket);
    lib().destroyRoute(s.get(), ticket);
    const auto t1 = tClock::now();
    if (status->code < 0) {
      state.SkipWithError("lifecycle failed");
      break;
    }
    state.SetIterationTime(seconds(t0, t1));
    ++ticket;
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- concurrency ------------------------------------------------------------

// One loop step: calculate (2 seeds, 1 destination) and the full lifecycle of
// the kept route.
bool cycle(tHostSession& s, const std::string& seeds, const std::string& destinations,
           const char* modifiers, uint32_t ticket) {
  abihost::tHostStatus status;
  lib().calculateRoute(s.get(), seeds.c_str(), destinations.c_str(), modifiers, s.text(),
                       status.get());
  lib().reserveRoute(s.get(), ticket, nullptr, status.get());
  lib().programRoute(s.get(), ticket, status.get());
  lib().unprogramRoute(s.get(), ticket);
  lib().unreserveRoute(s.get(), ticket);
  lib().destroyRoute(s.get(), ticket);
  return status->code >= 0;
}

// Each thread: its own session on its own chassis (PXIChassis<thread + 1>).
// Argument: manager.
void BM_Concurrent_OwnChassis(benchmark::State& state) {
  bench::useSystem(tSystem::kLarge);
  const std::string chassis = "PXIChassis" + std::to_string(state.thread_index() + 1);
  tHostSession s(chassis.c_str());
  tManagerChoice manager(state.range(0));
  const std::vector<std::string> line = s.terminals("PXI_Trig", 5);
  const std::string seeds = bench::seedsText(2, line);
  const std::string destinations = bench::destinationsText(1, line);
  uint32_t ticket = 1;
  if (state.threads() == 1) {
    // The manager operations of one cycle, for Concurrent/ManagerOnly.
    static const char* const kOps[] = {"getInstance2", "createRoute", "deleteRoute", "reserve",
                                       "program",      "unprogram",   "unreserve"};
    uint64_t before = 0, after = 0;
    for (const char* op : kOps) before += bench::managerCalls(op);
    cycle(s, seeds, destinations, kTrigModifiers, ticket++);
    for (const char* op : kOps) after += bench::managerCalls(op);
    state.counters["manager_ops_per_cycle"] = static_cast<double>(after - before);
  }
  for (auto _ : state) {
    if (!cycle(s, seeds, destinations, kTrigModifiers, ticket++)) {
      state.SkipWithError("cycle failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Each thread: its own session, all on PXIChassis1, each on its own trigger
// line (cycled) and one device token, so that they meet in the shared route
// tracker; with wiredOr 1 also in one wired-OR group, so that they meet in the
// registry of the chassis (held across every reserve) and the route lock.
// Arguments: manager, wiredOr.
void BM_Concurrent_SharedChassis(benchmark::State& state) {
  bench::useSystem(tSystem::kLarge);
  tHostSession s("PXIChassis1");
  tManagerChoice manager(state.range(0));
  const char* modifiers = state.range(1) == 1 ? kSharedModifiers : kTrigModifiers;
  const std::vector<std::string> line =
      s.terminals("PXI_Trig", static_cast<uint32_t>(state.thread_index() % 8));
  const std::string seeds = bench::seedsText(2, line, "PXI1Slot2");
  const std::string destinations = bench::destinationsText(1, line);
  uint32_t ticket = 1;
  for (auto _ : state) {
    if (!cycle(s, seeds, destinations, modifiers, ticket++)) {
      state.SkipWithError("cycle failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Each thread: its own session on the KRIX bus {B1} of the large system, on
// its own line of the bus's 256, so that the threads share one bus and its
// sessions' chassis name but no line. Argument: manager.
void BM_Concurrent_SharedKrix(benchmark::State& state) {
  bench::useSystem(tSystem::kLarge);
  tHostSession s("{B1}");
  tManagerChoice manager(state.range(0));
  const std::vector<std::string> line =
      s.terminals("KRIX", static_cast<uint32_t>(state.thread_index()));
  if (line.empty()) {
    state.SkipWithError("no terminal on the line");
    return;
  }
  const std::string seeds = bench::seedsText(2, line, "PXI1Slot2");
  const std::string destinations = bench::destinationsText(1, line);
  uint32_t ticket = 1;
  for (auto _ : state) {
    if (!cycle(s, seeds, destinations, kKrixModifiers, ticket++)) {
      state.SkipWithError("cycle failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The manager operations of one cycle above, made directly by each thread on
// its own chassis: the ceiling that the simulated manager leaves the adaptor.
void BM_Concurrent_ManagerOnly(benchmark::State& state) {
  bench::useSystem(tSystem::kLarge);
  const std::string chassis = "PXIChassis" + std::to_string(state.thread_index() + 1);
  tInterconnectRouteRequest requests[2];
  for (int i = 0; i < 2; ++i) {
    requests[i].sourceBus.assign((chassis + "TriggerBus" + std::to_string(i + 1)).c_str());
    requests[i].destinationBus.assign((chassis + "TriggerBus2").c_str());
    requests[i].sourceLine = requests[i].destinationLine = 5;
  }
  auto manager = [] {
    tPlainStatus st = 0;
    return iKelManager2::getInstance(st);
  };
  for (auto _ : state) {
    tPlainStatus st = 0;
    tKelRouteHandle h[2] = {0, 0};
    manager()->createRoute(requests[0], h[0], st);
    manager()->createRoute(requests[1], h[1], st);
    manager()->deleteRoute(h[1], st);
    manager()->reserve(h[0], st);
    manager()->program(h[0], st);
    manager()->unprogram(h[0], st);
    manager()->unreserve(h[0], st);
    manager()->deleteRoute(h[0], st);
    if (st < 0) {
      state.SkipWithError("manager refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// 1, 2, 4, ... and the core count (at most 16, the chassis of the system).
void threadCounts(benchmark::internal::Benchmark* b) {
  const int cores =
      std::min(16, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  int n = 1;
  for (; n < cores; n *= 2) b->Threads(n);
  b->Threads(cores);
  b->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Calculate)->Name("Calculate")->Apply(calculateArgs)->UseManualTime();
BENCHMARK(BM_CalculateReserved)
    ->Name("CalculateReserved")
    ->ArgNames({"system", "reserved"})
    ->ArgsProduct({{0, 1}, {0, 1000}})
    ->UseManualTime();
BENCHMARK(BM_ReserveReserved)
    ->Name("ReserveReserved")
    ->ArgNames({"system", "reserved"})
    ->ArgsProduct({{0, 1}, {0, 1000}})
    ->UseManualTime();
BENCHMARK(BM_Refusals)->Name("Refusals")->ArgName("refused")->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(BM_Session)
    ->Name("Session")
    ->ArgNames({"system", "krix"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({2, 1});
BENCHMARK(BM_Lifecycle)->Name("Lifecycle")->UseManualTime();
BENCHMARK(BM_Concurrent_OwnChassis)
    ->Name("Concurrent/OwnChassis")
    ->ArgName("manager")
    ->Arg(0)
    ->Arg(1)
    ->Apply(threadCounts);
BENCHMARK(BM_Concurrent_SharedChassis)
    ->Name("Concurrent/SharedChassis")
    ->ArgNames({"manager", "wiredOr"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Apply(threadCounts);
BENCHMARK(BM_Concurrent_SharedKrix)
    ->Name("Concurrent/SharedKrix")
    ->ArgName("manager")
    ->Arg(0)
    ->Arg(1)
    ->Apply(threadCounts);
BENCHMARK(BM_Concurrent_ManagerOnly)->Name("Concurrent/ManagerOnly")->Apply(threadCounts);

// A warm heap for every benchmark: glibc otherwise gives freed memory at the
// top of the heap back to the system and faults it in again, which large
// answer buffers would pay on every iteration.
int main(int argc, char** argv) {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
