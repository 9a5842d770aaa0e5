// kelra run: one call per script line, one result line per call.
//
//   {"op":"createSession","session":"s","name":"PXIChassis1","demotion":true}
//   {"op":"calculateRoute","session":"s","seeds":[...],"destinations":[...],
//    "modifiers":{...},"tickets":["a"]}
//   {"op":"reserve","session":"s","ticket":"a","expect":-54010}
//
// A line's call fails the script when its code is negative, or differs from
// "expect" when the line gives one; the result line then carries "error".
#include "Script.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Text.h"
#include "commands/CommandHelpers.h"
#include "qzkelu/qzkelu_sim.h"
#include "tJson.h"
#include "tSystem.h"

namespace kelra {

namespace {

// A mistake in the script itself (not a failing call).
struct tScriptError {
  // Kept without a line number: tScriptRunner::line puts "script line N: " in front when it
  // reports the mistake.
  std::string message;
  // Further suggestions, such as the nearest known name, which line() copies into the report's own
  // hints.
  std::vector<std::string> hints;
};

std::string checkedText(const tJson& value, const char* name) {
  if (!value.isString()) throw tScriptError{std::string("\"") + name + "\" must be a string", {}};
  return value.text();
}
std::string textMember(const tJson& call, const char* name) {
  const tJson* value = call.find(name);
  if (value == nullptr) throw tScriptError{std::string("missing \"") + name + "\"", {}};
  return checkedText(*value, name);
}
// Only a missing member gives the fallback; one of another type is a mistake in the script, so
// "demotion":"yes" throws instead of counting as false.
bool flagMember(const tJson& call, const char* name, bool fallback) {
  const tJson* value = call.find(name);
  if (value == nullptr) return fallback;
  if (!value->isBool())
    throw tScriptError{std::string("\"") + name + "\" must be true or false", {}};
  return value->flag();
}
uint32_t numberMember(const tJson& call, const char* name, uint32_t fallback) {
  const tJson* value = call.find(name);
  if (value == nullptr) return fallback;
  int64_t n = 0;
  // The range is checked on 64 bits before the cast, which would otherwise turn 4294967296 into 0
  // and -1 into 4294967295 unnoticed.
  if (!value->toInt64(n) || n < 0 || n > 0xFFFFFFFFll) {
    throw tScriptError{std::string("\"") + name + "\" must be an unsigned 32-bit number", {}};
  }
  return static_cast<uint32_t>(n);
}
// A request text: a string is passed as it stands (so that malformed texts
// can be tried), any other value as compact JSON.
std::string requestText(const tJson& call, const char* name, const char* fallback) {
  const tJson* value = call.find(name);
  if (value == nullptr) {
    // A null fallback marks the member as required: calculateRoute passes null for "seeds" and
    // "destinations", but "{}" for "modifiers".
    if (fallback == nullptr) throw tScriptError{std::string("missing \"") + name + "\"", {}};
    return fallback;
  }
  return value->isString() ? value->text() : value->write();
}

// A text of the adaptor or the manager that goes into a result line as it
// is: true when it is one JSON value, else false with the reason.
bool isJsonText(const std::string& text, std::string& error) {
  tJson unused;
  // An empty text gets its own reason, so that takeAnswer's message reads "the answer is not JSON:
  // none was given".
  if (text.empty()) {
    error = "none was given";
    return false;
  }
  return parseJson(text, unused, error);
}

// The status's details for a result line: the record's JSON text, or that
// text as a JSON string when it is not JSON.
std::string detailsText(const tHostStatus& status) {
  // run() pastes this text into the result line without parsing it again, so whatever comes back
  // here has to be one JSON value.
  const std::string details = status.details();
  std::string error;
  return isJsonText(details, error) ? details : tJson::string(details).write();
}

// "tickets" must name each destination of an array of names once.
void checkTicketNames(const tJson& call) {
  // Runs before the routes are calculated, so a naming mistake stops the line before the adaptor
  // is called. nameTickets relies on these checks: it indexes the names by destination position
  // without testing anything again.
  const tJson* names = call.find("tickets");
  if (names == nullptr) return;
  if (!names->isArray()) throw tScriptError{"\"tickets\" must be an array of names", {}};
  const tJson* destinations = call.find("destinations");
  // "destinations" may also be a plain string, as requestText allows, but then there are no
  // positions to bind names to, so it is refused once "tickets" is given.
  bool listed = destinations != nullptr && destinations->isArray();
  // The empty vector stands in when "destinations" is missing or no array, so a null pointer is
  // never followed.
  for (const tJson& d : listed ? destinations->items() : std::vector<tJson>()) {
    if (!d.isString()) listed = false;
  }
  if (!listed) {
    throw tScriptError{
        "\"tickets\" needs \"destinations\" as an array of terminal names, to bind each name "
        "to its destination",
        {}};
  }
  if (names->items().size() != destinations->items().size()) {
    throw tScriptError{"\"tickets\" has " + std::to_string(names->items().size()) + " names for " +
                           std::to_string(destinations->items().size()) + " destinations",
                       {}};
  }
  std::vector<std::string> seen;
  for (const tJson& n : names->items()) {
    std::string name = checkedText(n, "tickets");
    // Only names must differ. A second use of a name would drop the ticket just bound to it in
    // nameTickets; a destination may well be listed twice.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      throw tScriptError{"the ticket name \"" + name + "\" is given twice", {}};
    }
    seen.push_back(name);
  }
}

}  // namespace

