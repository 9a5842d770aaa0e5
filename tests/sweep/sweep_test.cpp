// Failure sweeps through the exports: every allocation of a scenario fails in
// turn, then every call of every manager operation. At each point the export
// reports a code its contract gives there (or succeeds where the failure is
// silent), and once the sessions are gone the simulated system is back where
// it started. Leaks are LeakSanitizer's part (asan preset).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "FailingAllocator.h"
#include "ManagerTestUtil.h"
#include "Scenarios.h"
#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/tAnswerFaults.h"
#include "qzkelu/tOperation.h"

namespace {

using snapshottest::calls;
using snapshottest::snapshot;
using sweep::kScenarios;
using sweep::tHost;
using sweep::tScenario;
using sweep::tStep;

const abihost::tExports& exports() {
  std::string error;
  abihost::tLibrary& l = abihost::loadedLibrary(&error);
  EXPECT_EQ(error, "");
  return l.x;
}

// The status the manager reports at an injected fault: no code of its own.
constexpr int32_t kInjected = -54199;

// Manager operations whose failure the adaptor ignores: their effect stays at
// the manager (a route object, an attachment) and is dropped by a reset.
// A route's destruction cannot report: when deleteRoute, or the manager
// instance it needs, fails, the manager keeps the route object.
bool leavesRouteAtManager(const char* op) {
  return op != nullptr && (!std::strcmp(op, "deleteRoute") || !std::strcmp(op, "getInstance2"));
}
bool leavesAttachment(const char* op) {
  return op != nullptr && !std::strcmp(op, "detachFromInterconnectBus");
}
// A clock bus whose release itself fails stays made. (One whose release
// cannot reach the manager instance stays with the adaptor, which gives it
// back with the next session of its chassis: the run does that.)
bool leavesMadeBus(const char* op) {
  return op != nullptr && !std::strcmp(op, "releaseInterconnectBus");
}

#if !defined(_WIN32)
// Trace lines of failing candidates and skipped buses go to standard error:
// caught in a file for the length of a test, and their codes collected.
class tTraceCapture {
 public:
  void begin() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    if (file_ != nullptr) dup2(fileno(file_), 2);
  }
  // The distinct codes of "e.status: FAIL(code," lines with their raise
  // sites; `text` gets them and the number of lines.
  std::set<std::string> end(std::string& text) {
    std::set<std::string> codes;
    if (file_ == nullptr) return codes;
    std::fflush(stderr);
    dup2(saved_, 2);
    ::close(saved_);
    std::rewind(file_);
    int lines = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, file_) != nullptr) {
      ++lines;
      const char* at = std::strstr(line, "e.status: FAIL(");
      if (at == nullptr) continue;
      // The code with the raise site of its details.
      std::string where = std::to_string(std::atoi(at + 15));
      const char* file = std::strstr(at, "\"file\":\"");
      const char* number = std::strstr(at, "\"line\":");
      if (file != nullptr && number != nullptr) {
        const char* base = file + 8;
        for (const char* q = base; *q != '"' && *q != '\0'; ++q) {
          if (*q == '/') base = q + 1;
        }
        where += "@" + std::string(base, std::strcspn(base, "\".")) + ":" +
                 std::to_string(std::atoi(number + 7));
      }
      codes.insert(where);
    }
    std::fclose(file_);
    file_ = nullptr;
    text = " " + std::to_string(lines) + " trace lines, codes";
    for (const std::string& c : codes) text += " " + c;
    return codes;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};
#else
// Under Windows the trace lines go to the debugger output, which a test
// cannot read back: the check of their codes is left to the POSIX builds.
class tTraceCapture {
 public:
  void begin() {}
  std::set<std::string> end(std::string& text) {
    text = " trace lines not read on this platform";
    return {};
  }
};
#endif
tTraceCapture gTrace;

struct tRun {
  explicit tRun(const abihost::tExports& x) : host(x) {}
  tHost host;
  bool reached = false;   // the failing allocation or the fault was reached
  uint64_t numbered = 0;  // allocations numbered in the run
  uint64_t viaNew = 0;    // of which through operator new
  bool retried = false;   // routes were left after the scenario; destroyed again
  bool leftAfterRetry = false;
  std::string after;  // the system once the sessions are destroyed
};

// A clock bus the adaptor could not release stays listed with it until the
// next session of its chassis is done with it; that session gives it back
// before the system may be reset.
void releaseKeptClockBuses(const abihost::tExports& x) {
  const std::string text = snapshot();
  const std::string made = "\"createdByClient\":true";
  for (size_t at = text.find(made); at != std::string::npos; at = text.find(made, at + 1)) {
    // The chassis is the clock bus name up to its "Clk10" ("PXIChassis5Clk10In1_Vesk").
    const size_t name = text.rfind("{\"name\":\"", at);
    const size_t clock = text.find("Clk10", name);
    if (name == std::string::npos || clock == std::string::npos || clock > at) continue;
    const std::string chassis = text.substr(name + 9, clock - name - 9);
    abihost::tHostStatus status;
    x.destroySession(
        x.createSession(chassis.c_str(), abihost::tTextAllocator::reallocate, status.get()));
  }
}

// What fails in a run: allocation `target` (0: none), or call skip + 1 of
// `op`; with `onwards`, every later one too (memory stays exhausted, the
// manager keeps failing the operation).
struct tFailure {
  uint64_t target = 0;
  const char* op = nullptr;
  uint32_t skip = 0;
  bool onwards = false;
  // Or, with `answer`, call skip + 1 of `op` answers wrongly with success
  // (qzkelu_sim_injectAnswer) instead of failing.
  const char* answer = nullptr;
  // Or call `callTarget` of one of the host's own callbacks.
  sweep::tCallbackFailure::tKind callback = sweep::tCallbackFailure::kNone;
  uint64_t callTarget = 0;
};

