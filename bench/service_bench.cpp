// One manager call through the service: the round trip of a call from this
// process to a qzkelud started for the run, over its Unix-domain socket.
// Each iteration times one call; the median and the 99th percentile of the
// run are reported as counters (microseconds).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

pid_t gService = 0;
std::string gDir;

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <class tCall>
void timeCalls(benchmark::State& state, tCall&& call) {
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto end = std::chrono::steady_clock::now();
    if (micros.size() < micros.capacity()) {
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  report(state, micros);
}

// A call that reads: the line pool of an attached bus.
void BM_ServiceGetLinePool(benchmark::State& state) {
  tPlainStatus status = 0;
  iKelManager* kel = iKelManager::getInstance(status);
  iInterconnectBus* bus = kel->attachToInterconnectBus("PXIChassis1TriggerBus1", status);
  tLineSet pool;
  timeCalls(state, [&] { bus->getLinePool(pool, status); });
  kel->detachFromInterconnectBus(bus, status);
  if (status != 0) state.SkipWithError("a call failed");
}
BENCHMARK(BM_ServiceGetLinePool);

// Calls that change state: reserve and unreserve of one route, in turn.
void BM_ServiceReserveUnreserve(benchmark::State& state) {
  tPlainStatus status = 0;
  iKelManager2* routes = iKelManager2::getInstance(status);
  tInterconnectRouteRequest request;
  request.sourceBus.assign("B1");
  request.destinationBus.assign("B1");
  tKelRouteHandle handle = 0;
  routes->createRoute(request, handle, status);
  bool reserved = false;
  timeCalls(state, [&] {
    if (reserved) {
      routes->unreserve(handle, status);
    } else {
      routes->reserve(handle, status);
    }
    reserved = !reserved;
  });
  routes->deleteRoute(handle, status);
  if (status != 0) state.SkipWithError("a call failed");
}
BENCHMARK(BM_ServiceReserveUnreserve);

bool startService() {
  char dir[] = "/tmp/qzkelud-bench.XXXXXX";
  if (::mkdtemp(dir) == nullptr) return false;
  gDir = dir;
  const std::string endpoint = gDir + "/s.sock";
  gService = ::fork();
  if (gService == 0) {
    std::freopen("/dev/null", "w", stderr);
    ::execl(QZKELUD, QZKELUD, "--endpoint", endpoint.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    if (qzkelu_sim_connect(endpoint.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!startService()) {
    std::fprintf(stderr, "service_bench: cannot start %s\n", QZKELUD);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::kill(gService, SIGTERM);
  ::waitpid(gService, nullptr, 0);
  std::system(("rm -rf " + gDir).c_str());
  return 0;
}