// One line's call as its op runs it: the call, the runner it runs in, and
// what the op leaves for the result line.
struct tScriptLine {
  // The label starts as the bare op name; ops with more to tell, such as a ticket number, replace
  // it.
  tScriptLine(tScriptRunner& runner, const tJson& call, size_t number, const std::string& op)
      : runner(runner), host(runner.host_), call(call), number(number), label(op) {}

  tScriptRunner& runner;
  tHost& host;
  // Refers to the object parsed in run(), so a tScriptLine must not outlive that call.
  const tJson& call;
  const size_t number;

  tHostStatus status;  // the adaptor's status record, for the adaptor's calls
  // Raw JSON text that goes into the result line as it is; "null" is the JSON literal for an op
  // that has no answer.
  std::string answer = "null";
  // For an adaptor call run() overwrites this with the status's code, unless the op has set
  // failure.
  int32_t code = 0;  // a simulator call's code, or kelra's own (failure)
  // Set by ops that do not go through the status record; it makes run() keep code as the op left
  // it.
  bool isSimulator = false;
  // An op that sets this must set a negative code with it: run() judges the line by the code and
  // takes only the wording from here.
  std::string failure;  // a condition of the line that did not hold
  std::string label;    // the call as the messages name it

  // An answer of a call that succeeded becomes the line's "answer" only when
  // it is JSON; otherwise the line fails with kelra's own code.
  bool takeAnswer(const std::string& text) {
    std::string error;
    if (isJsonText(text, error)) {
      answer = text;
      return true;
    }
    // The answer stays "null" here, so the result line remains valid JSON although the text
    // received was not.
    code = kKelraBadAnswer;
    failure = "the answer is not JSON: " + error;
    return false;
  }

  // The session the line names by its alias.
  tHostSession& session() {
    std::string alias = textMember(call, "session");
    tHostSession* s = host.find(alias);
    // An unknown alias is thrown as a script mistake, so it ends with kExitUsage and cannot be met
    // by "expect".
    if (s == nullptr) throw tScriptError{"no session \"" + alias + "\"", {}};
    return *s;
  }

  // Closes the session, forgetting the names of its tickets.
  void closeSession(tHostSession& s) {
    // Names are kept by alias, so a later session opened under the same alias would otherwise find
    // the old ticket numbers. The erasures read s.alias and therefore come before the session is
    // handed to close.
    runner.tickets_.erase(s.alias);
    runner.unbound_.erase(s.alias);
    host.close(&s);
  }

