// kelra demo: a short tour of the adaptor on the default simulated system.
#include <cstdio>
#include <map>

#include "CommandTable.h"
#include "Text.h"
#include "qzkelu/qzkelu_sim.h"
#include "tJson.h"
#include "tTable.h"

namespace kelra {

namespace {

// A line of the tour; with --json one {"text":...} object per line of text.
void say(const std::string& text) {
  tOutput& out = tOutput::get();
  if (!out.json()) {
    // Wrapped to the terminal, continued under the text's own indent.
    size_t indent = text.find_first_not_of(' ');
    // Continuation lines start two columns deeper than the text: three leading blanks give an
    // indent of 5. Text without any visible character gets 0, as npos + 2 would wrap around.
    indent = indent == std::string::npos ? 0 : indent + 2;
    for (const std::string& l : wrapText(text, out.width(), indent)) out.line(l);
    return;
  }
  // Empty texts only space out the terminal view, so the JSON output has no object for them.
  if (text.empty()) return;
  tJson o = tJson::object();
  o.set("text", tJson::string(text));
  out.line(o.write());
}

void complain(const std::string& message) {
  tReport r;
  r.message = message;
  tOutput::get().report(r);
}

// One starting seed as JSON text; run() joins several with commas inside brackets. A null token
// leaves srcDeviceToken out altogether.
std::string seed(const char* terminal, uint32_t cost, const char* token) {
  tJson s = tJson::object();
  s.set("terminal", tJson::string(terminal));
  s.set("cost", tJson::number(cost));
  if (token != nullptr) s.set("srcDeviceToken", tJson::string(token));
  s.set("constraints", tJson::object());
  return s.write();
}

// One routed destination of an answer: its ticket and cost.
struct tRouted {
  uint32_t ticket = 0;
  uint32_t cost = 0;
  // Zero-based position in the seeds array passed to calculate(), so 1 is the second seed.
  uint32_t seed = 0;
};

// Only the first result is read, which is enough because each request of the tour names a single
// destination. `out` is written after all three numbers have converted, so a false return leaves
// it unchanged.
bool firstResult(const std::string& answer, tRouted& out) {
  tJson doc;
  std::string error;
  if (!parseJson(answer, doc, error) || !doc.isArray() || doc.items().empty()) return false;
  const tJson& r = doc.items().front();
  int64_t ticket = 0, cost = 0, seedIndex = 0;
  if (!r.find("ticket")->toInt64(ticket) || !r.find("cost")->toInt64(cost) ||
      !r.find("indexOfStartingSeed")->toInt64(seedIndex)) {
    return false;
  }
  out.ticket = static_cast<uint32_t>(ticket);
  out.cost = static_cast<uint32_t>(cost);
  out.seed = static_cast<uint32_t>(seedIndex);
  return true;
}

// The tour's steps; each failure ends the tour with the error printed.
class tDemo {
 public:
  explicit tDemo(tHost& host) : host_(host) {}

