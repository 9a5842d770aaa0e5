// The model test of the shared chassis: one manager service (qzkelud),
// several worker processes that host the adaptor (qzkelra_model_worker),
// a seeded random schedule of their calls, kill -9 among them, and after
// every step the answer and the service's snapshot checked against the
// model of the whole chassis (tChassisModel). A failure prints the seed,
// the step, the steps before it and the command line that replays it.
//
// Usage: qzkelra_model_driver [--seed N] [--runs N] [--steps N] [--processes N]
//          [--soak] [--strict-wired-or] [--verbose]
//          [--service PATH] [--worker PATH] [--library PATH]
// The environment variables QZKELRA_MODEL_SEED, QZKELRA_MODEL_RUNS,
// QZKELRA_MODEL_STEPS and QZKELRA_MODEL_PROCESSES stand in for the options
// (the options win). Runs use the seeds N, N+1, ...; without a seed chosen,
// QZKELRA_MODEL_DEFAULT_RUNS runs from seed 1, with one chosen a single run.
// --soak: 20 runs of 2000 steps over 8 processes, the first seed from the
// clock (printed). Before the runs, a warm-up that is the same in every
// invocation (so that any run replays alone with its seed).
//
// Memory: the service's heap ("service":{"heapBytes"} of its snapshot) is
// taken once every worker is gone after the warm-up (every terminal of
// every chassis routed to itself, reserved and programmed by every device
// token at once, then a random run), and again after each run; it must
// come back to within kHeapToleranceBytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qzkelu/qzkelu_sim.h"
#include "tChassisModel.h"
#include "tChassisTable.h"
#include "tJson.h"
#include "tProcess.h"
#include "tSchedule.h"
#include "tWorkerLink.h"
#include "tWorkerProtocol.h"

namespace {

using namespace nModel;
using Clock = std::chrono::steady_clock;

// How far the service's heap may end above where it was after the warm-up:
// room for tables that grew to a size the warm-up did not reach (2.4 KiB
// seen over a soak of 30 runs of 2000 steps); half a KiB lost per
// connection is more within a run.
constexpr long long kHeapToleranceBytes = 8 * 1024;
// A kill -9 is cleaned up within this (a correctness bound of the service).
constexpr int kKillCleanupMs = 1000;
// Bounds of waits for answers; generous, for sanitizer builds and wine.
constexpr int kReplyMs = 60000;
constexpr int kDemotionMs = 20000;
constexpr int kQuietMs = 20000;
// The warm-up's random run.
constexpr uint64_t kWarmUpSeed = 0x5EED;

// Steps of a run unless told (and the least of the warm-up's random run).
#if !defined(QZKELRA_MODEL_DEFAULT_STEPS)
#define QZKELRA_MODEL_DEFAULT_STEPS 300
#endif

#if !defined(QZKELRA_MODEL_DEFAULT_RUNS)
#define QZKELRA_MODEL_DEFAULT_RUNS 2
#endif

struct tOptions {
  uint64_t seed = 1;
  int runs = 1;
  int steps = QZKELRA_MODEL_DEFAULT_STEPS;
  int processes = 6;
  bool strictWiredOr = false;
  bool verbose = false;
  std::string service, worker, library;
};

long long envNumber(const char* name, long long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoll(value) : fallback;
}

bool parseOptions(int argc, char** argv, tOptions& o) {
  // Without a seed chosen, the fixed seeds 1, 2, ...; a chosen seed runs once
  // unless told otherwise.
  o.seed = static_cast<uint64_t>(envNumber("QZKELRA_MODEL_SEED", 0));
  bool seedChosen = o.seed != 0;
  if (!seedChosen) o.seed = 1;
  o.steps = static_cast<int>(envNumber("QZKELRA_MODEL_STEPS", QZKELRA_MODEL_DEFAULT_STEPS));
  o.processes = static_cast<int>(envNumber("QZKELRA_MODEL_PROCESSES", 6));
  int runs = static_cast<int>(envNumber("QZKELRA_MODEL_RUNS", 0));
  const std::string folder = programFolder();
  o.service = folder + executableName("qzkelud");
  o.worker = folder + executableName("qzkelra_model_worker");
#if defined(QZKELRA_LIBRARY)
  o.library = QZKELRA_LIBRARY;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--soak") {
      runs = 20;
      o.steps = 2000;
      o.processes = 8;
      o.seed = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    } else if (a == "--strict-wired-or") {
      o.strictWiredOr = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--seed" && hasValue) {
      o.seed = std::strtoull(argv[++i], nullptr, 10);
      seedChosen = true;
    } else if (a == "--runs" && hasValue) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--steps" && hasValue) {
      o.steps = std::atoi(argv[++i]);
    } else if (a == "--processes" && hasValue) {
      o.processes = std::atoi(argv[++i]);
    } else if (a == "--service" && hasValue) {
      o.service = argv[++i];
    } else if (a == "--worker" && hasValue) {
      o.worker = argv[++i];
    } else if (a == "--library" && hasValue) {
      o.library = argv[++i];
    } else {
      std::fprintf(stderr, "qzkelra_model_driver: unknown option %s (see the file's head)\n",
                   a.c_str());
      return false;
    }
  }
  o.runs = runs > 0 ? runs : seedChosen ? 1 : QZKELRA_MODEL_DEFAULT_RUNS;
  if (o.processes < 2 || o.processes > 16 || o.steps < 0 || o.runs < 1 || o.library.empty()) {
    std::fprintf(stderr,
                 "qzkelra_model_driver: --processes 2..16, --steps >= 0, --runs >= 1 and a "
                 "--library are needed\n");
    return false;
  }
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The last `n` lines of `text`.
std::string tail(const std::string& text, size_t n) {
  size_t at = text.size();
  for (size_t lines = 0; at > 0 && lines <= n; --at) {
    if (text[at - 1] == '\n' && ++lines > n) break;
  }
  return text.substr(at);
}