  // The ticket the line gives, by number or by the name a calculateRoute
  // line bound.
  uint32_t ticket(tHostSession& s) {
    const tJson* value = call.find("ticket");
    if (value == nullptr) throw tScriptError{"missing \"ticket\"", {}};
    // A number is used as given, without looking at the bound names, so tickets that no line named
    // can be tried too. The fallback 0 is never reached, as the member is known to be there.
    if (!value->isString()) return numberMember(call, "ticket", 0);
    auto& names = runner.tickets_[s.alias];
    auto it = names.find(value->text());
    if (it != names.end()) return it->second;
    // A name that was asked for but got no route is told apart from one never given, so that the
    // message can point at the calculateRoute line responsible.
    auto& unbound = runner.unbound_[s.alias];
    auto u = unbound.find(value->text());
    if (u != unbound.end()) {
      throw tScriptError{"the ticket named \"" + value->text() +
                             "\" is not bound: its destination " + u->second.destination +
                             " got no route at line " + std::to_string(u->second.line),
                         {}};
    }
    throw tScriptError{"no ticket named \"" + value->text() + "\"", {}};
  }

  // Binds the names of "tickets" to the tickets of their destinations: the
  // k-th name goes with the k-th destination, whatever order the answer has.
  void nameTickets(tHostSession& s, const tJson& doc) {
    // Expects checkTicketNames to have passed for this line and doc to be an array. Each
    // destination searches the answer for its first unused route with the same name.
    const tJson* names = call.find("tickets");
    if (names == nullptr) return;
    const tJson* destinations = call.find("destinations");
    std::vector<std::string> wanted;
    for (const tJson& d : destinations->items()) wanted.push_back(d.text());
    // Marks routes already given to a name, so a repeated destination gets separate tickets. With
    // destinations ["A","A"], names ["x","y"] and two routes to A, x takes the first and y the
    // second; with one route, y ends up unbound.
    std::vector<bool> used(doc.items().size(), false);
    for (size_t i = 0; i < wanted.size(); ++i) {
      const std::string name = names->items()[i].text();
      // The name is dropped from both maps first. Otherwise a name reused from an earlier line
      // would go on meaning its old ticket when the new destination got no route.
      runner.tickets_[s.alias].erase(name);
      runner.unbound_[s.alias].erase(name);
      bool bound = false;
      for (size_t k = 0; k < doc.items().size() && !bound; ++k) {
        const tJson* d = doc.items()[k].find("destination");
        const tJson* t = doc.items()[k].find("ticket");
        int64_t value = 0;
        // Entries without a matching destination or an integer ticket are passed over; toInt64
        // stands last because it also fills value for the binding below.
        if (used[k] || d == nullptr || d->text() != wanted[i] || t == nullptr ||
            !t->toInt64(value)) {
          continue;
        }
        used[k] = true;
        runner.tickets_[s.alias][name] = static_cast<uint32_t>(value);
        bound = true;
      }
      // The line number and destination are kept for the message ticket() gives when the name is
      // used later.
      if (!bound) runner.unbound_[s.alias][name] = {number, wanted[i]};
    }
  }
};

