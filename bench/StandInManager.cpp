#include "StandInManager.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qzkelu/qzkelu.h"

namespace {

// Per-thread call counts: counting costs no shared cache line.
struct tCalls {
  unsigned long long getInstance2 = 0, createRoute = 0, deleteRoute = 0, reserve = 0, program = 0,
                     unprogram = 0, unreserve = 0;
};
thread_local tCalls tCounts;

class tStandInManager final : public iKelManager2 {
 public:
  void createRoute(const tInterconnectRouteRequest& request, tKelRouteHandle& handle,
                   tPlainStatus&) override {
    ++tCounts.createRoute;
    if (std::strncmp(request.deviceToken.c_str(), "refuse", 6) == 0) return;
    thread_local tKelRouteHandle next = 0;
    handle = ++next;
  }
  void reserve(tKelRouteHandle, tPlainStatus&) override { ++tCounts.reserve; }
  void program(tKelRouteHandle, tPlainStatus&) override { ++tCounts.program; }
  void unprogram(tKelRouteHandle, tPlainStatus&) override { ++tCounts.unprogram; }
  void unreserve(tKelRouteHandle, tPlainStatus&) override { ++tCounts.unreserve; }
  void deleteRoute(tKelRouteHandle, tPlainStatus&) override { ++tCounts.deleteRoute; }
};

// Read by every call: on a cache line of its own (the struct's size is a
// multiple of its alignment), which nothing writes while a benchmark runs.
struct alignas(64) tShared {
  tStandInManager manager;
  std::atomic<bool> useStandIn{false};
};
tShared gShared;

using tGetInstance = iKelManager2* (*)(tPlainStatus&);

// The simulated manager's getInstance, the next definition after ours.
tGetInstance simulated() {
  static const tGetInstance next = [] {
    void* symbol = dlsym(RTLD_NEXT, "_ZN12iKelManager211getInstanceERi");
    if (symbol == nullptr) {
      std::fprintf(stderr, "the simulated manager's iKelManager2::getInstance is missing\n");
      std::abort();
    }
    return reinterpret_cast<tGetInstance>(symbol);
  }();
  return next;
}

}  // namespace

namespace bench {

void useStandIn(bool on) {
  simulated();  // resolved before any timing
  gShared.useStandIn.store(on);
}

bool standInInUse() { return gShared.useStandIn.load(); }

unsigned long long standInCalls(const char* operation) {
  const tCalls& c = tCounts;
  const struct {
    const char* name;
    unsigned long long count;
  } rows[] = {{"getInstance2", c.getInstance2}, {"createRoute", c.createRoute},
              {"deleteRoute", c.deleteRoute},   {"reserve", c.reserve},
              {"program", c.program},           {"unprogram", c.unprogram},
              {"unreserve", c.unreserve}};
  for (const auto& row : rows) {
    if (std::strcmp(row.name, operation) == 0) return row.count;
  }
  return 0;
}

}  // namespace bench

iKelManager2* iKelManager2::getInstance(tPlainStatus& status) {
  if (gShared.useStandIn.load(std::memory_order_relaxed)) {
    ++tCounts.getInstance2;
    return &gShared.manager;
  }
  return simulated()(status);
}
