// Manager calls through the service, each against an anchor timed in the same
// run: a qzkelud started for the run, over its Unix-domain socket, and a plain
// Unix-socket server of this file (one thread, epoll, blocking clients) that
// answers each request frame with a response of the same sizes as the
// service's getLinePool (17 bytes in, 45 out).
//
// Placement (the last argument of the round-trip rows): 0 puts the caller and
// every thread of the server on one core, 1 the caller on one core and the
// server on another; both from the cores this process may use. The
// throughput rows run N client processes (each its own connection) for a
// fixed time, unpinned, and count the calls answered.
//
// Each round-trip iteration times one call; the median and the 99th
// percentile of the run are reported as counters (microseconds). Run with
// --benchmark_enable_random_interleaving so that rows compared alternate.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

using tClock = std::chrono::steady_clock;

constexpr size_t kRequestSize = 17;   // a getLinePool request frame
constexpr size_t kResponseSize = 45;  // its response frame
constexpr int kMaxClients = 16;

pid_t gService = 0;
pid_t gAnchor = 0;
std::string gDir;
std::string gServiceEndpoint;
std::string gAnchorEndpoint;
int gAnchorFd = -1;  // this process's connection to the anchor
cpu_set_t gAllowed;
int gCores[2] = {0, 0};  // the two cores of the placements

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
    const auto start = tClock::now();
    call();
    const auto end = tClock::now();
    if (micros.size() < micros.capacity()) {
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  report(state, micros);
}

// ---- placement ------------------------------------------------------------------

void pinThread(pid_t tid, const cpu_set_t& set) { ::sched_setaffinity(tid, sizeof set, &set); }

// Every thread of `pid` (threads started later inherit their starter's).
void pinProcess(pid_t pid, const cpu_set_t& set) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') pinThread(static_cast<pid_t>(std::atoi(entry->d_name)), set);
  }
  ::closedir(dir);
}

cpu_set_t oneCore(int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  return set;
}

// The caller (this thread) and the server `server` as `placement` says.
void place(pid_t server, int placement) {
  pinThread(0, oneCore(gCores[0]));
  pinProcess(server, oneCore(gCores[placement == 0 ? 0 : 1]));
}

void unplace(pid_t server) {
  pinThread(0, gAllowed);
  pinProcess(server, gAllowed);
}

const char* placementName(int placement) { return placement == 0 ? "one core" : "across cores"; }

// ---- the anchor server ----------------------------------------------------------