namespace {

// ---- the ops, one function each ----------------------------------------------

void createSession(tScriptLine& l) {
  std::string alias = textMember(l.call, "session");
  // Refused before open is called, because the alias is the key under which later lines and the
  // ticket names find the session.
  if (l.host.find(alias) != nullptr) throw tScriptError{"session \"" + alias + "\" exists", {}};
  const tJson* name = l.call.find("name");
  // Without "name" the alias serves as the chassis name too, so
  // {"op":"createSession","session":"PXIChassis1"} opens PXIChassis1.
  std::string chassis = name != nullptr ? checkedText(*name, "name") : alias;
  l.host.open(alias, chassis, flagMember(l.call, "demotion", false), l.status);
  l.label = "createSession(\"" + chassis + "\")";
}

// The status record is not passed along here, so nothing the close does can show in the line's
// code; only the check for a lost service in run() can still fail it.
void destroySession(tScriptLine& l) { l.closeSession(l.session()); }

void calculateRoute(tScriptLine& l) {
  tHostSession& s = l.session();
  // All members are checked and turned into texts before the call, so a line with a mistake in it
  // calculates nothing.
  checkTicketNames(l.call);
  std::string seeds = requestText(l.call, "seeds", nullptr);
  std::string destinations = requestText(l.call, "destinations", nullptr);
  std::string modifiers = requestText(l.call, "modifiers", "{}");
  std::string result = l.host.calculate(s, seeds, destinations, modifiers, l.status);
  tJson doc;
  std::string error;
  // After a failed call the answer is not looked at, so the adaptor's own code is not replaced by
  // kKelraBadAnswer. takeAnswer only proves that the text is JSON; the second parse keeps the
  // document and demands an array. An answer of another shape still appears in the result line,
  // next to the failure.
  if (!l.status.failed() && l.takeAnswer(result)) {
    if (!parseJson(result, doc, error) || !doc.isArray()) {
      l.code = kKelraBadAnswer;
      l.failure = "the answer is not an array of routes";
    } else {
      l.nameTickets(s, doc);
    }
  }
}

void reserve(tScriptLine& l) {
  tHostSession& s = l.session();
  uint32_t t = l.ticket(s);
  l.host.x().reserveRoute(s.handle, t, nullptr, l.status.get());
  // Shows the resolved number, so a message for a ticket given by name still tells which ticket
  // was meant.
  l.label = "reserveRoute of ticket " + std::to_string(t);
}

void program(tScriptLine& l) {
  tHostSession& s = l.session();
  uint32_t t = l.ticket(s);
  l.host.x().programRoute(s.handle, t, l.status.get());
  l.label = "programRoute of ticket " + std::to_string(t);
}

void unprogram(tScriptLine& l) {
  tHostSession& s = l.session();
  // The call takes no status, so, as for unreserve and destroy, the code of the line does not tell
  // whether it had any effect.
  l.host.x().unprogramRoute(s.handle, l.ticket(s));
}

void unreserve(tScriptLine& l) {
  tHostSession& s = l.session();
  l.host.x().unreserveRoute(s.handle, l.ticket(s));
}

void destroy(tScriptLine& l) {
  tHostSession& s = l.session();
  l.host.destroyRoute(s, l.ticket(s));
}

void path(tScriptLine& l) {
  tHostSession& s = l.session();
  uint32_t t = l.ticket(s);
  std::string result = l.host.path(s, t, l.status);
  // The answer is taken only after success, which keeps a missing text from being reported as bad
  // JSON on top of the real error.
  if (!l.status.failed()) l.takeAnswer(result);
  l.label = "getRouteTerminalPath of ticket " + std::to_string(t);
}

void handledConstraints(tScriptLine& l) {
  tHostSession& s = l.session();
  tHostText result;
  l.host.x().getHandledConstraints(s.handle, result.slot(), l.status.get());
  if (!l.status.failed()) l.takeAnswer(result.str());
}

void terminals(tScriptLine& l) {
  tHostSession& s = l.session();
  const tJson* busType = l.call.find("busType");
  std::string filter = busType != nullptr ? checkedText(*busType, "busType") : "";
  const std::vector<std::string>& types = busTypeNames();
  // An unknown bus type is refused before the adaptor is asked; it would otherwise match no row
  // and look like a valid empty list.
  if (!filter.empty() && std::find(types.begin(), types.end(), filter) == types.end()) {
    tScriptError e{"unknown bus type \"" + filter + "\"", {}};
    std::vector<std::string> close = closestNames(filter, types);
    if (!close.empty()) e.hints.push_back("did you mean " + orList(close) + "?");
    e.hints.push_back("bus types: " + joinNames(types));
    throw e;
  }
  std::string list;  // the rows' objects, comma-separated
  for (const tTerminalRow& t : l.host.adaptor().terminals(s.handle, l.status)) {
    if (!filter.empty() && t.busType != filter) continue;
    if (!list.empty()) list += ',';
    list += terminalJson(t);
  }
  // "[]" therefore means that no terminal matched, while a failed call leaves "null".
  if (!l.status.failed()) l.answer = "[" + list + "]";
}

void waitDemotion(tScriptLine& l) {
  tHostSession& s = l.session();
  if (!s.demotions) throw tScriptError{"session \"" + s.alias + "\" has no demotion function", {}};
  // Without members the line waits for one call, for at most 5000 ms. A count of 0 cannot fail,
  // since seen is unsigned.
  uint32_t count = numberMember(l.call, "count", 1);
  uint32_t timeout = numberMember(l.call, "timeoutMs", 5000);
  uint32_t seen = s.demotions->waitFor(count, timeout);
  tJson o = tJson::object();
  o.set("calls", tJson::number(seen));
  o.set("reason", tJson::number(s.demotions->lastReason()));
  // Set before the count is judged, so a line that timed out still shows how many calls came and
  // the last reason.
  l.answer = o.write();
  if (seen < count) {
    // Code and failure are set together: the failure text keeps run() from overwriting
    // kKelraTimeout with the code of the unused status record.
    l.code = kKelraTimeout;
    l.failure = std::to_string(seen) + " of " + std::to_string(count) + " demotion calls within " +
                std::to_string(timeout) + " ms";
  }
}

void demote(tScriptLine& l) {
  l.isSimulator = true;
  l.code = qzkelu_sim_demote(textMember(l.call, "bus").c_str());
  l.label = "demote(\"" + textMember(l.call, "bus") + "\")";
}

void postEvent(tScriptLine& l) {
  l.isSimulator = true;
  // The kind is 2 when the line gives none; "bus" is required and its absence throws before the
  // event is posted.
  l.code = qzkelu_sim_postEvent(numberMember(l.call, "kind", 2), textMember(l.call, "bus").c_str());
}

void failObservers(tScriptLine& l) {
  l.isSimulator = true;
  // Nothing is returned, so code stays 0 and the line can fail only through "expect" or a lost
  // service.
  qzkelu_sim_failObservers();
}

void clearFaults(tScriptLine& l) {
  l.isSimulator = true;
  qzkelu_sim_clearFaults();
}

void injectFault(tScriptLine& l) {
  l.isSimulator = true;
  const tJson* st = l.call.find("status");
  int64_t faultStatus = 0;
  // Read by hand because numberMember refuses negative numbers, and the codes to inject may be
  // negative. The bounds keep the cast below from changing the value.
  if (st == nullptr || !st->toInt64(faultStatus) || faultStatus < INT32_MIN ||
      faultStatus > INT32_MAX) {
    throw tScriptError{"\"status\" must be a 32-bit number", {}};
  }
  l.code = qzkelu_sim_injectFault(
      textMember(l.call, "operation").c_str(), static_cast<int32_t>(faultStatus),
      numberMember(l.call, "skip", 0), numberMember(l.call, "times", 1));
  l.label = "injectFault(\"" + textMember(l.call, "operation") + "\")";
}

void snapshot(tScriptLine& l) {
  l.isSimulator = true;
  // An answer that is not JSON sets kKelraBadAnswer, which run() replaces with the service's code
  // if the service turns out to be lost.
  l.takeAnswer(systemSnapshot());
}

}  // namespace