  // The steps build on each other and cannot be reordered freely: the route reserved in step 3
  // holds the line that step 4 shares, and the session opened in step 1 with a demotion function
  // is the one step 6 waits on. Tickets stay valid across steps until they are destroyed or step 7
  // tears everything down.
  int run() {
    tHostStatus status;
    say("kelra demo: the qzkelra routing adaptor on the default simulated system");
    say("");

    say("1. What chassis 1 offers");
    session_ = host_.open("PXIChassis1", "PXIChassis1", true, status);
    if (session_ == nullptr) return fail("createSessionWithDemotionFunc(\"PXIChassis1\")", status);
    std::vector<tTerminalRow> terminals = host_.adaptor().terminals(session_->handle, status);
    if (status.failed()) return fail("the terminal walk", status);
    // A map keeps the bus types sorted, so the list comes out in the same order on every run.
    std::map<std::string, size_t> byType;
    for (const tTerminalRow& t : terminals) ++byType[t.busType];
    say("   session PXIChassis1 (with a demotion function): " + std::to_string(terminals.size()) +
        " terminals");
    for (const auto& entry : byType) {
      say("     " + pad(entry.first, 24) + std::to_string(entry.second));
    }
    say("");

    say("2. A trigger routed across bus segments");
    say("   seeds: PXIChassis1TriggerBus1/PXI_Trig5 (cost 10) and PXIChassis1TriggerBus2/PXI_Trig5"
        " (cost 40), device scope1");
    say("   destination: PXIChassis1TriggerBus3/PXI_Trig5");
    // Array order matters, because the answer names its seed by index: the cost 10 seed is 0 and
    // the cost 40 seed is 1.
    std::string seeds = "[" + seed("PXIChassis1TriggerBus1/PXI_Trig5", 10, "scope1") + "," +
                        seed("PXIChassis1TriggerBus2/PXI_Trig5", 40, "scope1") + "]";
    tRouted first;
    if (!calculate(seeds, R"(["PXIChassis1TriggerBus3/PXI_Trig5"])",
                   R"({"required":{"useTriggerBusType":"PXI_Trig"}})", first, status)) {
      return fail("calculateRoute", status);
    }
    // The sums in brackets are fixed text, not computed: 40 + 200 = 240 is below 10 + 300 = 310,
    // so the seed with the higher starting cost still wins. Changing the seeds or their costs
    // above means changing this text too.
    say("   ticket " + std::to_string(first.ticket) + ", cost " + std::to_string(first.cost) +
        " from seed " + std::to_string(first.seed) + " (40 + 200 beats 10 + 300)");
    std::string path = host_.path(*session_, first.ticket, status);
    if (status.failed()) return fail("getRouteTerminalPath", status);
    say("   path: " + path);
    say("");

    say("3. Reserve and program ticket " + std::to_string(first.ticket));
    // Reserving comes before programming, and each call is checked before the next, so a route
    // that was refused is never programmed here.
    host_.x().reserveRoute(session_->handle, first.ticket, nullptr, status.get());
    if (status.failed()) return fail("reserveRoute", status);
    host_.x().programRoute(session_->handle, first.ticket, status.get());
    if (status.failed()) return fail("programRoute", status);
    say("   the manager's route is now " + routeStates());
    say("");

    say("4. A second route from the same device shares the reserved line");
    tRouted shared, apart;
    if (!calculate("[" + seed("PXIChassis1TriggerBus2/PXI_Trig6", 0, "scope1") + "]",
                   R"(["PXIChassis1TriggerBus1/PXI_Trig6"])", "{}", apart, status)) {
      return fail("calculateRoute", status);
    }
    if (!calculate("[" + seed("PXIChassis1TriggerBus2/PXI_Trig5", 0, "scope1") + "]",
                   R"(["PXIChassis1TriggerBus1/PXI_Trig5"])", "{}", shared, status)) {
      return fail("calculateRoute", status);
    }
    say("   PXIChassis1TriggerBus2 -> PXIChassis1TriggerBus1 on line 6 (nothing shared): cost " +
        std::to_string(apart.cost));
    say("   the same on line 5, which scope1 holds on segment 2 already: cost " +
        std::to_string(shared.cost) + " (ticket " + std::to_string(shared.ticket) + ")");
    // Only the cost of this route was wanted, so it is destroyed without ever being reserved; the
    // shared one goes on to be reserved.
    host_.destroyRoute(*session_, apart.ticket);
    host_.x().reserveRoute(session_->handle, shared.ticket, nullptr, status.get());
    if (status.failed()) return fail("reserveRoute", status);
    say("   ticket " + std::to_string(shared.ticket) + " reserved alongside ticket " +
        std::to_string(first.ticket));
    say("");

    say("5. A wired-OR conflict refused");
    const char* wiredOr =
        R"({"required":{"wiredOrType":"MRUCompatibleWiredOr","wiredOrGroupName":"%s"}})";
    // The filled-in text is about 80 characters long, so 160 leaves room; a much longer group name
    // would be cut by snprintf and no longer be valid JSON.
    char modifiersA[160], modifiersB[160];
    std::snprintf(modifiersA, sizeof modifiersA, wiredOr, "groupA");
    std::snprintf(modifiersB, sizeof modifiersB, wiredOr, "groupB");
    tRouted a, b;
    std::string line3 = "[" + seed("PXIChassis1TriggerBus1/PXI_Trig3", 0, nullptr) + "]";
    // Both routes have the same ends and differ only in their wired-OR group. Calculating both
    // before reserving either shows that the conflict arises at the reservation, not at the
    // calculation.
    if (!calculate(line3, R"(["PXIChassis1TriggerBus2/PXI_Trig3"])", modifiersA, a, status) ||
        !calculate(line3, R"(["PXIChassis1TriggerBus2/PXI_Trig3"])", modifiersB, b, status)) {
      return fail("calculateRoute", status);
    }
    say("   tickets " + std::to_string(a.ticket) + " (group groupA) and " +
        std::to_string(b.ticket) + " (group groupB) on line 3 of segments 1 and 2");
    host_.x().reserveRoute(session_->handle, a.ticket, nullptr, status.get());
    if (status.failed()) return fail("reserveRoute", status);
    say("   ticket " + std::to_string(a.ticket) + " reserved");
    host_.x().reserveRoute(session_->handle, b.ticket, nullptr, status.get());
    // Here the error is the expected result. Success, or a different error, ends the tour as a
    // failure.
    if (status.code() != QZKELRA_ERROR_WIRED_OR_CONFLICT) {
      complain("the conflicting reservation was not refused");
      return kExitCallFailed;
    }
    say("   ticket " + std::to_string(b.ticket) + " refused: status " +
        std::to_string(status.code()) + " (" + statusName(status.code()) + ")");
    say("   (ticket " + std::to_string(a.ticket) +
        " of group groupA holds line 3 on those segments)");
    // The refusal was expected, so it is cleared and cannot be taken for a failure of a later
    // step.
    status.clear();
    host_.destroyRoute(*session_, b.ticket);
    say("");

    say("6. A demotion reported through the callback");
    // The segment is the one the step 2 seed with index 1 starts on, and the one step 4 routes
    // from, so there are reservations on it to demote.
    int32_t demoted = qzkelu_sim_demote("PXIChassis1TriggerBus2");
    if (demoted != 0) {
      complain("qzkelu_sim_demote failed with status " + std::to_string(demoted));
      return kExitCallFailed;
    }
    say("   the manager demotes the reservations on PXIChassis1TriggerBus2");
    // Waits for at least one call, up to 10000 ms, and returns how many were made; 0 therefore
    // means the time ran out.
    uint32_t calls = session_->demotions->waitFor(1, 10000);
    if (calls == 0) {
      complain("the demotion function was not called within 10 s");
      return kExitCallFailed;
    }
    say("   demotion function of PXIChassis1 called (reason " +
        std::to_string(session_->demotions->lastReason()) + ")");
    say("");

    say("7. Everything torn down");
    host_.teardown();
    // The teardown ended the session, so the pointer is dropped with it.
    session_ = nullptr;
    std::string summary;
    // The snapshot is taken after the teardown, so anything left in the manager shows up here and
    // makes the command exit with a failure.
    bool clean = managerIsClean(systemSnapshot(), summary);
    say("   routes unprogrammed, unreserved and destroyed; session destroyed");
    say(std::string("   manager ") + (clean ? "clean" : "NOT clean") + ": " + summary);
    if (!clean) return kExitCallFailed;
    return 0;
  }

