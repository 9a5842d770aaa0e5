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
// A clock bus whose release itself fails stays made. (One whose release
// cannot reach the manager instance stays with the adaptor, which gives it
// back with the next session of its chassis: the run does that.)
bool leavesMadeBus(const char* op) {
  return op != nullptr && !std::strcmp(op, "releaseInterconnectBus");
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

// A clock bus the adaptor could not release stays listed with it until the
// next session of its chassis is done with it; that session gives it back
// before the system may be reset.
void releaseKeptClockBuses(const abihost::tExports& x) {
  if (snapshot().find("\"createdByClient\":true") == std::string::npos) return;
  abihost::tHostStatus status;
  x.destroySession(
      x.createSession("PXIChassis1", abihost::tTextAllocator::reallocate, status.get()));
}

// One run of `scenario`: with allocation `target` failing (0: none), or with
// call skip + 1 of `op` failing.
std::unique_ptr<tRun> runOnce(const tScenario& scenario, uint64_t target, const char* op,
                              uint32_t skip) {
  auto run = std::make_unique<tRun>(exports());
  run->host.quiet = [](bool on) { on ? sweep::pause() : sweep::resume(); };
  int callsBefore = 0;
  if (op != nullptr) {
    callsBefore = calls(op);
    EXPECT_EQ(qzkelu_sim_injectFault(op, kInjected, skip, 1), 0) << op;
  }
  sweep::arm(target);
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
int check(const tRun& run, const tRun& baseline, const std::set<int32_t>& failures,
          const char* op) {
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
      bool known = s.code >= 0 || allowed.count(s.code) == 1;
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
  if (op == nullptr || std::strcmp(op, "waitForEvent") != 0) {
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
  for (int i = 0; i < h.stepCount; ++i) {
    int32_t expected = 0;
    if (!std::strcmp(scenario.name, "calculateWinnersAndLosers") && i == h.stepCount - 1) {
      expected = -50101;  // the unknown destination
    }
    if (!std::strcmp(scenario.name, "wiredOrGroups") &&
        !std::strcmp(h.steps[i].name, "reserveRoute") && i > 3) {
      expected = -54010;  // the other group on the same lines
    }
    EXPECT_EQ(h.steps[i].code, expected) << describe(h);
  }
  EXPECT_FALSE(baseline.retried);
  EXPECT_THAT(baseline.after, ::testing::HasSubstr("\"routes\":[]"));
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

TEST_P(Sweep, EveryAllocationFailsInTurn) {
  const tScenario& scenario = GetParam();
  std::unique_ptr<tRun> baseline = runOnce(scenario, 0, nullptr, 0);
  expectBaseline(scenario, *baseline);
  const std::set<int32_t> failures = {-50352, -52000, QZKELU_STATUS_OUT_OF_MEMORY};
  uint64_t k = 1;
  int degraded = 0, retried = 0;
  for (; k < 100000; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    std::unique_ptr<tRun> run = runOnce(scenario, k, nullptr, 0);
    if (!run->reached) {
      EXPECT_EQ(describe(run->host), describe(baseline->host));
      break;
    }
    degraded += check(*run, *baseline, failures, nullptr) > 0 ? 1 : 0;
    retried += run->retried ? 1 : 0;
    resetIfLeftovers(*run);
    if (HasFailure()) break;
  }
  std::string traced;
  // Buses and candidates dropped silently are the manager's failures only: its
  // own out-of-memory status, or a text it could not fill. The adaptor's own
  // out-of-memory always reaches the export.
  for (const std::string& site : gTrace.end(traced)) {
    EXPECT_TRUE(site.rfind("-54107@", 0) == 0 || site == "-50352@tKel:32") << site;
  }
  std::printf(
      "[ sweep    ] %s: %llu allocation sites (%llu via operator new), %d degraded, %d "
      "retried destroy;%s\n",
      scenario.name, static_cast<unsigned long long>(k - 1),
      static_cast<unsigned long long>(baseline->viaNew), degraded, retried, traced.c_str());
  RecordProperty("allocation_sites", static_cast<int>(k - 1));
}

TEST_P(Sweep, EveryManagerCallFailsInTurn) {
  const tScenario& scenario = GetParam();
  std::unique_ptr<tRun> baseline = runOnce(scenario, 0, nullptr, 0);
  expectBaseline(scenario, *baseline);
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
    for (; skip < 400; ++skip) {
      SCOPED_TRACE(std::string(op) + " call " + std::to_string(skip + 1));
      std::unique_ptr<tRun> run = runOnce(scenario, 0, op, skip);
      if (!run->reached) break;
      degraded += check(*run, *baseline, failures, op) > 0 ? 1 : 0;
      retried += run->retried ? 1 : 0;
      resetIfLeftovers(*run);
      if (HasFailure()) break;
    }
    points += static_cast<int>(skip);
    if (skip > 0) perOperation += " " + std::string(op) + "=" + std::to_string(skip);
  }
  std::string traced;
  gTrace.end(traced);
  std::printf(
      "[ sweep    ] %s: %d manager fault points,%s; %d degraded, %d retried destroy; "
      "%s\n",
      scenario.name, points, perOperation.c_str(), degraded, retried, traced.c_str());
  RecordProperty("fault_points", points);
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