// Built at the first call and never changed, so the references checkMembers returns stay valid.
// The member lists are binding: a member an op reads but does not list here is refused before the
// op runs.
const std::vector<tScriptOp>& scriptOps() {
  static const std::vector<tScriptOp> ops = {
      {"createSession", {"session", "name", "demotion"}, createSession},
      {"destroySession", {"session"}, destroySession},
      {"calculateRoute",
       {"session", "seeds", "destinations", "modifiers", "tickets"},
       calculateRoute},
      {"reserve", {"session", "ticket"}, reserve},
      {"program", {"session", "ticket"}, program},
      {"unprogram", {"session", "ticket"}, unprogram},
      {"unreserve", {"session", "ticket"}, unreserve},
      {"destroy", {"session", "ticket"}, destroy},
      {"path", {"session", "ticket"}, path},
      {"handledConstraints", {"session"}, handledConstraints},
      {"terminals", {"session", "busType"}, terminals},
      {"waitDemotion", {"session", "count", "timeoutMs"}, waitDemotion},
      {"demote", {"bus"}, demote},
      {"postEvent", {"kind", "bus"}, postEvent},
      {"failObservers", {}, failObservers},
      {"clearFaults", {}, clearFaults},
      {"injectFault", {"operation", "status", "skip", "times"}, injectFault},
      {"snapshot", {}, snapshot},
  };
  return ops;
}

