// Failure sweeps through the exports: every allocation of a scenario fails in
// turn, then every call of every manager operation. At each point the export
// reports a code its contract gives there (or succeeds where the failure is
// silent), and once the sessions are gone the simulated system is back where
// it started. Leaks are LeakSanitizer's part (asan preset).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "FailingAllocator.h"
#include "Scenarios.h"
#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu_sim.h"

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
// A clock bus whose release fails (the release itself, or the manager
// instance it needs) stays made.
bool leavesMadeBus(const char* op) {
  return op != nullptr &&
         (!std::strcmp(op, "releaseInterconnectBus") || !std::strcmp(op, "getInstance"));
}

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

// What fails in a run: allocation `target` (0: none), or call skip + 1 of
// `op`; with `onwards`, every later one too (memory stays exhausted, the
// manager keeps failing the operation).
struct tFailure {
  uint64_t target = 0;
  const char* op = nullptr;
  uint32_t skip = 0;
  bool onwards = false;
};

// ---- the oracle ----------------------------------------------------------------------
// Around every export call of a run: a call that fails leaves the manager's
// state (buses, attachments, routes and their states, observers) as it was
// before the call, and after every call the manager's routes are those the
// host's model holds, state by state. Leftovers that a failure of an ignored
// manager call is allowed to leave end the comparison for the run.

// The manager's state without its call counters.
std::string stateOf(const std::string& snapshotText) {
  return snapshotText.substr(0, snapshotText.find("\"calls\""));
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
  const std::string now = stateOf(snapshot());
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
  run->host.quiet = [](bool on) { on ? sweep::pause() : sweep::resume(); };
  run->host.observe = observe;
  gOracle = tOracle();
  gOracle.op = failure.op;
  gOracle.onwards = failure.onwards;
  const char* op = failure.op;
  const uint32_t skip = failure.skip;
  int callsBefore = 0;
  if (op != nullptr) {
    callsBefore = calls(op);
    EXPECT_EQ(qzkelu_sim_injectFault(op, kInjected, skip, failure.onwards ? 0 : 1), 0) << op;
  }
  sweep::arm(failure.target, failure.onwards);
  scenario.body(run->host);
  sweep::pause();
  std::string middle = snapshot();
  bool faultReached = op != nullptr && calls(middle, op) - callsBefore > static_cast<int>(skip);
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
  run->after = snapshot();
  if (op != nullptr) {
    if (!run->retried) faultReached = calls(run->after, op) - callsBefore > static_cast<int>(skip);
    run->reached = faultReached;
    qzkelu_sim_clearFaults();
  }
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

// Every allocation k = 1, 2, ... fails in turn; with `onwards`, allocation k
// and every later one (SQLite's persistent mode).
void sweepAllocations(const tScenario& scenario, bool onwards) {
  std::unique_ptr<tRun> baseline = runOnce(scenario, tFailure());
  expectBaseline(scenario, *baseline);
  if (::testing::Test::HasFailure()) return;
  const std::set<int32_t> failures = {-50352, -52000, QZKELU_STATUS_OUT_OF_MEMORY};
  uint64_t k = 1;
  int degraded = 0, retried = 0;
  for (; k <= kAllocationLimit; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    tFailure failure;
    failure.target = k;
    failure.onwards = onwards;
    std::unique_ptr<tRun> run = runOnce(scenario, failure);
    if (!run->reached) {
      EXPECT_EQ(describe(run->host), describe(baseline->host));
      break;
    }
    degraded += check(scenario, *run, *baseline, failures, nullptr) > 0 ? 1 : 0;
    retried += run->retried ? 1 : 0;
    resetIfLeftovers(*run);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LE(k, kAllocationLimit) << "the sweep reached its limit of " << kAllocationLimit
                                 << " allocations without finishing the scenario";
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
  for (const char* op :
       {"getInstance", "getInstance2", "getInterconnectBuses", "listAllocation",
        "attachToInterconnectBus", "detachFromInterconnectBus", "createInterconnectBus",
        "releaseInterconnectBus", "getLinePool", "getName", "nameAllocation", "createRoute",
        "reserve", "program", "unprogram", "unreserve", "deleteRoute", "observerCreate",
        "waitForEvent"}) {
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

TEST_P(Sweep, EveryAllocationFailsInTurn) { sweepAllocations(GetParam(), false); }
TEST_P(Sweep, EveryAllocationFromKFails) { sweepAllocations(GetParam(), true); }
TEST_P(Sweep, EveryManagerCallFailsInTurn) { sweepManagerCalls(GetParam(), false); }
TEST_P(Sweep, EveryManagerCallFromKFails) { sweepManagerCalls(GetParam(), true); }

// Loading a description runs out of memory at every allocation in turn: the
// load reports the manager's out-of-memory status with a message that says
// so, and the system in use stays as it was.
TEST(DescriptionLoad, OutOfMemoryIsReportedAndChangesNothing) {
  qzkelu_sim_reset();
  const std::string before = snapshot();
  const std::string expected =
      "out of memory while loading the description; the system in use stays as it was";
  uint64_t k = 1;
  for (; k <= 10000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    char error[256] = "unchanged";
    sweep::arm(k);
    const int32_t result = qzkelu_sim_load(sweep::kDescribedSystem, error, sizeof error);
    const bool reached = sweep::reached();
    sweep::disarm();
    if (!reached) {
      EXPECT_EQ(result, 0) << error;
      break;
    }
    ASSERT_EQ(result, QZKELU_STATUS_OUT_OF_MEMORY) << error;
    EXPECT_EQ(error, expected);
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_GT(k, 1u);
  EXPECT_LE(k, 10000u) << "the load did not finish within 10000 allocations";
  qzkelu_sim_reset();
}

// The shared libraries' operator new calls reach this program's replacement.
TEST(Interposition, SharedLibrariesUseTheReplacedOperatorNew) {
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