// ---- the oracle ----------------------------------------------------------------------
// Around every export call of a run: a call that fails leaves the manager's
// state (buses, attachments, routes and their states) as it was before the
// call, and after every call the manager's routes are those the host's model
// holds, state by state. Leftovers that a failure of an ignored manager call
// is allowed to leave end the comparison for the run. The observer count is
// left out of the comparison: a demotion session's worker replaces its
// observer on its own thread whenever a wait fails (as it does while
// allocations fail), so the count moves between any two calls. Once the
// sessions are gone it must be 0 again (check()).

// The manager's state without its call counters.
std::string stateOf(const std::string& snapshotText) {
  return snapshotText.substr(0, snapshotText.find("\"calls\""));
}

// The same without the observer count.
std::string stateOfCalls(const std::string& snapshotText) {
  std::string state = stateOf(snapshotText);
  const size_t at = state.find("\"observers\":");
  if (at != std::string::npos) state.erase(at, state.find_first_not_of("0123456789", at + 12) - at);
  return state;
}
int countOf(const std::string& text, const char* needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

struct tOracle {
  const char* op = nullptr;  // the failing manager operation of the run, if any
  bool onwards = false;
  bool off = false;  // a documented leftover appeared: no more comparisons
  std::string before;
  int checks = 0;
};
tOracle gOracle;

bool mayLeaveSomething(const char* op) {
  return leavesRouteAtManager(op) || leavesAttachment(op) || leavesMadeBus(op) ||
         (op != nullptr && (!std::strcmp(op, "unprogram") || !std::strcmp(op, "unreserve")));
}

void observe(tHost& h, const tStep* step) {
  if (gOracle.off) return;
  const std::string now = stateOfCalls(snapshot());
  if (step == nullptr) {
    gOracle.before = now;
    return;
  }
  ++gOracle.checks;
  // The manager's own demote is no export of the adaptor's.
  if (step->code < 0 && now != gOracle.before && std::strcmp(step->name, "demote") != 0) {
    if (mayLeaveSomething(gOracle.op)) {
      gOracle.off = true;
      return;
    }
    ADD_FAILURE() << step->name << " failed with " << step->code
                  << " but changed the manager's state\nbefore: " << gOracle.before
                  << "\nafter:  " << now;
    gOracle.off = true;
    return;
  }
  const int calculated = countOf(now, "\"state\":\"created\"");
  const int reserved = countOf(now, "\"state\":\"reserved\"");
  const int programmed = countOf(now, "\"state\":\"programmed\"");
  if (calculated != h.modelCount(tHost::kCalculated) ||
      reserved != h.modelCount(tHost::kReserved) ||
      programmed != h.modelCount(tHost::kProgrammed)) {
    // An ignored manager failure (a loser's or a destroyed route's deletion,
    // the silent exports' unprogram and unreserve) shows only here.
    if (mayLeaveSomething(gOracle.op)) {
      gOracle.off = true;
      return;
    }
    ADD_FAILURE() << "after " << step->name << " (" << step->code
                  << ") the manager holds calculated/reserved/programmed " << calculated << "/"
                  << reserved << "/" << programmed << ", the host's model "
                  << h.modelCount(tHost::kCalculated) << "/" << h.modelCount(tHost::kReserved)
                  << "/" << h.modelCount(tHost::kProgrammed) << "\n"
                  << now;
    gOracle.off = true;
  }
}

// One run of `scenario` with `failure`.
std::unique_ptr<tRun> runOnce(const tScenario& scenario, const tFailure& failure) {
  if (scenario.setup != nullptr) scenario.setup();
  auto run = std::make_unique<tRun>(exports());
  run->host.quiet = [](bool on) {
    on ? sweep::pause() : sweep::resume();
    sweep::tCallbackFailure::paused = on;
  };
  run->host.observe = observe;
  gOracle = tOracle();
  gOracle.op = failure.op;
  gOracle.onwards = failure.onwards;
  // A handle of no route: the manager's routes no longer match what the
  // adaptor was told.
  gOracle.off = failure.answer != nullptr && !std::strcmp(failure.answer, "staleHandle");
  const char* op = failure.op;
  const uint32_t skip = failure.skip;
  uint64_t callsBefore = 0;
  if (op != nullptr) {
    callsBefore = calls(op);
    if (failure.answer != nullptr) {
      EXPECT_EQ(qzkelu_sim_injectAnswer(failure.answer, skip, 1), 0) << failure.answer;
    } else {
      EXPECT_EQ(qzkelu_sim_injectFault(op, kInjected, skip, failure.onwards ? 0 : 1), 0) << op;
    }
  }
  if (failure.callback != sweep::tCallbackFailure::kNone) {
    sweep::tCallbackFailure::arm(failure.callback, failure.callTarget);
  }
  sweep::arm(failure.target, failure.onwards);
  scenario.body(run->host);
  sweep::pause();
  const bool callbackReached = sweep::tCallbackFailure::reached();
  sweep::tCallbackFailure::disarm();
  std::string middle = snapshot();
  bool faultReached = op != nullptr && calls(middle, op) > callsBefore + skip;
  if (middle.find("\"routes\":[]") == std::string::npos) {
    // The host retries what a silent failure left; it must then succeed.
    run->retried = true;
    if (op != nullptr) qzkelu_sim_clearFaults();
    run->host.destroyEveryTicket();
    std::string again = snapshot();
    run->leftAfterRetry = again.find("\"routes\":[]") == std::string::npos;
  }
  sweep::resume();
  run->host.destroySessions();
  run->reached = sweep::reached();
  run->viaNew = sweep::operatorNewCount();
  run->numbered = sweep::disarm();
  if (failure.callback != sweep::tCallbackFailure::kNone) run->reached = callbackReached;
  run->after = snapshot();
  if (op != nullptr) {
    if (!run->retried) faultReached = calls(run->after, op) > callsBefore + skip;
    run->reached = faultReached;
    qzkelu_sim_clearFaults();
  }
  releaseKeptClockBuses(exports());
  run->after = snapshot();
  return run;
}

std::string describe(const tHost& h) {
  std::string s;
  for (int i = 0; i < h.stepCount; ++i) {
    s += std::string(h.steps[i].name) + " " + std::to_string(h.steps[i].code) + " " +
         h.steps[i].answer + "\n";
  }
  return s;
}

// Per-run checks against the run without failures. `failures`: the codes a
// failure may add. Returns the number of steps that succeeded with another
// answer (silently degraded).
int check(const tScenario& scenario, const tRun& run, const tRun& baseline,
          const std::set<int32_t>& failures, const char* op) {
  const tHost& h = run.host;
  const tHost& b = baseline.host;
  int degraded = 0;
  std::set<int32_t> allowed = failures;
  // Step by step as in the baseline until the first failure or silent
  // degradation; after it the host's path may differ, and every code must be
  // one the scenario gives or a failure may add.
  bool diverged = false;
  for (int i = 0; i < h.stepCount; ++i) {
    const tStep& s = h.steps[i];
    SCOPED_TRACE(std::string("step ") + std::to_string(i) + " " + s.name);
    if (diverged || i >= b.stepCount || std::strcmp(s.name, b.steps[i].name) != 0) {
      EXPECT_TRUE(diverged) << "steps diverge without a failure\n" << describe(h);
      diverged = true;
      // A session whose only buses were skipped has no terminal at all.
      bool known = s.code >= 0 || allowed.count(s.code) == 1 ||
                   (s.code == -50101 && !std::strncmp(s.name, "createSession", 13));
      for (int j = 0; j < b.stepCount && !known; ++j) {
        known = !std::strcmp(b.steps[j].name, s.name) && b.steps[j].code == s.code;
      }
      EXPECT_TRUE(known) << "unexpected code " << s.code << "\n" << describe(h);
      continue;
    }
    if (s.code != b.steps[i].code) {
      // A session whose only buses were skipped has no terminal at all.
      const bool noTerminal = s.code == -50101 && !std::strncmp(s.name, "createSession", 13);
      EXPECT_TRUE(allowed.count(s.code) == 1 || noTerminal)
          << "unexpected code " << s.code << " (baseline " << b.steps[i].code << ")\n"
          << describe(h);
      diverged = true;
    } else if (s.code >= 0 && std::strcmp(s.answer, b.steps[i].answer) != 0) {
      EXPECT_TRUE(s.degradable) << "answer " << s.answer << " vs " << b.steps[i].answer << "\n"
                                << describe(h);
      ++degraded;
      diverged = true;
      // A session without a skipped bus's terminals no longer knows them.
      allowed.insert(-50101);
    }
  }
  if (!leavesRouteAtManager(op)) {
    EXPECT_FALSE(run.leftAfterRetry) << describe(h);
    EXPECT_THAT(run.after, ::testing::HasSubstr("\"routes\":[]")) << describe(h);
  }
  if (!leavesMadeBus(op)) {
    EXPECT_THAT(run.after, ::testing::Not(::testing::HasSubstr("\"createdByClient\":true")))
        << describe(h);
  }
  if (!leavesAttachment(op)) {
    EXPECT_FALSE(snapshottest::somethingAttached(run.after)) << describe(h);
  }
  EXPECT_THAT(run.after, ::testing::HasSubstr("\"observers\":0,")) << describe(h);
  if (!scenario.demotes && (op == nullptr || std::strcmp(op, "waitForEvent") != 0)) {
    EXPECT_EQ(h.demotions.load(), 0);
  }
  return degraded;
}

// Back to the clean system after a fault whose effect the adaptor ignores.
void resetIfLeftovers(const tRun& run) {
  const std::string& s = run.after;
  if (s.find("\"routes\":[]") == std::string::npos ||
      s.find("\"createdByClient\":true") != std::string::npos ||
      snapshottest::somethingAttached(s)) {
    qzkelu_sim_reset();
  }
}

// The codes each scenario's run without failures gives, step by step.
void expectBaseline(const tScenario& scenario, const tRun& baseline) {
  const tHost& h = baseline.host;
  ASSERT_GT(h.stepCount, 0);
  ASSERT_LT(h.stepCount, tHost::kSteps) << "the host's step record is full";
  std::string codes;
  for (int i = 0; i < h.stepCount; ++i) {
    codes += (i > 0 ? " " : "") + std::to_string(h.steps[i].code);
  }
  std::string expected;
  if (scenario.baseline != nullptr) {
    expected = scenario.baseline;
  } else {
    for (int i = 0; i < h.stepCount; ++i) expected += i > 0 ? " 0" : "0";
  }
  EXPECT_EQ(codes, expected) << describe(h);
  EXPECT_FALSE(baseline.retried);
  EXPECT_THAT(baseline.after, ::testing::HasSubstr("\"routes\":[]"));
  EXPECT_GT(gOracle.checks, 0);
}

class Sweep : public ::testing::TestWithParam<tScenario> {
 protected:
  void SetUp() override {
    ASSERT_NE(exports().createSession, nullptr);
    qzkelu_sim_reset();
    gTrace.begin();
  }
  void TearDown() override {
    std::string ignored;
    gTrace.end(ignored);  // standard error back, whatever happened
    sweep::disarm();
    qzkelu_sim_clearFaults();
  }
};

// The most allocations and manager calls a sweep goes through: reaching it
// fails the sweep (a scenario that grew past it would otherwise be cut short
// without a word).
constexpr uint64_t kAllocationLimit = 100000;
constexpr uint32_t kCallLimit = 400;

// Runs the failures make(1), make(2), ... until a run no longer reaches its
// failure (that run must equal the baseline), checking each run; fails at
// the limit. Returns one more than the number of points reached.
template <class tMake>
uint64_t sweepCounted(const tScenario& scenario, const tRun& baseline,
                      const std::set<int32_t>& failures, const char* what, int& degraded,
                      int& retried, tMake make) {
  uint64_t k = 1;
  for (; k <= kAllocationLimit; ++k) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(k));
    std::unique_ptr<tRun> run = runOnce(scenario, make(k));
    if (!run->reached) {
      EXPECT_EQ(describe(run->host), describe(baseline.host));
      break;
    }
    degraded += check(scenario, *run, baseline, failures, nullptr) > 0 ? 1 : 0;
    retried += run->retried ? 1 : 0;
    resetIfLeftovers(*run);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LE(k, kAllocationLimit) << "the sweep reached its limit of " << kAllocationLimit << " "
                                 << what << "s without finishing the scenario";
  return k;
}