 private:
  // False has two causes: the call failed, which is left in `status` for the caller to report, or
  // the answer held no usable route, which is reported here already while `status` stays good.
  bool calculate(const std::string& seeds, const std::string& destinations,
                 const std::string& modifiers, tRouted& out, tHostStatus& status) {
    std::string answer = host_.calculate(*session_, seeds, destinations, modifiers, status);
    if (status.failed()) return false;
    if (!firstResult(answer, out)) {
      complain("no route: " + answer);
      return false;
    }
    return true;
  }

  // Lists the state of each route in the manager's snapshot, joined by commas, not just the tour's
  // latest. Routes without a state are skipped, and an unreadable snapshot gives "unknown".
  std::string routeStates() {
    tJson doc;
    std::string error, states;
    if (!parseJson(systemSnapshot(), doc, error)) return "unknown";
    if (const tJson* routes = doc.find("routes")) {
      for (const tJson& r : routes->items()) {
        const tJson* state = r.find("state");
        if (state == nullptr) continue;
        states += (states.empty() ? "" : ", ") + state->text();
      }
    }
    return states;
  }

  int fail(const std::string& what, const tHostStatus& status) {
    // A status that is not failed means calculate() has already printed its own message, so
    // nothing is reported twice. The exit code is the same either way.
    if (status.failed()) {
      tReport r;
      r.hasStatus = true;
      r.call = what;
      r.code = status.code();
      r.details = status.details();
      tOutput::get().report(r);
    }
    return kExitCallFailed;
  }

  tHost& host_;
  // Set in step 1 and null again after the teardown; calculate() dereferences it, so it may only
  // be called in between.
  tHostSession* session_ = nullptr;
};

}  // namespace

tRun setUpDemo(CLI::App&) {
  // The reset sits inside the returned function, so it happens when the demo runs and not while
  // the commands are being set up.
  return [](tContext& c) {
    qzkelu_sim_reset();  // the tour is told on the default system
    tDemo demo(*c.host);
    return demo.run();
  };
}

}  // namespace kelra
