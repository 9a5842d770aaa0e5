// The adaptor's calls over the service against anchors timed in the same
// run, each iteration one pair of them in turn; medians and their ratio are
// reported as counters:
// - calculateRoute 1x1 against one reserve round trip (both over the
//   service, this process);
// - createSession over the service against createSession in a process of
//   its own (a helper forked before this process chose its manager, timed
//   there on the same system, asked for each iteration in turn).
// Placement: wherever the machine's scheduler puts the processes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AbiHost.h"
#include "BenchSystems.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

using bench::lib;
using tClock = std::chrono::steady_clock;

pid_t gService = 0;
std::string gDir;
// The helper with a system of its own: commands in, microseconds out.
pid_t gHelper = 0;
int gToHelper = -1;
int gFromHelper = -1;

double micros(tClock::time_point a, tClock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `count` PXI chassis of the default kind; 0: the default system.
std::string chassisSystem(int count) {
  if (count == 0) return "";
  std::string buses;
  for (int c = 1; c <= count; ++c) buses += bench::defaultChassis(c);
  return bench::finish(buses);
}

bool useSystem(int chassis) {
  if (chassis == 0) return qzkelu_sim_reset() == 0;
  char error[256];
  return qzkelu_sim_load(chassisSystem(chassis).c_str(), error, sizeof error) == 0;
}

// One createSession of PXIChassis1, timed; the session destroyed after.
double timedSession() {
  abihost::tHostStatus status;
  const auto t0 = tClock::now();
  qzkelraSession* s = lib().createSession("PXIChassis1", nullptr, status.get());
  const auto t1 = tClock::now();
  if (s == nullptr || status->code < 0) return -1;
  lib().destroySession(s);
  return micros(t0, t1);
}

// The helper's loop: "s N" loads the system of N chassis, "t" times one
// session; each answered with one double.
void helperLoop(int in, int out) {
  for (;;) {
    char command[16] = {};
    if (::read(in, command, sizeof command) != sizeof command) return;
    double answer = 0;
    if (command[0] == 's') {
      answer = useSystem(std::atoi(command + 2)) ? 0 : -1;
    } else {
      answer = timedSession();
    }
    if (::write(out, &answer, sizeof answer) != sizeof answer) return;
  }
}

bool startHelper() {
  int down[2], up[2];
  // Close-on-exec: the service started next must not hold the helper's pipe
  // open, or the helper never sees its end.
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) return false;
  gHelper = ::fork();
  if (gHelper == 0) {
    ::close(down[1]);
    ::close(up[0]);
    ::unsetenv("QZKELU_SERVER");
    helperLoop(down[0], up[1]);
    ::_exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  gToHelper = down[1];
  gFromHelper = up[0];
  return gHelper > 0;
}

double askHelper(const char* text) {
  char command[16] = {};
  std::strncpy(command, text, sizeof command - 1);
  double answer = -1;
  if (::write(gToHelper, command, sizeof command) != sizeof command ||
      ::read(gFromHelper, &answer, sizeof answer) != sizeof answer) {
    return -1;
  }
  return answer;
}

// Names of the session's PXI_Trig terminals on line 5.
std::vector<std::string> trigTerminals(qzkelraSession* s) {
  std::vector<std::string> names;
  abihost::tHostStatus status;
  qzkelraTerminalIterator* it = lib().getAllTerminals(s, status.get());
  for (; !lib().isEnd(it); lib().next(it, status.get())) {
    const char* type = lib().getStringAttribute(it, "busType", status.get());
    if (type != nullptr && std::strcmp(type, "PXI_Trig") == 0 &&
        lib().getU32Attribute(it, "busLine", status.get()) == 5) {
      names.emplace_back(lib().getStringAttribute(it, "name", status.get()));
    }
  }
  lib().destroyIterator(it);
  return names;
}

void* reallocateText(void* buffer, uint64_t size) {
  if (size == 0) {
    std::free(buffer);
    return nullptr;
  }
  return std::realloc(buffer, static_cast<size_t>(size));
}

// calculateRoute 1x1 over the service, and one reserve (or unreserve) round
// trip of a route of this process's own, in turn.
void BM_ServiceCalculateRoute1x1VsReserve(benchmark::State& state) {
  if (!useSystem(0)) {
    state.SkipWithError("no system");
    return;
  }
  abihost::tHostStatus status;
  qzkelraSession* s = lib().createSession("PXIChassis1", reallocateText, status.get());
  if (s == nullptr) {
    state.SkipWithError("createSession failed");
    return;
  }
  const std::vector<std::string> line = trigTerminals(s);
  const std::string seeds = R"([{"terminal":")" + line.at(0) + R"(","cost":0,"constraints":{}}])";
  const std::string destinations = "[\"" + line.at(1 % line.size()) + "\"]";
  const char* modifiers = R"({"required":{"useTriggerBusType":"PXI_Trig"}})";
  tPlainStatus plain = 0;
  iKelManager2* routes = iKelManager2::getInstance(plain);
  tInterconnectRouteRequest anchor;
  anchor.sourceBus.assign("B1");
  anchor.destinationBus.assign("B1");
  tKelRouteHandle handle = 0;
  routes->createRoute(anchor, handle, plain);
  char* text = nullptr;
  std::vector<double> calculations, reserves;
  uint32_t ticket = 0;
  bool reserved = false;
  for (auto _ : state) {
    abihost::tHostStatus calc;
    const auto t0 = tClock::now();
    lib().calculateRoute(s, seeds.c_str(), destinations.c_str(), modifiers, &text, calc.get());
    const auto t1 = tClock::now();
    lib().destroyRoute(s, ++ticket);
    const auto t2 = tClock::now();
    if (reserved) {
      routes->unreserve(handle, plain);
    } else {
      routes->reserve(handle, plain);
    }
    const auto t3 = tClock::now();
    reserved = !reserved;
    if (calc->code < 0 || plain != 0) {
      state.SkipWithError("a call failed");
      break;
    }
    calculations.push_back(micros(t0, t1));
    reserves.push_back(micros(t2, t3));
  }
  if (reserved) routes->unreserve(handle, plain);
  routes->deleteRoute(handle, plain);
  std::free(text);
  lib().destroySession(s);
  const double c = median(calculations), r = median(reserves);
  state.counters["calculate_median_us"] = c;
  state.counters["reserve_median_us"] = r;
  state.counters["ratio"] = r > 0 ? c / r : 0;
}
BENCHMARK(BM_ServiceCalculateRoute1x1VsReserve)->Iterations(20000);

// createSession over the service and in a process of its own, in turn.
// Argument: chassis of seven buses (0: the default system).
void BM_ServiceCreateSessionVsInProcess(benchmark::State& state) {
  const int chassis = static_cast<int>(state.range(0));
  const std::string load = "s " + std::to_string(chassis);
  if (!useSystem(chassis) || askHelper(load.c_str()) != 0) {
    state.SkipWithError("no system");
    return;
  }
  // What the client knows comes with the first session.
  for (int i = 0; i < 3; ++i) {
    timedSession();
    askHelper("t");
  }
  std::vector<double> remote, own;
  for (auto _ : state) {
    const double r = timedSession();
    const double o = askHelper("t");
    if (r < 0 || o < 0) {
      state.SkipWithError("createSession failed");
      break;
    }
    remote.push_back(r);
    own.push_back(o);
  }
  const double r = median(remote), o = median(own);
  state.counters["service_median_us"] = r;
  state.counters["in_process_median_us"] = o;
  state.counters["ratio"] = o > 0 ? r / o : 0;
  state.counters["buses"] = chassis == 0 ? 7 : 7 * chassis;
}
BENCHMARK(BM_ServiceCreateSessionVsInProcess)->Arg(0)->Arg(128)->Iterations(300);

bool startService() {
  char dir[] = "/tmp/qzkelud-rtbench.XXXXXX";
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
  // Before this process uses qzkelu: the helper keeps a system of its own.
  if (!startHelper()) return 1;
  if (!startService()) {
    std::fprintf(stderr, "service_roundtrip_bench: cannot start %s\n", QZKELUD);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::close(gToHelper);
  ::waitpid(gHelper, nullptr, 0);
  ::kill(gService, SIGTERM);
  ::waitpid(gService, nullptr, 0);
  std::system(("rm -rf " + gDir).c_str());
  return 0;
}
