// The capture's cost: calculateRoute 1x1 on an adaptor loaded with
// QZKELRA_CAPTURE set against the same call on one loaded without it, in
// one process on the simulated manager. A copy of the library file is
// loaded for the capturing adaptor (a second load of the same file would be
// the same library), so the two differ only in the capture. The pairs are
// interleaved call by call; the counters are the medians and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "AbiHost.h"

namespace {

using tClock = std::chrono::steady_clock;

void* reallocText(void* buffer, uint64_t size) {
  return std::realloc(buffer, static_cast<size_t>(size));
}

std::string scratchDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// One adaptor instance with a session of its own.
struct tInstance {
  bool open(const char* path) {
    std::string error;
    if (!library.load(path, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    abihost::tHostStatus status;
    session = library.x.createSession("PXIChassis1", reallocText, status.get());
    return session != nullptr;
  }
  void close() {
    if (session != nullptr) library.x.destroySession(session);
    session = nullptr;
    std::free(text);
    text = nullptr;
    library.unload();
  }
  // One calculateRoute 1x1 timed, its route destroyed untimed; 0 on failure.
  double calculate(uint32_t& ticket) {
    abihost::tHostStatus status;
    const auto t0 = tClock::now();
    library.x.calculateRoute(
        session, R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":10,"constraints":{}}])",
        R"(["PXIChassis1TriggerBus2/PXI_Trig5"])",
        R"({"required":{"useTriggerBusType":"PXI_Trig"}})", &text, status.get());
    const auto t1 = tClock::now();
    if (status->code < 0) return 0;
    library.x.destroyRoute(session, ++ticket);
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
  }
  abihost::tLibrary library;
  qzkelraSession* session = nullptr;
  char* text = nullptr;
};

double median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_CaptureCost_calculateRoute1x1(benchmark::State& state) {
  const std::string copy = scratchDir() + "/qzkelra-capture-bench-copy.so";
  const std::string capture = scratchDir() + "/qzkelra-capture-bench.capture.jsonl";
  {
    std::ifstream in(QZKELRA_LIBRARY, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  tInstance plain, captured;
  unsetenv("QZKELRA_CAPTURE");
  if (!plain.open(QZKELRA_LIBRARY)) {
    state.SkipWithError("the adaptor could not be loaded");
    return;
  }
  setenv("QZKELRA_CAPTURE", capture.c_str(), 1);
  const bool opened = captured.open(copy.c_str());
  unsetenv("QZKELRA_CAPTURE");
  if (!opened) {
    plain.close();
    state.SkipWithError("the copy of the adaptor could not be loaded");
    return;
  }
  std::vector<double> off, on;
  uint32_t plainTicket = 0, capturedTicket = 0;
  for (auto _ : state) {
    // Which of the pair goes first alternates.
    const bool onFirst = (off.size() & 1) != 0;
    double a = onFirst ? captured.calculate(capturedTicket) : plain.calculate(plainTicket);
    double b = onFirst ? plain.calculate(plainTicket) : captured.calculate(capturedTicket);
    if (a == 0 || b == 0) {
      state.SkipWithError("calculateRoute failed");
      break;
    }
    off.push_back(onFirst ? b : a);
    on.push_back(onFirst ? a : b);
  }
  captured.close();
  plain.close();
  std::remove(copy.c_str());
  std::remove(capture.c_str());
  const double offNs = median(off), onNs = median(on);
  state.counters["off_ns"] = offNs;
  state.counters["on_ns"] = onNs;
  state.counters["on_over_off"] = offNs > 0 ? onNs / offNs : 0;
}

// A fixed count, so that the capture file stays a few MiB.
BENCHMARK(BM_CaptureCost_calculateRoute1x1)
    ->Iterations(20000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

}  // namespace
