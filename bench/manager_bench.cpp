// The simulated interconnect manager (qzkelu) alone, and session creation
// where the manager's attach dominates: how its cost grows with threads, with
// the size of a calculation, with the size of the system and with the routes
// already live.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BenchSystems.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

using bench::tSystem;

iKelManager2& routes() {
  tPlainStatus status = 0;
  return *iKelManager2::getInstance(status);
}

// Loads a system that bench::useSystem does not know, runs `body`, and puts
// the default system back through useSystem so that its record of the
// system in place stays true.
template <class tBody>
void withOwnSystem(const std::string& text, tBody&& body) {
  {
    std::lock_guard<std::mutex> lock(bench::systemMutex());
    char error[512];
    if (qzkelu_sim_load(text.c_str(), error, sizeof error) != 0) {
      std::fprintf(stderr, "system refused: %s\n", error);
      std::abort();
    }
  }
  body();
  // Whatever useSystem believes is in place, these two calls end on the
  // default system with its record saying so.
  bench::useSystem(tSystem::kSegments64);
  bench::useSystem(tSystem::kDefault);
}

// `chassis` chassis of the default kind: 7 buses each.
std::string chassisSystem(int chassis) {
  std::string buses;
  for (int c = 1; c <= chassis; ++c) buses += bench::defaultChassis(c);
  return bench::finish(buses);
}

tInterconnectRouteRequest request(const std::string& source, const std::string& destination,
                                  uint32_t line, const char* token = "") {
  tInterconnectRouteRequest r;
  r.sourceBus.assign(source.c_str());
  r.destinationBus.assign(destination.c_str());
  r.deviceToken.assign(token);
  r.sourceLine = r.destinationLine = line;
  return r;
}

std::string triggerBus(int chassis, int segment) {
  return "PXIChassis" + std::to_string(chassis) + "TriggerBus" + std::to_string(segment);
}

// `count` reserved routes of one device on the trigger lines of PXIChassis1
// other than `avoid`; their handles.
std::vector<tKelRouteHandle> reserveOthers(size_t count, uint32_t avoid) {
  std::vector<tKelRouteHandle> handles;
  std::vector<uint32_t> lines;
  for (uint32_t l = 0; l < 8; ++l) {
    if (l != avoid) lines.push_back(l);
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t line = lines[i % lines.size()];
    const int from = static_cast<int>(i / lines.size() % 3) + 1;
    const int to = static_cast<int>(i / lines.size() / 3 % 3) + 1;
    tPlainStatus status = 0;
    tKelRouteHandle h = 0;
    routes().createRoute(request(triggerBus(1, from), triggerBus(1, to), line, "live"), h, status);
    routes().reserve(h, status);
    if (status < 0) {
      std::fprintf(stderr, "live route refused: %d\n", status);
      std::abort();
    }
    handles.push_back(h);
  }
  return handles;
}

void deleteAll(const std::vector<tKelRouteHandle>& handles) {
  for (tKelRouteHandle h : handles) {
    tPlainStatus status = 0;
    routes().deleteRoute(h, status);
  }
}

// ---- threads ------------------------------------------------------------------