// Every allocation k = 1, 2, ... fails in turn; with `onwards`, allocation k
// and every later one (SQLite's persistent mode).
void sweepAllocations(const tScenario& scenario, bool onwards) {
  std::unique_ptr<tRun> baseline = runOnce(scenario, tFailure());
  expectBaseline(scenario, *baseline);
  if (::testing::Test::HasFailure()) return;
  const std::set<int32_t> failures = {-50352, -52000, QZKELU_STATUS_OUT_OF_MEMORY};
  int degraded = 0, retried = 0;
  const uint64_t k =
      sweepCounted(scenario, *baseline, failures, "allocation", degraded, retried, [&](uint64_t n) {
        tFailure failure;
        failure.target = n;
        failure.onwards = onwards;
        return failure;
      });
  std::string traced;
  // Buses and candidates dropped silently are the manager's failures only: its
  // own out-of-memory status, or a text it could not fill. The adaptor's own
  // out-of-memory always reaches the export.
  for (const std::string& site : gTrace.end(traced)) {
    // With memory exhausted for good, a trace line may lack its details.
    const bool bare = onwards && site.find('@') == std::string::npos;
    EXPECT_TRUE(site.rfind("-54107@", 0) == 0 || site == "-50352@tKel:32" || bare) << site;
  }
  std::printf(
      "[ sweep    ] %s %s: %llu allocation sites (%llu via operator new), %d degraded, %d "
      "retried destroy;%s\n",
      scenario.name, onwards ? "persistent" : "transient", static_cast<unsigned long long>(k - 1),
      static_cast<unsigned long long>(baseline->viaNew), degraded, retried, traced.c_str());
  ::testing::Test::RecordProperty("allocation_sites", static_cast<int>(k - 1));
}