struct tStats {
  long steps = 0, calculations = 0, routes = 0, noRoute = 0, managerRefusals = 0, groupRefusals = 0,
       candidatesRefusedByManager = 0, candidatesRefusedByGroup = 0, shared = 0, otherErrors = 0,
       kills = 0, killsInFlight = 0, demotions = 0, demotionCalls = 0, sessions = 0;
};

class tDriver {
 public:
  tDriver(const tOptions& options, const tChassisTable& table)
      : o_(options), table_(table), links_(static_cast<size_t>(options.processes)) {
    for (auto& link : links_) link = std::make_unique<tWorkerLink>();
  }
  ~tDriver() { stopService(); }

  bool startService() {
    endpoint_ = privateEndpoint(std::to_string(currentPid()));
    if (endpoint_.empty()) return fail("cannot make a folder for the service's endpoint");
    logFile_ = logFileFor(endpoint_, "service.log");
    std::string error;
    // glibc counts the chunks its per-thread caches keep (up to seven of each
    // small size) as in use: without the caches the service's heap figure is
    // what the service holds, not what its allocator keeps at hand.
    service_ = tProcess::start({o_.service, "--endpoint", endpoint_}, false, logFile_,
                               {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0"}, error);
    if (service_ == nullptr) return fail(error);
    // The driver is a client too: it reads the snapshots.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kQuietMs);
    int32_t connected = qzkelu_sim_connect(endpoint_.c_str());
    while (connected != 0 && Clock::now() < deadline &&
           service_->waitExit(0) == tProcess::kRunning) {
      service_->waitExit(10);
      connected = qzkelu_sim_connect(endpoint_.c_str());
    }
    if (connected != 0) {
      return fail("the service did not answer on " + endpoint_ + " (" + std::to_string(connected) +
                  "); its log:\n" + readFile(logFile_));
    }
    return true;
  }

  void stopService() {
    if (service_ == nullptr) return;
    for (auto& link : links_) link->kill();
    service_->terminate();
    const int status = service_->waitExit(kQuietMs);
    // Asked to stop, the service gives back what is left and exits 0 (where
    // terminate() ends it at once, it cannot).
    const bool clean =
        status == 0 || (tProcess::kTerminateEndsAtOnce && status == tProcess::kKilled);
    if (!clean && problems_.empty()) {
      std::fprintf(stderr,
                   "model test FAILED: the service, asked to stop, ended with %s; its log:\n%s\n",
                   service_->howItEnded().c_str(), tail(readFile(logFile_), 40).c_str());
      serviceFailed_ = true;
    }
    service_.reset();
    removePrivateEndpoint(endpoint_);
  }

  // Every run; 0 when all passed.
  int runAll() {
    if (!startService()) return report();
    // Warm-up: everything the service keeps tables for, at once, then a
    // random run; the heap it leaves is the reference.
    if (!warmUp()) return report();
    for (int run = 0; run < o_.runs; ++run) {
      const uint64_t seed = o_.seed + static_cast<uint64_t>(run);
      const auto started = Clock::now();
      stats_ = tStats();
      long long heap = -1;
      if (!runOne(seed, o_.steps, false) || !waitForQuiet(heap)) return report();
      const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      std::printf(
          "[ model ] seed %llu: %ld steps over %d processes in %.2f s: %ld sessions, %ld "
          "calculations (%ld routes, %ld destinations without one; candidates refused by the "
          "manager %ld, by a wired-OR group %ld; %ld cheaper by sharing), reservations refused by "
          "the manager %ld, by a "
          "wired-OR group %ld, other expected errors %ld, %ld demotions (%ld calls), %ld "
          "kill -9 (%ld in a call); service heap %lld bytes (%lld after the warm-up)\n",
          static_cast<unsigned long long>(seed), stats_.steps, o_.processes, seconds,
          stats_.sessions, stats_.calculations, stats_.routes, stats_.noRoute,
          stats_.candidatesRefusedByManager, stats_.candidatesRefusedByGroup, stats_.shared,
          stats_.managerRefusals, stats_.groupRefusals, stats_.otherErrors, stats_.demotions,
          stats_.demotionCalls, stats_.kills, stats_.killsInFlight, heap, heapStart_);
      std::fflush(stdout);
      if (heap > 0 && heapStart_ > 0 && heap - heapStart_ > kHeapToleranceBytes) {
        where_ = "after the run, every worker gone";
        fail("the service's heap grew from " + std::to_string(heapStart_) + " to " +
             std::to_string(heap) + " bytes over the run (tolerance " +
             std::to_string(kHeapToleranceBytes) + ")");
        return report();
      }
    }
    if (noServiceFigures_ || !missing_.empty()) {
      where_ = "after every run passed";
      for (const std::string& m : missing_) {
        fail("the service's snapshot lacks " + m + ", which the test checks");
      }
      if (noServiceFigures_) fail("so the check of the service's memory could not be made");
      return report();
    }
    stopService();
    return serviceFailed_ ? 1 : 0;
  }

 private:
  // ---- failure reports ---------------------------------------------------------

  bool fail(const std::string& problem) {
    problems_.push_back(problem);
    return false;
  }
  bool failAll(const std::vector<std::string>& problems) {
    problems_.insert(problems_.end(), problems.begin(), problems.end());
    return problems.empty();
  }

  int report() {
    std::fprintf(stderr, "\nmodel test FAILED: seed %llu%s, %s\n",
                 static_cast<unsigned long long>(seed_),
                 inWarmUp_ ? " (the warm-up's, the same in every invocation)" : "", where_.c_str());
    for (const std::string& p : problems_) std::fprintf(stderr, "  %s\n", p.c_str());
    const size_t from = log_.size() > 40 ? log_.size() - 40 : 0;
    if (!log_.empty()) {
      std::fprintf(stderr, "the schedule up to there (%s):\n",
                   from > 0 ? "its last 40 steps" : "all of it");
      for (size_t i = from; i < log_.size(); ++i) std::fprintf(stderr, "  %s\n", log_[i].c_str());
    }
    std::fprintf(stderr,
                 "replay: qzkelra_model_driver --seed %llu --steps %d --processes %d%s\n"
                 "the service's log, its end:\n%s\n",
                 static_cast<unsigned long long>(inWarmUp_ ? o_.seed : seed_), o_.steps,
                 o_.processes, o_.strictWiredOr ? " --strict-wired-or" : "",
                 tail(readFile(logFile_), 30).c_str());
    return 1;
  }

  // ---- the service's snapshot ------------------------------------------------------

  bool snapshot(tJson& out) {
    // Each call is a new snapshot, which may have grown since the last: room
    // to spare, and again when it did not fit.
    std::string text(qzkelu_sim_snapshot(nullptr, 0) + 4096, '\0');
    size_t n = qzkelu_sim_snapshot(&text[0], text.size());
    while (n >= text.size()) {
      text.assign(n * 2, '\0');
      n = qzkelu_sim_snapshot(&text[0], text.size());
    }
    text.resize(n);
    std::string error;
    if (n == 0 && service_->waitExit(0) != tProcess::kRunning) {
      return fail("the manager service is gone: it ended with " + service_->howItEnded());
    }
    if (n == 0 || !tJson::parse(text, out, error)) {
      const size_t at = error.find("offset ") != std::string::npos
                            ? std::strtoul(error.c_str() + error.find("offset ") + 7, nullptr, 10)
                            : 0;
      const size_t from = at > 200 ? at - 200 : 0;
      return fail("the service's snapshot cannot be read (" + error +
                  "), around there: " + text.substr(from, 300));
    }
    return true;
  }

  // The snapshot against the model: at once, or (after a kill) by
  // `deadline` at the latest.
  bool checkSnapshot(Clock::time_point deadline = Clock::time_point()) {
    const bool afterKill = deadline != Clock::time_point();
    std::vector<std::string> problems;
    tJson s;
    for (;;) {
      if (!snapshot(s)) return false;
      problems = model_->compareSnapshot(s, missing_);
      if (problems.empty() || Clock::now() >= deadline) break;
      service_->waitExit(5);  // a pause that also notices a service that died
    }
    if (!problems.empty()) {
      if (afterKill) {
        problems.insert(problems.begin(), "the snapshot still differs from the model " +
                                              std::to_string(kKillCleanupMs) +
                                              " ms after the kill:");
      }
      return failAll(problems);
    }
    if (!failAll(model_->checkLineSharing(s))) return false;
    return failAll(model_->checkInvariants());
  }

  // The service's own figures ("service":{"clients","heapBytes"}); false
  // when its snapshot lacks them, which is noted: the memory check cannot be
  // made, and the test fails at its end saying so.
  bool serviceFigures(long long& clients, long long& heap) {
    tJson s;
    if (!snapshot(s)) return false;
    const tJson* service = s.find("service");
    if (service == nullptr || service->find("clients") == nullptr ||
        service->find("heapBytes") == nullptr) {
      noServiceFigures_ = true;
      return false;
    }
    clients = (*service)["clients"].integer();
    heap = (*service)["heapBytes"].integer();
    return true;
  }

  // Waits until the service counts only the driver as its client; its heap
  // then (-1 without the figures).
  bool waitForQuiet(long long& heap) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kQuietMs);
    long long clients = 0;
    heap = -1;
    for (;;) {
      if (!serviceFigures(clients, heap)) {
        heap = -1;
        return problems_.empty();
      }
      if (clients == 1) return true;
      if (Clock::now() >= deadline) {
        return fail("the service still counts " + std::to_string(clients) +
                    " clients with every worker gone (expected 1, the driver)");
      }
      service_->waitExit(5);
    }
  }

