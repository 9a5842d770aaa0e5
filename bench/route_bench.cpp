// The adaptor through its exports, loaded at run time as a framework loads
// it: route calculation, sessions, the route lifecycle and concurrent use.
//
// The manager's share of calculateRoute: the snapshot's call counters give
// the manager operations one calculateRoute makes (getInstance2, createRoute,
// deleteRoute). Every iteration then replays exactly those operations
// directly on iKelManager2, with the same requests and the same number of
// live route objects, and times them. The adaptor's share is the call's time
// less that replay.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

void destroyRoutes(tHostSession& s, uint32_t first, uint32_t count) {
  for (uint32_t t = first; t < first + count; ++t) lib().destroyRoute(s.get(), t);
}

// The bus part of a terminal name ("PXIChassis1TriggerBus2/PXI_Trig5").
std::string busOf(const std::string& terminal) { return terminal.substr(0, terminal.find('/')); }

// ---- calculateRoute ---------------------------------------------------------

// Arguments: system (0 default, 1 64 segments), seeds, destinations.
void BM_Calculate(benchmark::State& state) {
  const tSystem system = state.range(0) == 0 ? tSystem::kDefault : tSystem::kSegments64;
  const size_t S = static_cast<size_t>(state.range(1));
  const size_t D = static_cast<size_t>(state.range(2));
  bench::useSystem(system);
  tHostSession s("PXIChassis1");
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
    const auto t0 = tClock::now();
    abihost::tHostStatus status;
    lib().calculateRoute(s.get(), seeds.c_str(), destinations.c_str(), kTrigModifiers, s.text(),
                         status.get());
    const auto t1 = tClock::now();
    if (status->code < 0) {
      state.SkipWithError("calculateRoute failed");
      break;
    }
    state.SetIterationTime(seconds(t0, t1));
    destroyRoutes(s, ticket, static_cast<uint32_t>(D));
    ticket += static_cast<uint32_t>(D);

    // The same manager operations, directly.
    const auto r0 = tClock::now();
    uint64_t getsLeft = gets;
    auto manager = [&getsLeft]() {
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
        manager()->createRoute(requests[d * S + i], h, st);
        live.push_back(h);
      }
      kept.push_back(live.front());
      for (size_t i = 1; i < S; ++i) {
        tPlainStatus st = 0;
        manager()->deleteRoute(live[i], st);
      }
    }
    while (getsLeft > 0) manager();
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
  b->ArgNames({"system", "S", "D"});
  for (int system : {0, 1}) {
    for (int S : {1, 8, 64}) {
      for (int D : {1, 8, 64}) b->Args({system, S, D});
    }
  }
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
    qzkelraSession* h =
        lib().createSession(name, abihost::tTextAllocator::reallocate, status.get());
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
void BM_Concurrent_OwnChassis(benchmark::State& state) {
  bench::useSystem(tSystem::kLarge);
  const std::string chassis = "PXIChassis" + std::to_string(state.thread_index() + 1);
  tHostSession s(chassis.c_str());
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
// line (cycled), one device token and one wired-OR group, so that they meet
// in the shared route tracker, the registry of the chassis and the route
// lock.
void BM_Concurrent_SharedChassis(benchmark::State& state) {
  bench::useSystem(tSystem::kLarge);
  tHostSession s("PXIChassis1");
  const std::vector<std::string> line =
      s.terminals("PXI_Trig", static_cast<uint32_t>(state.thread_index() % 8));
  const std::string seeds = bench::seedsText(2, line, "PXI1Slot2");
  const std::string destinations = bench::destinationsText(1, line);
  uint32_t ticket = 1;
  for (auto _ : state) {
    if (!cycle(s, seeds, destinations, kSharedModifiers, ticket++)) {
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
BENCHMARK(BM_Session)
    ->Name("Session")
    ->ArgNames({"system", "krix"})
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({2, 1});
BENCHMARK(BM_Lifecycle)->Name("Lifecycle")->UseManualTime();
BENCHMARK(BM_Concurrent_OwnChassis)->Name("Concurrent/OwnChassis")->Apply(threadCounts);
BENCHMARK(BM_Concurrent_SharedChassis)->Name("Concurrent/SharedChassis")->Apply(threadCounts);
BENCHMARK(BM_Concurrent_ManagerOnly)->Name("Concurrent/ManagerOnly")->Apply(threadCounts);

BENCHMARK_MAIN();