// The 16 manager operations of a calculate-plus-lifecycle cycle (2 seeds, 1
// destination), each thread on its own chassis of the large system.
void BM_OwnChassis(benchmark::State& state) {
  bench::useSystem(tSystem::kLarge);
  const int chassis = state.thread_index() + 1;
  const tInterconnectRouteRequest requests[2] = {
      request(triggerBus(chassis, 1), triggerBus(chassis, 2), 5),
      request(triggerBus(chassis, 2), triggerBus(chassis, 2), 5)};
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

// Work of the same kind and size as a cycle above (hash map entries made,
// found and dropped, small blocks allocated and freed) that shares nothing
// between threads: the scaling the machine itself allows during the run.
void BM_Unshared(benchmark::State& state) {
  std::unordered_map<uint64_t, std::unique_ptr<std::string>> table;
  uint64_t key = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      table.emplace(++key, std::make_unique<std::string>(40, 'x'));
      benchmark::DoNotOptimize(table.find(key - 1));
    }
    for (int i = 0; i < 6; ++i) benchmark::DoNotOptimize(table.find(key));
    table.erase(key);
    table.erase(key - 1);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- calculateRoute's manager share --------------------------------------------

// The manager operations of one calculateRoute of S seeds and D destinations
// on line 5 of PXIChassis1: per destination a route from every seed (seeds
// and destinations spread over the three trigger segments), the first kept,
// the others deleted; the kept routes deleted at the end. Each operation
// fetches the manager as the adaptor does. Arguments: system (0 default, 2
// large: 176 buses), S, D, reserved routes live on the chassis' other lines.
void BM_Candidates(benchmark::State& state) {
  bench::useSystem(state.range(0) == 0 ? tSystem::kDefault : tSystem::kLarge);
  const size_t S = static_cast<size_t>(state.range(1));
  const size_t D = static_cast<size_t>(state.range(2));
  const std::vector<tKelRouteHandle> live = reserveOthers(static_cast<size_t>(state.range(3)), 5);
  std::vector<tInterconnectRouteRequest> requests;
  requests.reserve(S * D);
  for (size_t d = 0; d < D; ++d) {
    for (size_t i = 0; i < S; ++i) {
      requests.push_back(request(triggerBus(1, static_cast<int>(i % 3) + 1),
                                 triggerBus(1, static_cast<int>((d * 5 + 1) % 3) + 1), 5));
    }
  }
  std::vector<tKelRouteHandle> kept(D);
  std::vector<tKelRouteHandle> candidates(S);
  for (auto _ : state) {
    for (size_t d = 0; d < D; ++d) {
      for (size_t i = 0; i < S; ++i) {
        tPlainStatus st = 0;
        candidates[i] = 0;
        routes().createRoute(requests[d * S + i], candidates[i], st);
      }
      kept[d] = candidates[0];
      for (size_t i = 1; i < S; ++i) {
        tPlainStatus st = 0;
        routes().deleteRoute(candidates[i], st);
      }
    }
    for (tKelRouteHandle h : kept) {
      tPlainStatus st = 0;
      routes().deleteRoute(h, st);
    }
  }
  if (std::find(kept.begin(), kept.end(), tKelRouteHandle{0}) != kept.end()) {
    state.SkipWithError("createRoute refused");
  }
  deleteAll(live);
  const double n = static_cast<double>(S * D);
  state.counters["candidates"] = n;
  state.counters["s_per_candidate"] = benchmark::Counter(
      n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void candidateArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"system", "S", "D", "live"});
  for (int n : {1, 8, 64, 256}) b->Args({0, n, n, 0});
  b->Args({2, 8, 8, 0});
  b->Args({0, 8, 8, 5000});
}

// reserve and unreserve of one route on line 5 with reserved routes live on
// the chassis' other lines. Argument: the live routes.
void BM_Reserve(benchmark::State& state) {
  bench::useSystem(tSystem::kDefault);
  const std::vector<tKelRouteHandle> live = reserveOthers(static_cast<size_t>(state.range(0)), 5);
  tPlainStatus status = 0;
  tKelRouteHandle h = 0;
  routes().createRoute(request(triggerBus(1, 1), triggerBus(1, 3), 5), h, status);
  for (auto _ : state) {
    routes().reserve(h, status);
    routes().unreserve(h, status);
  }
  if (status < 0) state.SkipWithError("reserve refused");
  routes().deleteRoute(h, status);
  deleteAll(live);
}

// ---- session creation ------------------------------------------------------------

// createSession and destroySession of PXIChassis1 through the adaptor's
// exports, on systems of 1 to 128 chassis of the default kind (7 to 896
// buses). Argument: the chassis.
void BM_Session(benchmark::State& state) {
  const int chassis = static_cast<int>(state.range(0));
  const double buses = 7.0 * chassis;
  withOwnSystem(chassisSystem(chassis), [&] {
    for (auto _ : state) {
      abihost::tHostStatus status;
      qzkelraSession* h = bench::lib().createSession(
          "PXIChassis1", abihost::tTextAllocator::reallocate, status.get());
      if (status->code < 0) {
        state.SkipWithError("createSession failed");
        break;
      }
      bench::lib().destroySession(h);
    }
  });
  state.counters["buses"] = buses;
  state.counters["s_per_bus"] = benchmark::Counter(
      buses, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 1, 2, 4, 8 and the core count (at most 16, the chassis of the system).
void threadCounts(benchmark::internal::Benchmark* b) {
  const int cores =
      std::min(16, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  for (int n = 1; n < cores; n *= 2) b->Threads(n);
  b->Threads(cores);
  b->UseRealTime();
}

}  // namespace

BENCHMARK(BM_OwnChassis)->Name("Manager/OwnChassis")->Apply(threadCounts);
BENCHMARK(BM_Unshared)->Name("Manager/Unshared")->Apply(threadCounts);
BENCHMARK(BM_Candidates)->Name("Manager/Candidates")->Apply(candidateArgs);
BENCHMARK(BM_Reserve)->Name("Manager/Reserve")->ArgName("live")->Arg(0)->Arg(5000);
BENCHMARK(BM_Session)->Name("Manager/Session")->ArgName("chassis")->Arg(1)->Arg(16)->Arg(128);