  // ---- workers -------------------------------------------------------------------------

  bool startWorker(int w) {
    std::string error;
    if (!links_[w]->start({o_.worker, "--endpoint", endpoint_, "--library", o_.library}, kReplyMs,
                          error)) {
      return fail("worker " + std::to_string(w) + " did not start: " + error);
    }
    model_->started(w, links_[w]->pid());
    return true;
  }

  // Sends one command and checks its reply against the model's expectation.
  // What a command is, for messages: "reserve session 3 ticket 2".
  static std::string commandText(const tCommand& c) {
    std::string out = opName(c.op);
    if (c.op == tOp::kDemote) return out + " " + c.bus;
    if (c.op == tOp::kExit) return out;
    out += " session " + std::to_string(c.session);
    if (c.op == tOp::kCreate) return out + " of " + c.chassis;
    if (c.op == tOp::kCalculate || c.op == tOp::kDestroySession) return out;
    return out + " ticket " + std::to_string(c.ticket);
  }

  // Sends one command and checks its reply against the model's expectation.
  bool command(int w, tCommand c, const tExpectation& e) {
    c.seq = ++seq_;
    const std::string prefix = "worker " + std::to_string(w) + " (pid " +
                               std::to_string(links_[w]->pid()) + "), " + commandText(c) + ": ";
    tJson reply;
    std::string error;
    if (!links_[w]->send(c) || !links_[w]->reply(c.seq, kReplyMs, reply, error)) {
      return fail(prefix + (error.empty() ? "cannot send" : error));
    }
    const int64_t code = reply["code"].integer();
    if (code != e.code) {
      return fail(prefix + "status " + std::to_string(code) + " " + reply["details"].dump() +
                  ", the model expects " + std::to_string(e.code) +
                  (e.why.empty() ? "" : " (" + e.why + ")"));
    }
    if (code < 0) {
      const std::string& file = reply["details"]["file"].text();
      if (file.find(e.detailsFile) == std::string::npos) {
        return fail(prefix + "status " + std::to_string(code) + " names the file \"" + file +
                    "\", the model expects " + e.detailsFile + " (" + e.why + ")");
      }
      if (code == -54100)
        ++stats_.managerRefusals;
      else if (code == -54010)
        ++stats_.groupRefusals;
      else
        ++stats_.otherErrors;
      return true;
    }
    const tJson& answer = reply["answer"];
    switch (c.op) {
      case tOp::kCreate:
        return checkTerminals(prefix, answer, e.terminals);
      case tOp::kCalculate:
        return checkResults(prefix, answer, e);
      case tOp::kPath: {
        std::vector<std::string> got;
        for (const tJson& t : answer.elements()) got.push_back(t.text());
        if (got != e.path) return fail(prefix + "terminal path " + answer.dump());
        return true;
      }
      default:
        return true;
    }
  }

