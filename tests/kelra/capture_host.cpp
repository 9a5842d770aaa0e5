// A framework of many threads for the capture's round trip: 8 threads on 4
// sessions of one chassis, each thread on trigger lines of its own, each
// route through its states 20 times. The two threads of a session take
// turns on it under a lock of the host's, as a framework that shares a
// session between threads does. Usage: capture_host LIBRARY.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzkelra/qzkelra.h"
#include "qzkelra/qzkelra_host.h"
#include "qzkelu/qzkelu_sim.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: capture_host LIBRARY\n");
    return 2;
  }
  qzkelu_sim_reset();  // the default system, whatever the environment names
  qzkelraApi x{};
  char error[512];
  if (qzkelraHost_load(&x, argv[1], error, sizeof error) != QZKELRA_HOST_LOADED) {
    std::fprintf(stderr, "%s\n", error);
    return 3;
  }
  constexpr int kSessions = 4;
  constexpr int kThreads = 8;
  std::vector<qzkelraSession*> sessions;
  std::mutex turns[kSessions];
  for (int s = 0; s < kSessions; ++s) {
    qzStatus status;
    qzkelraHost_statusInit(&status);
    sessions.push_back(x.createSession("PXIChassis1", qzkelraHost_textReallocate, &status));
    qzkelraHost_statusFree(&status);
    if (sessions.back() == nullptr) return 1;
  }
  bool failed = false;
  std::mutex failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      qzkelraSession* session = sessions[t / 2];
      std::mutex& turn = turns[t / 2];
      const std::string line = std::to_string(t);
      const std::string seeds = "[{\"terminal\":\"PXIChassis1TriggerBus1/PXI_Trig" + line +
                                "\",\"cost\":" + line + ",\"constraints\":{}}]";
      const std::string destinations = "[\"PXIChassis1TriggerBus2/PXI_Trig" + line + "\"]";
      for (int round = 0; round < 20; ++round) {
        qzStatus status;
        qzkelraHost_statusInit(&status);
        char* text = nullptr;
        uint32_t ticket = 0;
        {
          std::lock_guard<std::mutex> hold(turn);
          x.calculateRoute(session, seeds.c_str(), destinations.c_str(), "{}", &text, &status);
          const char* at = text != nullptr ? std::strstr(text, "\"ticket\":") : nullptr;
          if (at != nullptr) ticket = static_cast<uint32_t>(std::strtoul(at + 9, nullptr, 10));
        }
        auto step = [&](auto call) {
          std::lock_guard<std::mutex> hold(turn);
          call();
        };
        step([&] { x.reserveRoute(session, ticket, nullptr, &status); });
        step([&] { x.programRoute(session, ticket, &status); });
        step([&] { x.getRouteTerminalPath(session, ticket, &text, &status); });
        step([&] { x.unprogramRoute(session, ticket); });
        step([&] { x.unreserveRoute(session, ticket); });
        step([&] { x.destroyRoute(session, ticket); });
        if (status.code != 0 || ticket == 0) {
          std::lock_guard<std::mutex> hold(failures);
          failed = true;
        }
        std::free(text);
        qzkelraHost_statusFree(&status);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (qzkelraSession* s : sessions) x.destroySession(s);
  qzkelraHost_unload(&x);
  return failed ? 1 : 0;
}