bool readFull(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeFull(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One thread, one epoll set, non-blocking sockets: each whole request read
// is answered at once. A client sends its next request only after its
// answer, so one read takes a whole request.
[[noreturn]] void serveAnchor(int listener) {
  const int poll = ::epoll_create1(0);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
  std::vector<std::string> held(1024);
  const std::string answer(kResponseSize, '\0');
  epoll_event ready[64];
  for (;;) {
    const int n = ::epoll_wait(poll, ready, 64, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == listener) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0 || client >= static_cast<int>(held.size())) {
          if (client >= 0) ::close(client);
          continue;
        }
        event.events = EPOLLIN;
        event.data.fd = client;
        ::epoll_ctl(poll, EPOLL_CTL_ADD, client, &event);
        held[client].clear();
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ::epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        continue;
      }
      std::string& bytes = held[fd];
      bytes.append(buffer, static_cast<size_t>(got));
      while (bytes.size() >= kRequestSize) {
        bytes.erase(0, kRequestSize);
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
  }
}

int connectTo(const std::string& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One round trip of the anchor on `fd`.
bool anchorCall(int fd) {
  char request[kRequestSize] = {};
  char response[kResponseSize];
  return writeFull(fd, request, sizeof request) && readFull(fd, response, sizeof response);
}

// ---- the service's call ---------------------------------------------------------

iInterconnectBus* gBus = nullptr;

bool serviceCall() {
  tPlainStatus status = 0;
  tLineSet pool;
  gBus->getLinePool(pool, status);
  return status == 0;
}

// ---- client processes of the throughput rows -------------------------------------

// A worker is forked before this process uses the service, so that each has
// a connection of its own. It takes commands on `commands`: the kind ('S'
// for the service, 'E' for the anchor) and the window [start, end) in
// steady-clock nanoseconds; it answers with the calls completed in it.
struct tCommand {
  char kind;
  int64_t start;
  int64_t end;
};

struct tWorker {
  pid_t pid = 0;
  int commands = -1;
  int results = -1;
};
std::vector<tWorker> gWorkers;

[[noreturn]] void runWorker(int commands, int results) {
  int anchor = -1;
  bool connected = false;
  tCommand command{};
  while (::read(commands, &command, sizeof command) == sizeof command) {
    if (command.kind == 'S' && !connected) {
      connected = qzkelu_sim_connect(gServiceEndpoint.c_str()) == 0;
      tPlainStatus status = 0;
      iKelManager* kel = connected ? iKelManager::getInstance(status) : nullptr;
      gBus =
          kel != nullptr ? kel->attachToInterconnectBus("PXIChassis1TriggerBus1", status) : nullptr;
      connected = gBus != nullptr;
    }
    if (command.kind == 'E' && anchor < 0) anchor = connectTo(gAnchorEndpoint);
    const auto at = [](int64_t ns) { return tClock::time_point(std::chrono::nanoseconds(ns)); };
    std::this_thread::sleep_until(at(command.start));
    int64_t calls = 0;
    const auto end = at(command.end);
    bool ok = command.kind == 'S' ? connected : anchor >= 0;
    while (ok && tClock::now() < end) {
      ok = command.kind == 'S' ? serviceCall() : anchorCall(anchor);
      if (ok) ++calls;
    }
    if (!ok) calls = -1;
    if (::write(results, &calls, sizeof calls) != sizeof calls) break;
  }
  ::_exit(0);
}

bool startWorkers() {
  for (int i = 0; i < kMaxClients; ++i) {
    int commands[2], results[2];
    if (::pipe(commands) != 0 || ::pipe(results) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Only the parent may hold a worker's command pipe open.
      for (const tWorker& other : gWorkers) {
        ::close(other.commands);
        ::close(other.results);
      }
      ::close(commands[1]);
      ::close(results[0]);
      runWorker(commands[0], results[1]);
    }
    ::close(commands[0]);
    ::close(results[1]);
    gWorkers.push_back({pid, commands[1], results[0]});
  }
  return true;
}

// Calls per second of `clients` workers together over one window.
double throughput(char kind, int clients, std::chrono::milliseconds window) {
  const auto start = tClock::now() + std::chrono::milliseconds(20);
  const tCommand command{kind, start.time_since_epoch().count(),
                         (start + window).time_since_epoch().count()};
  for (int i = 0; i < clients; ++i) {
    if (::write(gWorkers[i].commands, &command, sizeof command) != sizeof command) return -1;
  }
  int64_t total = 0;
  for (int i = 0; i < clients; ++i) {
    int64_t calls = 0;
    if (::read(gWorkers[i].results, &calls, sizeof calls) != sizeof calls || calls < 0) return -1;
    total += calls;
  }
  return static_cast<double>(total) / std::chrono::duration<double>(window).count();
}

// ---- benchmarks -----------------------------------------------------------------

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

// getLinePool with the placement of the argument, against the anchor's
// round trip with the same placement (BM_PingPong).
void BM_ServiceRoundTrip(benchmark::State& state) {
  const int placement = static_cast<int>(state.range(0));
  tPlainStatus status = 0;
  iKelManager* kel = iKelManager::getInstance(status);
  iInterconnectBus* bus = kel->attachToInterconnectBus("PXIChassis1TriggerBus1", status);
  tLineSet pool;
  place(gService, placement);
  timeCalls(state, [&] { bus->getLinePool(pool, status); });
  unplace(gService);
  kel->detachFromInterconnectBus(bus, status);
  state.SetLabel(placementName(placement));
  if (status != 0) state.SkipWithError("a call failed");
}
BENCHMARK(BM_ServiceRoundTrip)->Arg(0)->Arg(1);

// The plain Unix-socket ping-pong: the anchor of BM_ServiceRoundTrip.
void BM_PingPong(benchmark::State& state) {
  const int placement = static_cast<int>(state.range(0));
  place(gAnchor, placement);
  bool ok = true;
  timeCalls(state, [&] { ok = anchorCall(gAnchorFd) && ok; });
  unplace(gAnchor);
  state.SetLabel(placementName(placement));
  if (!ok) state.SkipWithError("a call failed");
}
BENCHMARK(BM_PingPong)->Arg(0)->Arg(1);

// The pair of the two rows above within each iteration: one getLinePool and
// one ping-pong round trip, in turns (which goes first alternates), both
// servers placed alike, so that both see the same moment of the machine.
void BM_ServiceAgainstPingPong(benchmark::State& state) {
  const int placement = static_cast<int>(state.range(0));
  tPlainStatus status = 0;
  iKelManager* kel = iKelManager::getInstance(status);
  iInterconnectBus* bus = kel->attachToInterconnectBus("PXIChassis1TriggerBus1", status);
  tLineSet pool;
  place(gService, placement);
  pinProcess(gAnchor, oneCore(gCores[placement == 0 ? 0 : 1]));
  std::vector<double> ours, anchor;
  ours.reserve(1 << 20);
  anchor.reserve(1 << 20);
  bool ok = true;
  bool serviceFirst = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool service = (turn == 0) == serviceFirst;
      const auto start = tClock::now();
      if (service) {
        bus->getLinePool(pool, status);
      } else {
        ok = anchorCall(gAnchorFd) && ok;
      }
      const auto end = tClock::now();
      std::vector<double>& into = service ? ours : anchor;
      if (into.size() < into.capacity()) {
        into.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      }
    }
    serviceFirst = !serviceFirst;
  }
  unplace(gService);
  unplace(gAnchor);
  kel->detachFromInterconnectBus(bus, status);
  report(state, ours);
  if (!anchor.empty()) {
    std::sort(anchor.begin(), anchor.end());
    state.counters["anchor_median_us"] = anchor[anchor.size() / 2];
    state.counters["ratio"] = state.counters["median_us"] / anchor[anchor.size() / 2];
  }
  state.SetLabel(placementName(placement));
  if (status != 0 || !ok) state.SkipWithError("a call failed");
}
BENCHMARK(BM_ServiceAgainstPingPong)->Arg(0)->Arg(1);