  bool checkTerminals(const std::string& prefix, const tJson& answer,
                      const std::vector<std::string>& expected) {
    std::vector<std::string> got;
    for (const tJson& t : answer.elements()) got.push_back(t.text());
    if (got == expected) return true;
    std::vector<std::string> missing, extra;
    std::vector<std::string> sortedGot = got;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::set_difference(expected.begin(), expected.end(), sortedGot.begin(), sortedGot.end(),
                        std::back_inserter(missing));
    std::set_difference(sortedGot.begin(), sortedGot.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    std::string text = prefix + "the session has " + std::to_string(got.size()) +
                       " terminals, a session of its chassis made alone has " +
                       std::to_string(expected.size());
    auto list = [&](const char* label, const std::vector<std::string>& names) {
      if (names.empty()) return;
      text += std::string("; ") + label + " (" + std::to_string(names.size()) + "):";
      for (size_t i = 0; i < names.size() && i < 20; ++i) text += " " + names[i];
      if (names.size() > 20) text += " ...";
    };
    list("missing", missing);
    list("not expected", extra);
    if (missing.empty() && extra.empty()) text += "; the same names in another order";
    return fail(text);
  }

  bool checkResults(const std::string& prefix, const tJson& answer, const tExpectation& e) {
    std::string want = "[";
    for (const tResultEntry& r : e.results) {
      if (want.size() > 1) want += ',';
      want += "{ticket " + std::to_string(r.ticket) + " " + r.destination + " cost " +
              std::to_string(r.cost) + " seed " + std::to_string(r.seedIndex) + "}";
    }
    want += "]";
    bool same = answer.isArray() && answer.size() == e.results.size();
    for (size_t i = 0; same && i < e.results.size(); ++i) {
      const tJson& a = answer.elements()[i];
      const tResultEntry& r = e.results[i];
      same = a["ticket"].integer() == r.ticket && a["destination"].text() == r.destination &&
             a["cost"].integer() == r.cost && a["indexOfStartingSeed"].integer() == r.seedIndex;
    }
    stats_.routes += static_cast<long>(e.results.size());
    if (same) return true;
    return fail(prefix + "the answer is " + answer.dump() + ", the model expects " + want +
                (e.why.empty() ? "" : "; the model's reasons:\n" + e.why));
  }

  // Demotion lines: those a demote must bring, and none other, ever.
  bool checkDemotions(const std::vector<std::pair<int, int>>& expected) {
    std::vector<size_t> count(links_.size(), 0);
    for (const auto& e : expected) ++count[e.first];
    std::vector<std::pair<int, int>> got;
    bool ok = true;
    for (size_t w = 0; w < links_.size(); ++w) {
      for (const tDemotionCall& call :
           links_[w]->takeDemotions(count[w], count[w] > 0 ? kDemotionMs : 0)) {
        got.emplace_back(static_cast<int>(w), call.session);
        if (call.reason != 101 || call.code != 0) {
          ok = fail("worker " + std::to_string(w) + " session " + std::to_string(call.session) +
                    ": demotion function called with reason " + std::to_string(call.reason) +
                    " and a record of code " + std::to_string(call.code) + " (expected 101 and 0)");
        }
      }
    }
    std::vector<std::pair<int, int>> want = expected;
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    if (got == want) return ok;
    auto text = [](const std::vector<std::pair<int, int>>& calls) {
      std::string out;
      for (const auto& c : calls) {
        out += " worker " + std::to_string(c.first) + "/session " + std::to_string(c.second);
      }
      return out.empty() ? std::string(" none") : out;
    };
    return fail("demotion functions called for" + text(got) + "; the model expects" + text(want));
  }

  // ---- steps -------------------------------------------------------------------------------

  // Waits until every demotion worker has handled every event and waits
  // again: the service has counted `waits_` calls of waitForEvent. (An
  // event reaches a process's demotion worker some time after the demotion;
  // a session made meanwhile in that process would hear of a demotion older
  // than itself.) With waits_ -1 (after a kill, whose process's calls are
  // all counted once nothing of it remains), the count is taken as it is.
  bool settleWaits() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDemotionMs);
    for (;;) {
      tJson s;
      if (!snapshot(s)) return false;
      const int64_t waits = s["calls"]["waitForEvent"].integer();
      if (waits_ < 0) waits_ = waits;
      if (waits == waits_) return true;
      if (waits > waits_ || Clock::now() >= deadline) {
        return fail("the service counts " + std::to_string(waits) +
                    " waits of observers, the model expects " + std::to_string(waits_) +
                    " (one per observer, and one more per observer and event): " +
                    (waits > waits_ ? "some demotion worker waits more often than events come"
                                    : "some demotion worker did not wait again in time"));
      }
      service_->waitExit(2);
    }
  }

  // kill -9 of a worker; within kKillCleanupMs nothing of it may remain
  // and everything else must be as it was. Then a new worker in its place,
  // unless the run is ending.
  bool killWorker(int w, bool inFlight, bool restart) {
    const long pid = links_[w]->pid();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kKillCleanupMs);
    links_[w]->kill();
    model_->died(w);
    ++(inFlight ? stats_.killsInFlight : stats_.kills);
    if (!checkSnapshot(deadline)) {
      problems_.insert(problems_.begin(), "after kill -9 of worker " + std::to_string(w) +
                                              " (pid " + std::to_string(pid) + "):");
      return false;
    }
    // What its demotion worker waited for went with it.
    waits_ = -1;
    return settleWaits() && (!restart || startWorker(w));
  }

  bool execute(const tStep& step) {
    const int w = step.worker;
    tCommand c;
    c.session = step.session;
    c.ticket = step.ticket;
    auto run = [&](tOp op, const tExpectation& e) {
      c.op = op;
      return command(w, c, e);
    };
    if (step.killAfterSend) {
      // The call's outcome dies with the process: the model only loses it.
      c.seq = ++seq_;
      switch (step.kind) {
        case tStepKind::kCreate:
          c.op = tOp::kCreate;
          c.chassis = step.chassis;
          c.demotion = step.demotion;
          break;
        case tStepKind::kCalculate:
          c.op = tOp::kCalculate;
          c.seeds = step.request.seedsText();
          c.destinations = step.request.destinationsText();
          c.modifiers = step.request.modifiersText();
          break;
        case tStepKind::kReserve:
          c.op = tOp::kReserve;
          break;
        case tStepKind::kProgram:
          c.op = tOp::kProgram;
          break;
        case tStepKind::kUnprogram:
          c.op = tOp::kUnprogram;
          break;
        case tStepKind::kUnreserve:
          c.op = tOp::kUnreserve;
          break;
        case tStepKind::kDestroyRoute:
          c.op = tOp::kDestroyRoute;
          break;
        default:
          c.op = tOp::kPath;
          break;
      }
      links_[w]->send(c);
      return killWorker(w, true, true);
    }
    switch (step.kind) {
      case tStepKind::kCreate: {
        c.chassis = step.chassis;
        c.demotion = step.demotion;
        const bool observed = model_->observes(w);
        const tExpectation e = model_->createSession(w, step.session, step.chassis, step.demotion);
        if (e.code == 0) ++stats_.sessions;
        if (!run(tOp::kCreate, e)) return false;
        // A first session with a demotion function starts the process's
        // demotion worker, which then waits on its new observer.
        if (!observed && model_->observes(w)) ++waits_;
        break;
      }
      case tStepKind::kCalculate: {
        c.seeds = step.request.seedsText();
        c.destinations = step.request.destinationsText();
        c.modifiers = step.request.modifiersText();
        const tExpectation e = model_->calculate(w, step.session, step.request);
        ++stats_.calculations;
        stats_.candidatesRefusedByManager += e.refusedByManager;
        stats_.candidatesRefusedByGroup += e.refusedByGroup;
        stats_.shared += e.shared;
        if (e.code == 0) {
          stats_.noRoute += static_cast<long>(step.request.destinations.size() - e.results.size());
        }
        if (!run(tOp::kCalculate, e)) return false;
        break;
      }
      case tStepKind::kReserve:
        if (!run(tOp::kReserve, model_->reserve(w, step.session, step.ticket))) return false;
        break;
      case tStepKind::kProgram:
        if (!run(tOp::kProgram, model_->program(w, step.session, step.ticket))) return false;
        break;
      case tStepKind::kUnprogram:
        if (!run(tOp::kUnprogram, model_->unprogram(w, step.session, step.ticket))) return false;
        break;
      case tStepKind::kUnreserve:
        if (!run(tOp::kUnreserve, model_->unreserve(w, step.session, step.ticket))) return false;
        break;
      case tStepKind::kDestroyRoute:
        if (!run(tOp::kDestroyRoute, model_->destroyRoute(w, step.session, step.ticket))) {
          return false;
        }
        break;
      case tStepKind::kPath:
        if (!run(tOp::kPath, model_->path(w, step.session, step.ticket))) return false;
        break;
      case tStepKind::kDestroySession:
        if (!destroySession(w, step.session)) return false;
        break;
      case tStepKind::kDemote: {
        c.bus = step.bus;
        const tExpectation e = model_->demote(step.bus);
        ++stats_.demotions;
        stats_.demotionCalls += static_cast<long>(e.demotions.size());
        if (!run(tOp::kDemote, e) || !checkDemotions(e.demotions)) return false;
        // Every observer hears the event, and its demotion worker waits again.
        if (e.code == 0) waits_ += model_->observers();
        break;
      }
      case tStepKind::kKill:
        return killWorker(w, false, true);
    }
    return true;
  }

  bool destroySession(int w, int session) {
    tCommand c;
    c.session = session;
    for (uint32_t ticket : model_->ticketsOf(w, session)) {
      c.op = tOp::kDestroyRoute;
      c.ticket = ticket;
      if (!command(w, c, model_->destroyRoute(w, session, ticket))) return false;
    }
    c.op = tOp::kDestroySession;
    return command(w, c, model_->destroySession(w, session));
  }

  // Every worker gone: some leave cleanly (routes, sessions, exit 0), the
  // others are killed; then nothing of them may remain.
  bool stopWorkers(tRandom& random) {
    for (size_t w = 0; w < links_.size(); ++w) {
      const int i = static_cast<int>(w);
      if (!links_[w]->running()) continue;
      if (random.percent(50)) {
        log_.push_back("worker " + std::to_string(w) + " leaves");
        for (int session : model_->sessionsOf(i)) {
          if (!destroySession(i, session)) return false;
        }
        tCommand c;
        c.op = tOp::kExit;
        if (!command(i, c, tExpectation())) return false;
        const int status = links_[w]->finish(kQuietMs);
        if (status != 0) {
          return fail("worker " + std::to_string(w) + " exited with " + std::to_string(status) +
                      " after a clean exit");
        }
        model_->died(i);
      } else {
        log_.push_back("worker " + std::to_string(w) + " kill -9");
        if (!killWorker(i, false, false)) return false;
      }
      if (!checkSnapshot(Clock::now() + std::chrono::milliseconds(kKillCleanupMs))) return false;
    }
    return true;
  }

  // A session of each chassis, made alone, against the model's terminal
  // table; then every terminal routed to itself, reserved and programmed.
  bool prologue(bool routeEverything) {
    int w = 0;
    for (const std::string& chassis : table_.chassisNames()) {
      const int session = nextSession_++;
      const tExpectation e = model_->createSession(w, session, chassis, true);
      tCommand c;
      c.op = tOp::kCreate;
      c.session = session;
      c.chassis = chassis;
      c.demotion = true;
      where_ = "the session of " + chassis + " made alone (the model's terminal table)";
      if (!command(w, c, e)) return false;
      if (routeEverything) {
        // Every line held by routes of every device token at once (one
        // wired-OR group, so that they share it): the manager's per-line
        // tables reach the size the runs can give them.
        for (const tTerminal& t : *table_.terminalsOf(chassis)) {
          for (const std::string& token : deviceTokens()) {
            if (token.empty()) continue;
            tRequest r;
            r.seeds.push_back({t.name, 0, token, false, 0});
            r.destinations.push_back(t.name);
            r.mru = true;
            r.group = "warm";
            const tExpectation calc = model_->calculate(w, session, r);
            c.op = tOp::kCalculate;
            c.seeds = r.seedsText();
            c.destinations = r.destinationsText();
            c.modifiers = r.modifiersText();
            if (!command(w, c, calc)) return false;
            if (calc.results.size() != 1) return fail("no warm-up route to " + t.name);
            c.ticket = calc.results[0].ticket;
            c.op = tOp::kReserve;
            if (!command(w, c, model_->reserve(w, session, c.ticket))) return false;
            c.op = tOp::kProgram;
            if (!command(w, c, model_->program(w, session, c.ticket))) return false;
          }
        }
        if (!checkSnapshot()) return false;
        w = (w + 1) % o_.processes;
      } else if (!destroySession(w, session)) {
        return false;
      }
    }
    return checkSnapshot();
  }

  bool warmUp() {
    seed_ = kWarmUpSeed;
    inWarmUp_ = true;
    model_ = std::make_unique<tChassisModel>(table_, o_.processes, o_.strictWiredOr);
    for (int w = 0; w < o_.processes; ++w) {
      if (!startWorker(w)) return false;
    }
    if (!prologue(false) || !prologue(true)) return false;
    // The same warm-up whatever the seed, so that a run replays alone.
    tRandom random(kWarmUpSeed);
    where_ = "the warm-up";
    if (!stopWorkers(random)) return false;
    // As long as a run, so that the service's tables reach the sizes a run
    // gives them.
    const int steps = std::max(o_.steps, QZKELRA_MODEL_DEFAULT_STEPS);
    if (!runOne(kWarmUpSeed, steps, true) || !waitForQuiet(heapStart_)) return false;
    inWarmUp_ = false;
    if (heapStart_ == 0) {
      // The service reports 0 where its C library cannot tell: nothing to
      // compare.
      std::printf("[ model ] the service reports no heap figure in this build: no memory check\n");
    }
    return true;
  }

  bool runOne(uint64_t seed, int steps, bool warmUp) {
    seed_ = seed;
    log_.clear();
    nextSession_ = 1;
    waits_ = -1;
    model_ = std::make_unique<tChassisModel>(table_, o_.processes, o_.strictWiredOr);
    for (int w = 0; w < o_.processes; ++w) {
      where_ = "starting the workers";
      if (!startWorker(w)) return false;
    }
    if (!settleWaits()) return false;
    tSchedule schedule(seed, table_);
    for (int i = 1; i <= steps; ++i) {
      const tStep step = schedule.next(*model_, nextSession_);
      const std::string text = std::to_string(i) + ": " + step.text();
      log_.push_back(text);
      where_ = (warmUp ? "warm-up step " : "step ") + std::to_string(i) + " of " +
               std::to_string(steps) + " (processes " + std::to_string(o_.processes) + ")";
      if (o_.verbose) std::printf("%s\n", text.c_str());
      ++stats_.steps;
      if (!execute(step)) {
        problems_.insert(problems_.begin(), text);
        return false;
      }
      // Demotion calls come only with a demotion; then the whole chassis.
      if (!settleWaits() || !checkDemotions({}) || !checkSnapshot()) {
        problems_.insert(problems_.begin(), text);
        return false;
      }
    }
    where_ = (warmUp ? std::string("the warm-up's end") : "the run's end") +
             " (every worker leaves or is killed)";
    tRandom random(seed ^ 0xE5Dull);
    return checkDemotions({}) && stopWorkers(random);
  }

  const tOptions& o_;
  const tChassisTable& table_;
  std::vector<std::unique_ptr<tWorkerLink>> links_;
  std::unique_ptr<tChassisModel> model_;
  std::unique_ptr<tProcess> service_;
  std::string endpoint_, logFile_;
  uint64_t seq_ = 0;
  int64_t waits_ = -1;  // waitForEvent calls the service must have counted
  int nextSession_ = 1;
  uint64_t seed_ = 0;
  bool inWarmUp_ = false;
  std::string where_ = "starting";
  std::vector<std::string> log_;
  std::vector<std::string> problems_;
  long long heapStart_ = -1;
  tStats stats_;
  bool serviceFailed_ = false;
  bool noServiceFigures_ = false;
  std::set<std::string> missing_;  // members of the snapshot that were not there
};

}  // namespace

int main(int argc, char** argv) {
  prepareStandardStreams();
  tOptions options;
  if (!parseOptions(argc, argv, options)) return 2;
  std::printf("[ model ] seeds %llu..%llu, %d steps, %d processes%s\n",
              static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(options.seed + options.runs - 1), options.steps,
              options.processes, options.strictWiredOr ? ", wired-OR groups across processes" : "");
  std::fflush(stdout);
  const tChassisTable table;
  tDriver driver(options, table);
  return driver.runAll();
}