// Every call of every manager operation fails in turn: call skip + 1 only, or
// with `onwards` that call and every later one.
void sweepManagerCalls(const tScenario& scenario, bool onwards) {
  std::unique_ptr<tRun> baseline = runOnce(scenario, tFailure());
  expectBaseline(scenario, *baseline);
  if (::testing::Test::HasFailure()) return;
  // An injected status passes through; an allocation flag of a list or a name
  // becomes the out-of-memory code.
  const std::set<int32_t> failures = {kInjected, -50352};
  int points = 0, degraded = 0, retried = 0;
  std::string perOperation;
  // Every operation the simulator counts, from its own list.
  for (const char* op : nQzkeluSim::kOperationNames) {
    uint32_t skip = 0;
    for (; skip < kCallLimit; ++skip) {
      SCOPED_TRACE(std::string(op) + " call " + std::to_string(skip + 1));
      tFailure failure;
      failure.op = op;
      failure.skip = skip;
      failure.onwards = onwards;
      std::unique_ptr<tRun> run = runOnce(scenario, failure);
      if (!run->reached) break;
      degraded += check(scenario, *run, *baseline, failures, op) > 0 ? 1 : 0;
      retried += run->retried ? 1 : 0;
      resetIfLeftovers(*run);
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_LT(skip, kCallLimit) << op << ": the sweep reached its limit of " << kCallLimit
                                << " calls without finishing the scenario";
    points += static_cast<int>(skip);
    if (skip > 0) perOperation += " " + std::string(op) + "=" + std::to_string(skip);
  }
  std::string traced;
  gTrace.end(traced);
  std::printf(
      "[ sweep    ] %s %s: %d manager fault points,%s; %d degraded, %d retried destroy; "
      "%s\n",
      scenario.name, onwards ? "persistent" : "transient", points, perOperation.c_str(), degraded,
      retried, traced.c_str());
  ::testing::Test::RecordProperty("fault_points", points);
}

// The host's text reallocator, then its status records' reallocate
// function, fails at call k = 1, 2, ... in turn.
void sweepCallbacks(const tScenario& scenario) {
  std::unique_ptr<tRun> baseline = runOnce(scenario, tFailure());
  expectBaseline(scenario, *baseline);
  if (::testing::Test::HasFailure()) return;
  // A text that cannot be handed back (-52000 from getHandledConstraints's
  // own writer), or details that cannot be written.
  const std::set<int32_t> failures = {-50352, -52000};
  std::string figures;
  for (auto kind : {sweep::tCallbackFailure::kText, sweep::tCallbackFailure::kStatus}) {
    int degraded = 0, retried = 0;
    const char* what =
        kind == sweep::tCallbackFailure::kText ? "text reallocation" : "status reallocation";
    const uint64_t k =
        sweepCounted(scenario, *baseline, failures, what, degraded, retried, [&](uint64_t n) {
          tFailure failure;
          failure.callback = kind;
          failure.callTarget = n;
          return failure;
        });
    figures += std::string(kind == sweep::tCallbackFailure::kText ? " text reallocator "
                                                                  : ", status reallocate ") +
               std::to_string(k - 1);
  }
  std::string traced;
  gTrace.end(traced);
  std::printf("[ sweep    ] %s callbacks:%s calls;%s\n", scenario.name, figures.c_str(),
              traced.c_str());
}

// Every call of the manager operations that can answer wrongly does so in
// turn, with success: an odd bus name, an odd line pool, a listed bus gone
// at attach, a stale route handle.
void sweepWrongAnswers(const tScenario& scenario) {
  std::unique_ptr<tRun> baseline = runOnce(scenario, tFailure());
  expectBaseline(scenario, *baseline);
  if (::testing::Test::HasFailure()) return;
  // A bus gone at attach, a route the manager does not know.
  const std::set<int32_t> failures = {QZKELU_STATUS_UNKNOWN_BUS, QZKELU_STATUS_UNKNOWN_HANDLE};
  int points = 0;
  std::string perKind;
  // Every kind the simulator knows, with the operation it answers wrongly.
  for (size_t kind = 0; kind < nQzkeluSim::kAnswerKindCount; ++kind) {
    const char* answer = nQzkeluSim::kAnswerNames[kind];
    const char* op = nQzkeluSim::kOperationNames[nQzkeluSim::kAnswerOperations[kind]];
    uint32_t skip = 0;
    for (; skip < kCallLimit; ++skip) {
      SCOPED_TRACE(std::string(answer) + " at call " + std::to_string(skip + 1));
      tFailure failure;
      failure.op = op;
      failure.answer = answer;
      failure.skip = skip;
      std::unique_ptr<tRun> run = runOnce(scenario, failure);
      if (!run->reached) {
        // Past the operation's last call the answer never comes wrong.
        EXPECT_EQ(describe(run->host), describe(baseline->host));
        break;
      }
      check(scenario, *run, *baseline, failures, op);
      resetIfLeftovers(*run);
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_LT(skip, kCallLimit) << answer << ": the sweep reached its limit";
    points += static_cast<int>(skip);
    if (skip > 0) perKind += " " + std::string(answer) + "=" + std::to_string(skip);
  }
  std::string traced;
  gTrace.end(traced);
  std::printf("[ sweep    ] %s wrong answers: %d points,%s\n", scenario.name, points,
              perKind.c_str());
}

TEST_P(Sweep, EveryAllocationFailsInTurn) { sweepAllocations(GetParam(), false); }
TEST_P(Sweep, EveryAllocationFromKFails) {
  // Every allocation from k on fails, the client's transport included.
  QZKELRA_SKIP_WITH_MANAGER_SERVICE();
  sweepAllocations(GetParam(), true);
}
TEST_P(Sweep, EveryManagerCallFailsInTurn) { sweepManagerCalls(GetParam(), false); }
TEST_P(Sweep, EveryManagerCallFromKFails) { sweepManagerCalls(GetParam(), true); }
TEST_P(Sweep, EveryHostCallbackFailsInTurn) { sweepCallbacks(GetParam()); }
TEST_P(Sweep, EveryWrongAnswerInTurn) {
  QZKELRA_SKIP_WITH_MANAGER_SERVICE();
  sweepWrongAnswers(GetParam());
}

// The manager sweeps take the operations and the wrong answers from the
// simulator's own lists. Each of them must come up in some scenario: one that
// no scenario reaches would be swept without a single point.
class SweepReach : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(exports().createSession, nullptr); }
  void TearDown() override { qzkelu_sim_clearFaults(); }

  // The scenario's run with `failure`, its trace lines swallowed.
  static std::unique_ptr<tRun> quietRun(const tScenario& scenario, const tFailure& failure) {
    qzkelu_sim_reset();
    gTrace.begin();
    std::unique_ptr<tRun> run = runOnce(scenario, failure);
    std::string ignored;
    gTrace.end(ignored);
    return run;
  }
};