// Calls per second of N clients (processes) together: the service's
// getLinePool (kind 0) and the single-threaded anchor server (kind 1).
void BM_Throughput(benchmark::State& state) {
  const char kind = state.range(0) == 0 ? 'S' : 'E';
  const int clients = static_cast<int>(state.range(1));
  double rate = 0;
  for (auto _ : state) {
    rate = throughput(kind, clients, std::chrono::milliseconds(300));
    if (rate < 0) {
      state.SkipWithError("a client failed");
      return;
    }
  }
  state.counters["calls_per_s"] = rate;
  state.SetLabel(kind == 'S' ? "service" : "single-threaded server");
}
BENCHMARK(BM_Throughput)
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

bool startAnchor() {
  gAnchorEndpoint = gDir + "/anchor.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, gAnchorEndpoint.c_str(), sizeof address.sun_path - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    return false;
  }
  gAnchor = ::fork();
  if (gAnchor == 0) serveAnchor(listener);
  ::close(listener);
  return gAnchor > 0;
}

bool startService() {
  gServiceEndpoint = gDir + "/s.sock";
  gService = ::fork();
  if (gService == 0) {
    std::freopen("/dev/null", "w", stderr);
    ::execl(QZKELUD, QZKELUD, "--endpoint", gServiceEndpoint.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    if (::access(gServiceEndpoint.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The first two cores this process may use (the same one twice if only one).
void chooseCores() {
  ::sched_getaffinity(0, sizeof gAllowed, &gAllowed);
  int found = 0;
  for (int core = 0; core < CPU_SETSIZE && found < 2; ++core) {
    if (CPU_ISSET(core, &gAllowed)) gCores[found++] = core;
  }
  if (found == 1) gCores[1] = gCores[0];
}

void stopAll() {
  for (const tWorker& worker : gWorkers) {
    ::close(worker.commands);
    ::waitpid(worker.pid, nullptr, 0);
  }
  if (gService > 0) ::kill(gService, SIGTERM);
  if (gAnchor > 0) ::kill(gAnchor, SIGTERM);
  if (gService > 0) ::waitpid(gService, nullptr, 0);
  if (gAnchor > 0) ::waitpid(gAnchor, nullptr, 0);
  if (!gDir.empty()) std::system(("rm -rf " + gDir).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  chooseCores();
  char dir[] = "/tmp/qzkelud-bench.XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  gDir = dir;
  if (!startAnchor() || !startService() || !startWorkers()) {
    std::fprintf(stderr, "service_bench: cannot start %s or the anchor\n", QZKELUD);
    stopAll();
    return 1;
  }
  bool connected = false;
  for (int i = 0; i < 500 && !connected; ++i) {
    connected = qzkelu_sim_connect(gServiceEndpoint.c_str()) == 0;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  gAnchorFd = connectTo(gAnchorEndpoint);
  if (!connected || gAnchorFd < 0) {
    std::fprintf(stderr, "service_bench: cannot connect to %s or the anchor\n", QZKELUD);
    stopAll();
    return 1;
  }
  // Every worker connects before any row is timed.
  if (throughput('S', kMaxClients, std::chrono::milliseconds(1)) < 0 ||
      throughput('E', kMaxClients, std::chrono::milliseconds(1)) < 0) {
    std::fprintf(stderr, "service_bench: a client process cannot connect\n");
    stopAll();
    return 1;
  }
  benchmark::AddCustomContext("placement cores",
                              std::to_string(gCores[0]) + "," + std::to_string(gCores[1]));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::close(gAnchorFd);
  stopAll();
  return 0;
}