namespace {

std::vector<std::string> opNames() {
  std::vector<std::string> names;
  for (const tScriptOp& o : scriptOps()) names.push_back(o.op);
  return names;
}

// The op of the line; refuses members the op does not take, naming the ones
// it does.
const tScriptOp& checkMembers(const tJson& call, const std::string& op) {
  const tScriptOp* form = nullptr;
  for (const tScriptOp& o : scriptOps()) {
    if (op == o.op) form = &o;
  }
  if (form == nullptr) {
    tScriptError e{"unknown op \"" + op + "\"", {}};
    std::vector<std::string> close = closestNames(op, opNames());
    if (!close.empty()) e.hints.push_back("did you mean " + orList(close) + "?");
    e.hints.push_back("ops: " + joinNames(opNames()));
    throw e;
  }
  // "op" and "expect" belong to run() itself and are therefore accepted for every op without being
  // in its row.
  std::vector<std::string> valid{"op", "expect"};
  for (const char* m : form->members) valid.push_back(m);
  std::vector<std::string> seen;
  for (const auto& member : call.members()) {
    // A repeated member is refused instead of letting one of its two values win silently.
    if (std::find(seen.begin(), seen.end(), member.first) != seen.end()) {
      throw tScriptError{"member \"" + member.first + "\" given twice", {}};
    }
    seen.push_back(member.first);
    if (std::find(valid.begin(), valid.end(), member.first) != valid.end()) continue;
    tScriptError e{"unknown member \"" + member.first + "\" of " + op, {}};
    // Suggestions come from this op's own members: "tickets" on a reserve line is one deletion
    // away from "ticket", which is then offered.
    std::vector<std::string> close = closestNames(member.first, valid);
    if (!close.empty()) e.hints.push_back("did you mean " + orList(close) + "?");
    e.hints.push_back(op + " takes: " + joinNames(valid));
    throw e;
  }
  return *form;
}

}  // namespace

