/*
 * Runs a capture again call by call and notes where a result departs from the recorded one. run()
 * starts one worker for each recorded thread, and the workers pass a single turn along, so calls
 * run one at a time in capture order. execute() rebuilds the arguments, finds live handles by
 * their recorded ids in the session and iterator tables, makes the call and compares the outcome.
 * With asRecorded on, managerFailure() and faultedOperation() choose a simulator fault to set
 * before the call. teardown() destroys the handles still open at the end.
 */
#include "tReplay.h"

#include <set>
#include <thread>

#include "qzkelu/qzkelu_sim.h"

namespace kelra {

namespace {

// A recorded value as JSON text ("" when the member is missing).
std::string recordedText(const tCapturedCall& call, const char* name) {
  const tJson* value = call.find(name);
  return value != nullptr ? value->write() : std::string();
}

std::string quoted(const char* text) {
  return text != nullptr ? tJson::string(text).write() : std::string("null");
}

// A text argument as the host gave it: null stays null.
struct tTextArgument {
  // A member that is missing or is not a string leaves present false, so get() gives null. An
  // empty string that was recorded still arrives as "", not as null.
  tTextArgument(const tCapturedCall& call, const char* name) {
    const tJson* value = call.find(name);
    present = value != nullptr && value->isString();
    if (present) text = value->text();
  }
  // The pointer leads into this object, which therefore has to outlive the call it is passed to.
  const char* get() const { return present ? text.c_str() : nullptr; }
  bool present = false;
  std::string text;
};

// The status record a call is given: null, or one holding the recorded
// code on entry.
struct tReplayStatus {
  // The record is filled even when the call gets none, because execute() decides by the none flag
  // whether to look at it. The code on entry matters: a call may be recorded with a failure
  // already in its status.
  explicit tReplayStatus(const tCapturedCall& call) : none(!call.hasStatus()) {
    status.get()->code = static_cast<int32_t>(call.number("codeIn"));
  }
  qzStatus* get() { return none ? nullptr : status.get(); }
  std::string details() {
    const qzStatus* s = status.get();
    return s->capacity > 0 && s->text != nullptr ? quoted(s->text) : "null";
  }
  bool none;
  tHostStatus status;
};

// The ranges leave out their lower ends: -50999 counts as the library's and -51000 does not. A
// code such as -51500 lies between the two ranges and is therefore taken for the manager's.
bool libraryCode(int32_t code) {
  return code == -1 || (code <= -50000 && code > -51000) || (code <= -52000 && code > -53000) ||
         code == QZKELRA_ERROR_WIRED_OR_CONFLICT;
}

}  // namespace

// Builds the argument list in a fixed order from the members that the record has. A call without
// any gives an empty pair of brackets.
std::string describeCall(const tCapturedCall& call) {
  std::string args;
  auto add = [&](const std::string& text) { args += (args.empty() ? "" : ", ") + text; };
  if (call.has("name")) add(recordedText(call, "name"));
  if (const tJson* s = call.find("session")) add("session " + s->write());
  if (call.has("ticket")) add("ticket " + recordedText(call, "ticket"));
  if (call.has("iterator")) add("iterator " + recordedText(call, "iterator"));
  if (call.has("attribute")) add(recordedText(call, "attribute"));
  if (call.has("destinations")) add("to " + call.text("destinations", "null"));
  if (call.has("reason")) add("reason " + recordedText(call, "reason"));
  return call.call + "(" + args + ")";
}

// A negative codeIn means the failure was already there on entry, so this call did not cause it
// and nothing should be injected for it. The range check keeps the cast to 32 bits exact.
int32_t managerFailure(const tCapturedCall& call) {
  if (!call.hasStatus()) return 0;
  const int64_t code = call.number("code");
  if (code >= 0 || code < INT32_MIN || call.number("codeIn") < 0) return 0;
  return libraryCode(static_cast<int32_t>(code)) ? 0 : static_cast<int32_t>(code);
}

// For a session, details that mention getInterconnectBuses decide first; failing that, a call with
// a demotion function is put down to observerCreate and one without to getInterconnectBuses. Calls
// that are not listed give "", and execute() then injects nothing.
std::string faultedOperation(const tCapturedCall& call) {
  if (call.call == "reserveRoute") return "reserve";
  if (call.call == "programRoute") return "program";
  if (call.call == "calculateRoute") return "createRoute";
  if (call.call == "createSession" || call.call == "createSessionWithDemotionFunc") {
    const std::string details = call.text("details");
    if (details.find("getInterconnectBuses") != std::string::npos) return "getInterconnectBuses";
    if (call.find("demotion") != nullptr && call.find("demotion")->flag()) return "observerCreate";
    return "getInterconnectBuses";
  }
  return "";
}

// Buses are told apart by name and the first record of a name wins, so a later session that saw
// the same bus differently does not change the result. Entries without a text name are skipped.
std::string recordedSystem(const tCaptureFile& capture) {
  std::set<std::string> seen;
  std::string buses;
  for (const tCapturedCall& call : capture.calls) {
    const tJson* list = call.find("buses");
    if (list == nullptr || !list->isArray()) continue;
    for (const tJson& bus : list->items()) {
      const tJson* name = bus.find("name");
      if (name == nullptr || !name->isString() || !seen.insert(name->text()).second) continue;
      buses += (buses.empty() ? "" : ",\n  ") + bus.write();
    }
  }
  return buses.empty() ? std::string() : "{\"buses\":[\n  " + buses + "\n]}\n";
}

// After a finished run() this finds empty tables and does nothing.
tReplay::~tReplay() { teardown(); }

// Iterators go before the sessions they were obtained from. Clearing the tables makes a second
// call harmless. The demotion logs stay, since sessions were given pointers to them and must be
// gone first.
void tReplay::teardown() {
  for (auto& entry : iterators_) x_.TerminalIterator_destroy(entry.second);
  iterators_.clear();
  for (auto& entry : sessions_) x_.destroySession(entry.second);
  sessions_.clear();
}

// Can be called again, as results and turn start afresh. results_ gets its full size before a
// worker starts and is not resized while they run, so references to its entries hold.
void tReplay::run() {
  results_.clear();
  results_.resize(capture_.calls.size());
  std::vector<size_t> order;
  std::set<uint32_t> threads;
  for (size_t i = 0; i < capture_.calls.size(); ++i) {
    // Points into the capture, which must live as long as the results are read.
    results_[i].call = &capture_.calls[i];
    // A demotion is something the library reported, not a call the host made. Its entry stays in
    // the results with run left false, so result indexes still match the capture's.
    if (capture_.calls[i].call == "demotion") continue;
    order.push_back(i);
    threads.insert(capture_.calls[i].thread);
  }
  turn_ = 0;
  std::vector<std::thread> workers;
  for (uint32_t thread : threads) {
    // The workers hold order by reference, so they must be joined before this function returns.
    workers.emplace_back([this, thread, &order] { worker(thread, order); });
  }
  for (std::thread& w : workers) w.join();
  teardown();
}

// With calls on threads 7, 7, 9 the worker for 7 runs two turns in a row while the one for 9
// waits; when the turn reaches 3, both leave.
void tReplay::worker(uint32_t thread, const std::vector<size_t>& order) {
  std::unique_lock<std::mutex> hold(turnLock_);
  for (;;) {
    // The end test comes first because order[turn_] would be out of range once the last call is
    // done.
    turnChanged_.wait(hold, [&] {
      return turn_ >= order.size() || capture_.calls[order[turn_]].thread == thread;
    });
    if (turn_ >= order.size()) return;
    const size_t index = order[turn_];
    // The lock is dropped for the call itself, but the turn is not: turn_ moves on only
    // afterwards, so a worker that wakes meanwhile goes back to waiting.
    hold.unlock();
    execute(results_[index]);
    hold.lock();
    ++turn_;
    // All are woken because the next call may belong to any worker, and after the last call each
    // of them has to see the end.
    turnChanged_.notify_all();
  }
}

// Works in four steps: rebuild the arguments, set a fault if one is wanted, dispatch on the call's
// name, compare. A call that cannot be made leaves a note, which ends up as a single difference in
// the field "call". Runs only on the worker that holds the turn, as it changes the handle tables
// without a lock.
void tReplay::execute(tReplayedCall& out) {
  const tCapturedCall& call = *out.call;
  out.run = true;
  tReplayStatus status(call);
  tHostText text;
  char** textSlot = call.has("noText") ? nullptr : text.slot();
  std::string result;  // the replayed result's JSON text, "" for none
  bool hasAnswer = false;

  // Returns true when the call can be made, which includes a session recorded as null: the handle
  // is then null as it was for the host. An id missing from the table sets the note and returns
  // false.
  auto sessionArg = [&](qzkelraSession*& handle) {
    const tJson* id = call.find("session");
    int64_t n = 0;
    handle = nullptr;
    if (id == nullptr || !id->toInt64(n)) return true;  // null
    auto it = sessions_.find(n);
    if (it == sessions_.end()) {
      out.note = "session " + std::to_string(n) + " is not one the capture created";
      return false;
    }
    handle = it->second;
    return true;
  };
  auto iteratorArg = [&](qzkelraTerminalIterator*& handle) {
    const tJson* id = call.find("iterator");
    int64_t n = 0;
    handle = nullptr;
    if (id == nullptr || !id->toInt64(n)) return true;
    auto it = iterators_.find(n);
    if (it == iterators_.end()) {
      out.note = "iterator " + std::to_string(n) + " is not one the capture created";
      return false;
    }
    handle = it->second;
    return true;
  };
  const uint32_t ticket = static_cast<uint32_t>(call.number("ticket"));

  // A recorded manager failure, given again by the simulator.
  const int32_t failure = options_.asRecorded ? managerFailure(call) : 0;
  const std::string operation = failure != 0 ? faultedOperation(call) : "";
  if (!operation.empty()) {
    // injected tells whether the simulator accepted the fault, not whether the call then failed
    // with it.
    out.injected = qzkelu_sim_injectFault(operation.c_str(), failure, 0, 1) == 0;
  }

  const std::string& name = call.call;
  qzkelraSession* session = nullptr;
  qzkelraTerminalIterator* iterator = nullptr;
  if (name == "createSession" || name == "createSessionWithDemotionFunc") {
    tTextArgument chassis(call, "name");
    const tJson* demotion = call.find("demotion");
    qzkelraSession* made = nullptr;
    if (demotion != nullptr && demotion->flag()) {
      // Each log is allocated on its own, so the address handed to the library stays valid when
      // the vector grows.
      demotionLogs_.push_back(std::make_unique<tDemotionLog>());
      made = x_.createSessionWithDemotionFunc(chassis.get(), &qzkelraHost_textReallocate,
                                              &tDemotionLog::onDemotion, demotionLogs_.back().get(),
                                              status.get());
    } else if (name == "createSession") {
      made = x_.createSession(chassis.get(), &qzkelraHost_textReallocate, status.get());
    } else {
      // Recorded through the longer entry point but without a demotion function, so it goes
      // through the same entry point with nulls.
      made = x_.createSessionWithDemotionFunc(chassis.get(), &qzkelraHost_textReallocate, nullptr,
                                              nullptr, status.get());
    }
    const tJson* id = call.find("result");
    int64_t n = 0;
    if (made != nullptr && id != nullptr && id->toInt64(n)) {
      // The live session is filed under the id from the capture. Later records name that id, and
      // the text of the result equals the recorded one although the handles differ.
      sessions_[n] = made;
      result = id->write();
    } else if (made != nullptr) {
      // A session where the capture has no id for one cannot be named by a later record, so it is
      // destroyed at once. The text differs from a recorded null and shows up as a difference.
      x_.destroySession(made);
      result = "a session";
    } else {
      result = "null";
    }
  } else if (name == "destroySession") {
    if (sessionArg(session)) {
      x_.destroySession(session);
      // Dropped from the table so that teardown() does not destroy it a second time.
      sessions_.erase(call.number("session"));
    }
  } else if (name == "getHandledConstraints") {
    if (sessionArg(session)) x_.getHandledConstraints(session, textSlot, status.get());
    hasAnswer = true;
  } else if (name == "calculateRoute") {
    tTextArgument seeds(call, "seeds"), destinations(call, "destinations"),
        modifiers(call, "modifiers");
    if (sessionArg(session)) {
      result = std::to_string(x_.calculateRoute(session, seeds.get(), destinations.get(),
                                                modifiers.get(), textSlot, status.get()));
    }
    hasAnswer = true;
  } else if (name == "reserveRoute") {
    if (sessionArg(session)) x_.reserveRoute(session, ticket, nullptr, status.get());
  } else if (name == "programRoute") {
    if (sessionArg(session)) x_.programRoute(session, ticket, status.get());
  } else if (name == "unprogramRoute") {
    if (sessionArg(session)) x_.unprogramRoute(session, ticket);
  } else if (name == "unreserveRoute") {
    if (sessionArg(session)) x_.unreserveRoute(session, ticket);
  } else if (name == "destroyRoute") {
    if (sessionArg(session)) x_.destroyRoute(session, ticket);
  } else if (name == "getRouteTerminalPath") {
    if (sessionArg(session)) x_.getRouteTerminalPath(session, ticket, textSlot, status.get());
    hasAnswer = true;
  } else if (name == "beginExceptionalRouteDestruction") {
    x_.beginExceptionalRouteDestruction();
  } else if (name == "getAPIVersion") {
    result = std::to_string(x_.getAPIVersion());
  } else if (name == "getAllTerminals") {
    if (sessionArg(session)) {
      qzkelraTerminalIterator* made = x_.getAllTerminals(session, status.get());
      const tJson* id = call.find("result");
      int64_t n = 0;
      if (made != nullptr && id != nullptr && id->toInt64(n)) {
        // Filed under the recorded id, as sessions are.
        iterators_[n] = made;
        result = id->write();
      } else if (made != nullptr) {
        x_.TerminalIterator_destroy(made);
        result = "an iterator";
      } else {
        result = "null";
      }
    }
  } else if (name == "TerminalIterator_isEnd") {
    if (iteratorArg(iterator)) result = x_.TerminalIterator_isEnd(iterator) ? "true" : "false";
  } else if (name == "TerminalIterator_next") {
    if (iteratorArg(iterator)) x_.TerminalIterator_next(iterator, status.get());
  } else if (name == "TerminalIterator_resetTerminal") {
    if (iteratorArg(iterator)) x_.TerminalIterator_resetTerminal(iterator, nullptr, status.get());
  } else if (name == "TerminalIterator_getStringAttribute" ||
             name == "TerminalIterator_getBoolAttribute" ||
             name == "TerminalIterator_getU32Attribute") {
    tTextArgument attribute(call, "attribute");
    if (iteratorArg(iterator)) {
      if (name == "TerminalIterator_getStringAttribute") {
        result =
            quoted(x_.TerminalIterator_getStringAttribute(iterator, attribute.get(), status.get()));
      } else if (name == "TerminalIterator_getBoolAttribute") {
        result = x_.TerminalIterator_getBoolAttribute(iterator, attribute.get(), status.get())
                     ? "true"
                     : "false";
      } else {
        result = std::to_string(
            x_.TerminalIterator_getU32Attribute(iterator, attribute.get(), status.get()));
      }
    }
  } else if (name == "TerminalIterator_destroy") {
    if (iteratorArg(iterator)) {
      x_.TerminalIterator_destroy(iterator);
      iterators_.erase(call.number("iterator"));
    }
  } else {
    out.note = "unknown call \"" + name + "\"";
  }
  // Cleared even when the call was not made, so that a fault left unused cannot hit a later call.
  if (!operation.empty()) qzkelu_sim_clearFaults();
  // Without a call there is nothing to compare, and the fields would only add differences that
  // follow from this one.
  if (!out.note.empty()) {
    out.differences.push_back({"call", "as recorded", "not run: " + out.note});
    return;
  }

  // The comparison, field by field.
  if (call.has("result") && recordedText(call, "result") != result) {
    out.differences.push_back({"result", recordedText(call, "result"), result});
  }
  if (!status.none) {
    // Compared as 64-bit numbers, so a recorded value outside 32 bits shows as a difference
    // instead of being cut to fit.
    const int64_t code = status.status.get()->code;
    const int64_t wanted = call.number("code");
    if (code != wanted) {
      out.differences.push_back({"code", std::to_string(wanted), std::to_string(code)});
    }
    // Details are the call's only when it took a code.
    if (wanted != call.number("codeIn") || code != call.number("codeIn")) {
      const std::string recorded = call.has("details") ? recordedText(call, "details") : "null";
      const std::string replayed = status.details();
      if (recorded != replayed) out.differences.push_back({"details", recorded, replayed});
    }
  }
  if (hasAnswer) {
    // An answer counts only with a status that was good both on entry and after the call, and with
    // a text in the slot. After a failure the slot's content is not looked at.
    const bool gave = status.none ? false
                                  : status.status.get()->code >= 0 && call.number("codeIn") >= 0 &&
                                        *text.slot() != nullptr;
    // The word none carries no quotes here, so it cannot be mistaken for an answer whose text is
    // "none", which is written with them.
    const std::string replayed = gave ? quoted(*text.slot()) : "none";
    const std::string recorded = call.has("answer") ? recordedText(call, "answer") : "none";
    if (recorded != replayed) out.differences.push_back({"answer", recorded, replayed});
  }
}

}  // namespace kelra