TEST_F(SweepReach, EveryCountedOperationIsCalledBySomeScenario) {
  std::set<std::string> called;
  for (const tScenario& scenario : kScenarios) {
    qzkelu_sim_reset();
    if (scenario.setup != nullptr) scenario.setup();
    gTrace.begin();
    tHost host(exports());
    scenario.body(host);
    // The demotion worker waits for events on a thread of its own, and a run
    // may end before it gets there: with its session still open, it does.
    bool demotes = false;
    for (int i = 0; i < host.stepCount; ++i) {
      demotes = demotes || (!std::strcmp(host.steps[i].name, "createSessionWithDemotionFunc") &&
                            host.steps[i].code >= 0);
    }
    for (int ms = 0; demotes && calls("waitForEvent") == 0 && ms < 10000; ++ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host.destroyEveryTicket();
    host.destroySessions();
    releaseKeptClockBuses(exports());
    const std::string text = snapshot();
    std::string ignored;
    gTrace.end(ignored);
    for (const char* op : nQzkeluSim::kOperationNames) {
      if (calls(text, op) > 0) called.insert(op);
    }
  }
  for (const char* op : nQzkeluSim::kOperationNames) {
    EXPECT_EQ(called.count(op), 1u) << op << ": no scenario calls it";
  }
}

TEST_F(SweepReach, EveryWrongAnswerChangesSomeScenario) {
  QZKELRA_SKIP_WITH_MANAGER_SERVICE();
  for (size_t kind = 0; kind < nQzkeluSim::kAnswerKindCount; ++kind) {
    SCOPED_TRACE(nQzkeluSim::kAnswerNames[kind]);
    bool changed = false;
    for (const tScenario& scenario : kScenarios) {
      if (changed) break;
      const std::unique_ptr<tRun> baseline = quietRun(scenario, tFailure());
      tFailure failure;
      failure.op = nQzkeluSim::kOperationNames[nQzkeluSim::kAnswerOperations[kind]];
      failure.answer = nQzkeluSim::kAnswerNames[kind];
      const std::unique_ptr<tRun> run = quietRun(scenario, failure);
      changed = run->reached && (describe(run->host) != describe(baseline->host) ||
                                 stateOf(run->after) != stateOf(baseline->after));
    }
    EXPECT_TRUE(changed) << "no scenario answers differently when its first call is wrong";
  }
}

// ---- cold faults -----------------------------------------------------------------------
// Once-per-process allocations (the library's start-up objects, the bus
// manager's entry array) happen only in the first run of a process. Each
// point of the cold sweep is therefore a fresh process: this program again,
// told by QZKELRA_COLD_RUN=SCENARIO:K:FILE to load the library with
// allocation K failing, run the scenario, unload the library, write what
// happened into FILE and exit before any test runs.

const char* const kColdScenarios[] = {"createAndDestroy", "routeLifecycle", "createWithDemotion"};

const tScenario* scenarioNamed(const std::string& name) {
  for (const tScenario& s : kScenarios) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// The child's side: exit status 0 when the point ran (reached or not), 2 on
// a bad request.
[[noreturn]] void runColdPoint(const char* request) {
  const std::string r = request;
  const size_t a = r.find(':'), b = r.find(':', a + 1);
  const tScenario* scenario = a == std::string::npos ? nullptr : scenarioNamed(r.substr(0, a));
  if (scenario == nullptr || b == std::string::npos) std::_Exit(2);
  const uint64_t k = std::strtoull(r.c_str() + a + 1, nullptr, 10);
  std::FILE* out = std::fopen(r.c_str() + b + 1, "w");
  if (out == nullptr) std::_Exit(2);
  // Start-up, the scenario and the teardown all count.
  static abihost::tLibrary library;
  static std::string error;
  sweep::arm(k);
  const bool loaded = library.load(QZKELRA_LIBRARY, error);
  const bool atStartUp = sweep::reached();
  static tRun run(library.x);
  if (loaded) {
    run.host.quiet = [](bool on) { on ? sweep::pause() : sweep::resume(); };
    scenario->body(run.host);
    sweep::pause();
    const std::string middle = snapshot();
    if (middle.find("\"routes\":[]") == std::string::npos) {
      run.retried = true;
      run.host.destroyEveryTicket();
      run.leftAfterRetry = snapshot().find("\"routes\":[]") == std::string::npos;
    }
    sweep::resume();
    run.host.destroySessions();
    library.unload();
  }
  run.reached = sweep::reached();
  run.numbered = sweep::disarm();
  run.after = snapshot();
  std::fprintf(out, "%d %d %d %d %llu\n%s\n", loaded ? (atStartUp ? 2 : 1) : 0, run.reached ? 1 : 0,
               run.retried ? 1 : 0, run.leftAfterRetry ? 1 : 0,
               static_cast<unsigned long long>(run.numbered), run.after.c_str());
  for (int i = 0; i < run.host.stepCount; ++i) {
    const tStep& step = run.host.steps[i];
    std::fprintf(out, "%s\t%d\t%d\t%s\n", step.name, step.code, step.degradable ? 1 : 0,
                 step.answer);
  }
  std::fclose(out);
  std::_Exit(0);
}

// Before main: a cold point runs instead of the tests.
const bool gColdChild = [] {
  const char* request = std::getenv("QZKELRA_COLD_RUN");
  if (request != nullptr) runColdPoint(request);
  return false;
}();

// Step names of a child's record, interned: tStep keeps a pointer.
const char* internName(const std::string& name) {
  static std::set<std::string> names;
  return names.insert(name).first->c_str();
}

// Reads a child's record into `run`; false when it is incomplete.
// `load`: 0 refused, 1 loaded, 2 loaded with the failure in its start-up.
bool readColdPoint(const std::string& path, tRun& run, int& load) {
  std::FILE* in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return false;
  int l = 0, reached = 0, retried = 0, left = 0;
  unsigned long long numbered = 0;
  bool ok = std::fscanf(in, "%d %d %d %d %llu\n", &l, &reached, &retried, &left, &numbered) == 5;
  static char line[1 << 16];
  if (ok && std::fgets(line, sizeof line, in) != nullptr) {
    run.after = line;
    if (!run.after.empty() && run.after.back() == '\n') run.after.pop_back();
  }
  while (ok && std::fgets(line, sizeof line, in) != nullptr && run.host.stepCount < tHost::kSteps) {
    char* name = std::strtok(line, "\t");
    char* code = std::strtok(nullptr, "\t");
    char* degradable = std::strtok(nullptr, "\t");
    char* answer = std::strtok(nullptr, "\n");
    if (name == nullptr || code == nullptr || degradable == nullptr) break;
    tStep& step = run.host.steps[run.host.stepCount++];
    step.name = internName(name);
    step.code = std::atoi(code);
    step.degradable = std::atoi(degradable) != 0;
    std::snprintf(step.answer, sizeof step.answer, "%s", answer != nullptr ? answer : "");
  }
  std::fclose(in);
  load = l;
  run.reached = reached != 0;
  run.retried = retried != 0;
  run.leftAfterRetry = left != 0;
  run.numbered = numbered;
  return ok;
}

// A cold point's process: this program again, with QZKELRA_COLD_RUN set to
// `request`. waitChild gives its exit status, or -1 when it could not be
// started or waited for (the reason in `why`).
#if defined(_WIN32)
using tChild = HANDLE;
unsigned long processId() { return GetCurrentProcessId(); }
tChild startChild(const std::string& request, std::string& why) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n == sizeof self) {
    why = "GetModuleFileNameA failed";
    return nullptr;
  }
  // The child takes the environment as it is when it is created. (Its trace
  // lines go to the debugger output, not to a stream to silence.)
  SetEnvironmentVariableA("QZKELRA_COLD_RUN", request.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string command = "\"" + std::string(self) + "\"";
  const BOOL started = CreateProcessA(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  if (!started) why = "CreateProcessA failed, error " + std::to_string(GetLastError());
  SetEnvironmentVariableA("QZKELRA_COLD_RUN", nullptr);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}
int waitChild(tChild child, std::string& why) {
  if (child == nullptr) return -1;  // `why` says why from startChild
  DWORD status = 0;
  const bool done = WaitForSingleObject(child, INFINITE) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(child, &status) != 0;
  why = done ? "exit code " + std::to_string(status)
             : "waiting failed, error " + std::to_string(GetLastError());
  CloseHandle(child);
  return done ? static_cast<int>(status) : -1;
}
#else
using tChild = pid_t;
unsigned long processId() { return static_cast<unsigned long>(getpid()); }
tChild startChild(const std::string& request, std::string& why) {
  const pid_t child = fork();
  if (child < 0) why = "fork failed";
  if (child == 0) {
    setenv("QZKELRA_COLD_RUN", request.c_str(), 1);
    // The trace lines of skipped buses: not this sweep's concern.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execl("/proc/self/exe", "qzkelra_sweep_test", static_cast<char*>(nullptr));
    std::_Exit(3);
  }
  return child;
}
int waitChild(tChild child, std::string& why) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    if (child >= 0) why = "waitpid failed";
    return -1;
  }
  if (WIFEXITED(status)) {
    why = "exit status " + std::to_string(WEXITSTATUS(status));
    return WEXITSTATUS(status);
  }
  why = "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
#endif

class ColdSweep : public ::testing::TestWithParam<const char*> {};

// Allocation k = 1, 2, ... of a fresh process fails in turn, start-up and
// teardown included; eight processes at a time.
TEST_P(ColdSweep, EveryAllocationFailsInAFreshProcess) {
  QZKELRA_SKIP_WITH_MANAGER_SERVICE();
  const tScenario* scenario = scenarioNamed(GetParam());
  ASSERT_NE(scenario, nullptr);
  qzkelu_sim_reset();
  std::unique_ptr<tRun> baseline = runOnce(*scenario, tFailure());
  expectBaseline(*scenario, *baseline);
  const std::set<int32_t> failures = {-50352, -52000, QZKELU_STATUS_OUT_OF_MEMORY};
  const std::string dir = ::testing::TempDir();
  constexpr int kParallel = 8;
  uint64_t k = 1;
  bool done = false;
  int refusedLoads = 0, degraded = 0;
  while (!done && k <= kAllocationLimit && !HasFailure()) {
    tChild children[kParallel];
    std::string files[kParallel];
    std::string why[kParallel];
    for (int i = 0; i < kParallel; ++i) {
      files[i] = dir + "qzkelra_cold_" + std::to_string(processId()) + "_" + std::to_string(i);
      children[i] = startChild(
          std::string(scenario->name) + ":" + std::to_string(k + i) + ":" + files[i], why[i]);
    }
    for (int i = 0; i < kParallel; ++i) {
      const int status = waitChild(children[i], why[i]);
      SCOPED_TRACE("cold allocation " + std::to_string(k + i));
      EXPECT_EQ(status, 0) << "the child did not run to its end: " << why[i];
      if (done) {
        std::remove(files[i].c_str());
        continue;
      }
      tRun run(exports());
      int load = 0;
      const bool read = readColdPoint(files[i], run, load);
      std::remove(files[i].c_str());
      ASSERT_TRUE(read) << files[i];
      if (!run.reached) {
        EXPECT_EQ(load, 1);
        EXPECT_EQ(describe(run.host), describe(baseline->host));
        k += i;
        done = true;
        continue;
      }
      if (load != 1) {
        // A start-up that failed refuses every export with its code.
        ++refusedLoads;
        if (load == 2) {
          EXPECT_THAT(run.host.steps[0].code, ::testing::AnyOf(-50352, -52000))
              << describe(run.host);
        }
      }
      degraded += check(*scenario, run, *baseline, failures, nullptr) > 0 ? 1 : 0;
    }
    if (!done) k += kParallel;
  }
  EXPECT_TRUE(done) << "the cold sweep reached its limit of " << kAllocationLimit
                    << " allocations without finishing the scenario";
  std::string traced;
  gTrace.end(traced);
  std::printf("[ sweep    ] %s cold: %llu allocation sites, %d degraded, %d refused loads\n",
              scenario->name, static_cast<unsigned long long>(k - 1), degraded, refusedLoads);
  ::testing::Test::RecordProperty("allocation_sites", static_cast<int>(k - 1));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ColdSweep, ::testing::ValuesIn(kColdScenarios),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Loading a description runs out of memory at every allocation in turn: the
// load reports the manager's out-of-memory status with a message that says
// so, and the system in use stays as it was.
TEST(DescriptionLoad, OutOfMemoryIsReportedAndChangesNothing) {
  QZKELRA_SKIP_WITH_MANAGER_SERVICE();
#if defined(_WIN32)
  GTEST_SKIP() << "the simulator's DLL allocates with its own operator new, out of this "
                  "program's reach";
#endif
  char error[256] = "";
  ASSERT_EQ(qzkelu_sim_load(sweep::kDescribedSystem, error, sizeof error), 0) << error;
  const std::string loaded = snapshot();
  qzkelu_sim_reset();
  const std::string before = snapshot();
  const std::string expected =
      "out of memory while loading the description; the system in use stays as it was";
  uint64_t k = 1;
  int reported = 0;
  for (; k <= 10000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    std::strcpy(error, "unchanged");
    sweep::arm(k);
    const int32_t result = qzkelu_sim_load(sweep::kDescribedSystem, error, sizeof error);
    const bool reached = sweep::reached();
    sweep::disarm();
    if (!reached) {
      EXPECT_EQ(result, 0) << error;
      break;
    }
    if (result == 0) {
      // An allocation that may fail without harm (a sort's temporary
      // buffer): the system is the one described, whole.
      EXPECT_EQ(snapshot(), loaded);
      qzkelu_sim_reset();
      continue;
    }
    ++reported;
    ASSERT_EQ(result, QZKELU_STATUS_OUT_OF_MEMORY) << error;
    EXPECT_EQ(error, expected);
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_GT(reported, 0);
  EXPECT_LE(k, 10000u) << "the load did not finish within 10000 allocations";
  qzkelu_sim_reset();
}

// A demotion runs out of memory at every allocation in turn: it either fails
// with the manager's out-of-memory status and changes nothing (no route
// marked, no event), or it marks the route and its observer hears of it (the
// event, or a failed wait where the event could not be queued).
TEST(Demotion, OutOfMemoryChangesNothingOrReachesTheObserver) {
  QZKELRA_SKIP_WITH_MANAGER_SERVICE();
#if defined(_WIN32)
  GTEST_SKIP() << "the simulator's DLL allocates with its own operator new, out of this "
                  "program's reach";
#endif
  qzkelu_sim_reset();
  const char* kBus = "PXIChassis1TriggerBus2";  // longer than a short string's room
  constexpr uint32_t kMarker = 99;
  tInterconnectRouteRequest request;
  request.sourceBus.assign(kBus);
  request.destinationBus.assign(kBus);
  request.deviceToken.assign("demoted");
  request.sourceLine = request.destinationLine = 5;
  uint64_t k = 1;
  int failed = 0;
  for (; k <= 1000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    tPlainStatus status = 0;
    iKelManager2* manager = iKelManager2::getInstance(status);
    ASSERT_NE(manager, nullptr);
    iKELObserver* observer = iKELObserver::create(status);
    tKelRouteHandle handle = 0;
    manager->createRoute(request, handle, status);
    manager->reserve(handle, status);
    ASSERT_TRUE(observer != nullptr && handle != 0 && status == 0) << status;
    sweep::arm(k);
    const int32_t result = qzkelu_sim_demote(kBus);
    const bool reached = sweep::reached();
    sweep::disarm();
    // Whatever the observer finds before this marker came from the demotion.
    ASSERT_EQ(qzkelu_sim_postEvent(kMarker, kBus), 0);
    uint32_t kind = 0;
    tKelText name;
    const bool answered = observer->waitForEvent(kind, name, status);
    const bool marked = snapshot().find("\"demoted\":true") != std::string::npos;
    if (result == 0) {
      EXPECT_TRUE(marked);
      EXPECT_TRUE(!answered || (kind == kKelEventDemoted && std::string(name.c_str()) == kBus))
          << kind;
    } else {
      ++failed;
      EXPECT_EQ(result, QZKELU_STATUS_OUT_OF_MEMORY);
      EXPECT_FALSE(marked);
      EXPECT_TRUE(answered && kind == kMarker) << kind;
    }
    manager->unreserve(handle, status);
    manager->deleteRoute(handle, status);
    iKELObserver::destroy(observer);
    if (!reached) {
      EXPECT_EQ(result, 0);
      break;
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_LE(k, 1000u) << "the demotion did not finish within 1000 allocations";
  qzkelu_sim_reset();
}

// The shared libraries' operator new calls reach this program's replacement.
TEST(Interposition, SharedLibrariesUseTheReplacedOperatorNew) {
#if defined(_WIN32)
  GTEST_SKIP() << "a DLL's operator new is its own: the sweeps fail the platform allocator "
                  "and this program's operator new there";
#endif
  static char buffer[1 << 16];
  const uint64_t before = sweep::operatorNewTotal();
  // The simulated manager (libqzkelu) builds its text with streams; this side
  // allocates nothing.
  qzkelu_sim_snapshot(buffer, sizeof buffer);
  EXPECT_GT(sweep::operatorNewTotal(), before);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Sweep, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<tScenario>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