// Throws tScriptError for a mistake in the line, which line() reports; a call that ran but failed
// is reported here and gives kExitCallFailed.
int tScriptRunner::run(size_t number, const std::string& text) {
  tJson call;
  std::string error;
  if (!parseJson(text, call, error)) throw tScriptError{"not JSON: " + error, {}};
  if (!call.isObject()) throw tScriptError{"a line must be a JSON object", {}};
  const std::string op = textMember(call, "op");
  const tScriptOp& form = checkMembers(call, op);
  const tJson* expect = call.find("expect");
  int64_t expected = 0;
  // Checked before the op runs, so a malformed "expect" leaves no call half judged behind it.
  if (expect != nullptr && !expect->toInt64(expected))
    throw tScriptError{"\"expect\" must be a number", {}};

  tScriptLine l(*this, call, number, op);
  form.run(l);
  const tHostStatus& status = l.status;
  const std::string& answer = l.answer;
  int32_t& code = l.code;
  const bool isSimulator = l.isSimulator;
  std::string& failure = l.failure;
  const std::string& label = l.label;
  // Simulator ops and failed conditions have already set their code; for all others the status
  // record decides.
  if (!isSimulator && failure.empty()) code = status.code();
  // Once the service is lost, no line succeeds: calls that report nothing
  // (clearFaults, unreserve, ...) and answers that did not come (a
  // snapshot) fail with the service's code and line.
  std::string lost;
  // A specific negative code, such as the adaptor's or kKelraTimeout, stays as it is. Only a
  // seeming success or an unusable answer is replaced, since a lost service explains those better.
  if ((code >= 0 || code == kKelraBadAnswer) && !managerService(lost)) {
    code = QZKELU_STATUS_NO_SERVICE;
    failure = lost;
  }

  // A condition that did not hold comes with its own negative code, which
  // "expect" may name like any other.
  bool ok = expect != nullptr ? code == expected : code >= 0;
  std::string what;
  if (!ok && !failure.empty()) {
    what = label + ": " + failure;
    if (expect != nullptr) what += ", expected status " + std::to_string(expected);
  } else if (!ok) {
    what = label + (expect != nullptr ? " gave status " + std::to_string(code) + ", expected " +
                                            std::to_string(expected)
                                      : " failed with status " + std::to_string(code));
  }

  tJson result = tJson::object();
  result.set("line", tJson::number(static_cast<int64_t>(number)));
  result.set("op", tJson::string(op));
  result.set("code", tJson::number(code));
  const char* name = code != 0 ? statusName(code) : "";
  if (name[0] != '\0') result.set("codeName", tJson::string(name));
  std::string line = result.write();
  // The closing brace is taken off so that details and answer can be appended as raw JSON, without
  // parsing and rewriting them; it is put back when the line is sent.
  line.pop_back();
  line += ",\"details\":" + (status.failed() ? detailsText(status) : std::string("null"));
  line += ",\"answer\":" + answer;
  if (!what.empty()) line += ",\"error\":" + tJson::string(what).write();
  if (sink_) {
    sink_(line + "}");
  } else {
    out_.line(line + "}");
    // Flushed per line, so a program reading through a pipe sees each result before the next call
    // starts.
    std::fflush(stdout);
  }

  // An expected failure leaves here too: its negative code is in the result line, but nothing is
  // reported and the script goes on.
  if (what.empty()) return 0;
  tReport r;
  r.scriptLine = static_cast<int32_t>(number);
  // The full status report is for lines where the adaptor's own record is the cause. Simulator
  // codes, failed conditions and successes that should have failed have no such record, so they
  // get a plain message.
  if (failure.empty() && !ok && !isSimulator && status.failed()) {
    r.hasStatus = true;
    r.call = "script line " + std::to_string(number) + ": " + label;
    if (expect != nullptr) r.call += " (expected status " + std::to_string(expected) + ")";
    r.code = status.code();
    r.details = status.details();
  } else {
    r.message = "script line " + std::to_string(number) + ": " + what;
    if (name[0] != '\0') r.message += " (" + std::string(name) + ")";
  }
  out_.report(r);
  return kExitCallFailed;
}

std::vector<std::string> tScriptRunner::ticketNames(const std::string& alias) const {
  std::vector<std::string> names;
  // Looked up with find, as operator[] would add an entry and is not available in a const method.
  auto it = tickets_.find(alias);
  if (it == tickets_.end()) return names;
  for (const auto& t : it->second) names.push_back(t.first);
  return names;
}

int tScriptRunner::line(size_t number, const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  // A carriage return counts as blank, so empty lines of a file with CRLF breaks are skipped, and
  // '#' may be indented.
  if (first == std::string::npos || text[first] == '#') return 0;
  tReport r;
  r.scriptLine = static_cast<int32_t>(number);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    r.message = "script line " + std::to_string(number) + ": a NUL byte at column " +
                std::to_string(nul + 1) + " (a script is text)";
    out_.report(r);
    return kExitUsage;
  }
  // A line of exactly kMaxScriptLine bytes passes. A trailing carriage return still counts here,
  // as it is removed only afterwards.
  if (text.size() > kMaxScriptLine) {
    r.message = "script line " + std::to_string(number) + ": longer than " +
                std::to_string(kMaxScriptLine) + " bytes";
    out_.report(r);
    return kExitUsage;
  }
  std::string body = text;
  if (!body.empty() && body.back() == '\r') body.pop_back();
  // Script mistakes are thrown before run() writes its result line, so such a line yields a report
  // but no result.
  try {
    return run(number, body);
  } catch (const tScriptError& e) {
    r.message = "script line " + std::to_string(number) + ": " + e.message;
    r.hints = e.hints;
    out_.report(r);
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    r.message = "script line " + std::to_string(number) + ": out of memory";
    out_.report(r);
    return kExitUsage;
  }
}

int runScriptText(tHost& host, tOutput& out, const std::string& text) {
  // One runner serves the whole text, because ticket names bound by one line are used by later
  // ones.
  tScriptRunner runner(host, out);
  size_t number = 0, start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Blank and comment lines are counted too, so the numbers in messages match those of an
    // editor.
    int status = runner.line(++number, text.substr(start, end - start));
    if (status != 0) return status;
    // Without a final line break end is text.size(), so start passes the end and the loop stops; a
    // final line break adds no empty line.
    start = end + 1;
  }
  return 0;
}

int runScriptStream(tHost& host, tOutput& out, std::FILE* stream, const std::string& name,
                    bool keepGoing) {
  tScriptRunner runner(host, out);
  std::string text;
  size_t number = 0;
  int first = 0;  // the first failing line's status
  std::vector<size_t> failed;
  // A read error ends the script with kExitUsage even with keepGoing, whatever status earlier
  // lines left in first.
  auto readError = [&](int error) {
    tReport r;
    r.message = "cannot read the script " + name + ": " + std::strerror(error);
    out.report(r);
    return kExitUsage;
  };
  // The line's status; true to go on.
  auto take = [&](int status) {
    if (status == 0) return true;
    if (first == 0) first = status;
    failed.push_back(number);
    return keepGoing;
  };
  auto finish = [&]() {
    if (keepGoing && !failed.empty()) {
      std::vector<std::string> lines;
      for (size_t n : failed) lines.push_back(std::to_string(n));
      tReport r;
      r.message = std::to_string(failed.size()) + " of " + std::to_string(number) +
                  " script lines failed: " + (failed.size() == 1 ? "line " : "lines ") +
                  joinNames(lines);
      out.report(r);
    }
    return first;
  };
  for (;;) {
    // Cleared before each read, so that an error seen below belongs to this read; EIO stands in
    // when the library set no reason.
    errno = 0;
    int c = std::getc(stream);
    if (c == EOF) {
      if (std::ferror(stream)) return readError(errno != 0 ? errno : EIO);
      // A last line without a line break is run like the others.
      if (!text.empty()) take(runner.line(++number, text));
      return finish();
    }
    if (c == '\n') {
      if (!take(runner.line(++number, text))) return first;
      text.clear();
      continue;
    }
    // Past the limit (or at a NUL) the line is refused without reading on:
    // an endless stream without line breaks must not exhaust memory.
    if (c == '\0' || text.size() == kMaxScriptLine) {
      // The offending byte is added so that line() can find it: the NUL itself, or a length one
      // above the limit. A line break is tested earlier, so a line of exactly the limit is still
      // taken.
      text.push_back(static_cast<char>(c));
      take(runner.line(++number, text));
      return finish();
    }
    text.push_back(static_cast<char>(c));
  }
}

}  // namespace kelra
