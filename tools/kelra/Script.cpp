// kelra run: one call per script line, one result line per call.
//
//   {"op":"createSession","session":"s","name":"PXIChassis1","demotion":true}
//   {"op":"calculateRoute","session":"s","seeds":[...],"destinations":[...],
//    "modifiers":{...},"tickets":["a"]}
//   {"op":"reserve","session":"s","ticket":"a","expect":-54010}
//
// A line's call fails the script when its code is negative, or differs from
// "expect" when the line gives one.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

#include "Commands.h"
#include "qzkelu/qzkelu_sim.h"
#include "tJson.h"

namespace kelra {

namespace {

// A mistake in the script itself (not a failing call): line number and text.
struct tScriptError {
  std::string message;
};

class tScriptRunner {
 public:
  explicit tScriptRunner(tHost& host) : host_(host) {}

  // Runs one line; returns the exit status to stop with, or 0 to go on.
  int line(size_t number, const std::string& text) {
    tJson call;
    std::string error;
    if (!parseJson(text, call, error)) throw tScriptError{"not JSON: " + error};
    if (!call.isObject()) throw tScriptError{"a line must be a JSON object"};
    const std::string op = textMember(call, "op");
    tHostStatus status;
    std::string answer = "null";
    int32_t code = 0;
    bool isSimulator = false;
    std::string failure;  // a condition of the line that did not hold
    std::string label = op;

    if (op == "createSession") {
      std::string alias = textMember(call, "session");
      if (host_.find(alias) != nullptr) throw tScriptError{"session \"" + alias + "\" exists"};
      const tJson* name = call.find("name");
      std::string chassis = name != nullptr ? checkedText(*name, "name") : alias;
      host_.open(alias, chassis, flagMember(call, "demotion", false), status);
      label = "createSession(\"" + chassis + "\")";
    } else if (op == "destroySession") {
      tHostSession& s = session(call);
      tickets_.erase(s.alias);
      host_.close(&s);
    } else if (op == "calculateRoute") {
      tHostSession& s = session(call);
      std::string seeds = requestText(call, "seeds", nullptr);
      std::string destinations = requestText(call, "destinations", nullptr);
      std::string modifiers = requestText(call, "modifiers", "{}");
      std::string result = host_.calculate(s, seeds, destinations, modifiers, status);
      if (!status.failed()) {
        answer = result;
        nameTickets(call, s, result);
      }
    } else if (op == "reserve" || op == "program") {
      tHostSession& s = session(call);
      uint32_t t = ticket(call, s);
      if (op == "reserve") {
        host_.x().reserveRoute(s.handle, t, nullptr, status.get());
      } else {
        host_.x().programRoute(s.handle, t, status.get());
      }
      label = op + "Route of ticket " + std::to_string(t);
    } else if (op == "unprogram" || op == "unreserve" || op == "destroy") {
      tHostSession& s = session(call);
      uint32_t t = ticket(call, s);
      if (op == "unprogram") host_.x().unprogramRoute(s.handle, t);
      if (op == "unreserve") host_.x().unreserveRoute(s.handle, t);
      if (op == "destroy") host_.destroyRoute(s, t);
    } else if (op == "path") {
      tHostSession& s = session(call);
      uint32_t t = ticket(call, s);
      std::string result = host_.path(s, t, status);
      if (!status.failed()) answer = result;
      label = "getRouteTerminalPath of ticket " + std::to_string(t);
    } else if (op == "handledConstraints") {
      tHostSession& s = session(call);
      tHostText text;
      host_.x().getHandledConstraints(s.handle, text.slot(), status.get());
      if (!status.failed()) answer = text.str();
    } else if (op == "terminals") {
      tHostSession& s = session(call);
      const tJson* busType = call.find("busType");
      std::string filter = busType != nullptr ? checkedText(*busType, "busType") : "";
      std::string list;  // the rows' objects, comma-separated
      for (const tTerminalRow& t : host_.adaptor().terminals(s.handle, status)) {
        if (!filter.empty() && t.busType != filter) continue;
        if (!list.empty()) list += ',';
        list += terminalJson(t);
      }
      if (!status.failed()) answer = "[" + list + "]";
    } else if (op == "waitDemotion") {
      tHostSession& s = session(call);
      if (!s.demotions) throw tScriptError{"session \"" + s.alias + "\" has no demotion function"};
      uint32_t count = numberMember(call, "count", 1);
      uint32_t timeout = numberMember(call, "timeoutMs", 5000);
      uint32_t seen = s.demotions->waitFor(count, timeout);
      tJson o = tJson::object();
      o.set("calls", tJson::number(seen));
      o.set("reason", tJson::number(s.demotions->lastReason()));
      answer = o.write();
      if (seen < count) {
        failure = "waitDemotion: " + std::to_string(seen) + " of " + std::to_string(count) +
                  " demotion calls within " + std::to_string(timeout) + " ms";
      }
    } else if (op == "demote") {
      isSimulator = true;
      code = qzkelu_sim_demote(textMember(call, "bus").c_str());
    } else if (op == "postEvent") {
      isSimulator = true;
      code = qzkelu_sim_postEvent(numberMember(call, "kind", 2), textMember(call, "bus").c_str());
    } else if (op == "failObservers") {
      isSimulator = true;
      qzkelu_sim_failObservers();
    } else if (op == "injectFault") {
      isSimulator = true;
      const tJson* st = call.find("status");
      int64_t faultStatus = 0;
      if (st == nullptr || !st->toInt64(faultStatus))
        throw tScriptError{"\"status\" must be a number"};
      code = qzkelu_sim_injectFault(textMember(call, "operation").c_str(),
                                    static_cast<int32_t>(faultStatus),
                                    numberMember(call, "skip", 0), numberMember(call, "times", 1));
    } else if (op == "clearFaults") {
      isSimulator = true;
      qzkelu_sim_clearFaults();
    } else if (op == "snapshot") {
      isSimulator = true;
      answer = systemSnapshot();
    } else {
      throw tScriptError{"unknown op \"" + op + "\""};
    }
    if (!isSimulator) code = status.code();

    tJson result = tJson::object();
    result.set("line", tJson::number(static_cast<int64_t>(number)));
    result.set("op", tJson::string(op));
    result.set("code", tJson::number(code));
    std::string line = result.write();
    line.pop_back();
    line += ",\"details\":" + (status.failed() ? status.details() : std::string("null"));
    line += ",\"answer\":" + answer + "}";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    const tJson* expect = call.find("expect");
    int64_t expected = 0;
    if (expect != nullptr && !expect->toInt64(expected))
      throw tScriptError{"\"expect\" must be a number"};
    bool ok = expect != nullptr ? code == expected : code >= 0;
    if (!ok) {
      std::string what = "script line " + std::to_string(number) + ": " + label;
      if (expect != nullptr) what += " (expected status " + std::to_string(expected) + ")";
      if (isSimulator) {
        std::fprintf(stderr, "kelra: %s failed with status %d\n", what.c_str(),
                     static_cast<int>(code));
      } else {
        printError(what, status);
      }
      return kExitCallFailed;
    }
    if (!failure.empty()) {
      std::fprintf(stderr, "kelra: script line %s: %s\n", std::to_string(number).c_str(),
                   failure.c_str());
      return kExitCallFailed;
    }
    return 0;
  }

 private:
  static std::string checkedText(const tJson& value, const char* name) {
    if (!value.isString()) throw tScriptError{std::string("\"") + name + "\" must be a string"};
    return value.text();
  }
  static std::string textMember(const tJson& call, const char* name) {
    const tJson* value = call.find(name);
    if (value == nullptr) throw tScriptError{std::string("missing \"") + name + "\""};
    return checkedText(*value, name);
  }
  static bool flagMember(const tJson& call, const char* name, bool fallback) {
    const tJson* value = call.find(name);
    if (value == nullptr) return fallback;
    if (!value->isBool()) throw tScriptError{std::string("\"") + name + "\" must be true or false"};
    return value->flag();
  }
  static uint32_t numberMember(const tJson& call, const char* name, uint32_t fallback) {
    const tJson* value = call.find(name);
    if (value == nullptr) return fallback;
    int64_t n = 0;
    if (!value->toInt64(n) || n < 0 || n > 0xFFFFFFFFll) {
      throw tScriptError{std::string("\"") + name + "\" must be an unsigned 32-bit number"};
    }
    return static_cast<uint32_t>(n);
  }
  // A request text: a string is passed as it stands (so that malformed texts
  // can be tried), any other value as compact JSON.
  static std::string requestText(const tJson& call, const char* name, const char* fallback) {
    const tJson* value = call.find(name);
    if (value == nullptr) {
      if (fallback == nullptr) throw tScriptError{std::string("missing \"") + name + "\""};
      return fallback;
    }
    return value->isString() ? value->text() : value->write();
  }

  tHostSession& session(const tJson& call) {
    std::string alias = textMember(call, "session");
    tHostSession* s = host_.find(alias);
    if (s == nullptr) throw tScriptError{"no session \"" + alias + "\""};
    return *s;
  }
  uint32_t ticket(const tJson& call, tHostSession& s) {
    const tJson* value = call.find("ticket");
    if (value == nullptr) throw tScriptError{"missing \"ticket\""};
    if (value->isString()) {
      auto& names = tickets_[s.alias];
      auto it = names.find(value->text());
      if (it == names.end()) throw tScriptError{"no ticket named \"" + value->text() + "\""};
      return it->second;
    }
    return numberMember(call, "ticket", 0);
  }
  void nameTickets(const tJson& call, tHostSession& s, const std::string& answer) {
    const tJson* names = call.find("tickets");
    if (names == nullptr) return;
    if (!names->isArray()) throw tScriptError{"\"tickets\" must be an array of names"};
    std::vector<uint32_t> numbers;
    answerTickets(answer, numbers);
    for (size_t i = 0; i < names->items().size() && i < numbers.size(); ++i) {
      tickets_[s.alias][checkedText(names->items()[i], "tickets")] = numbers[i];
    }
  }

  tHost& host_;
  std::map<std::string, std::map<std::string, uint32_t>> tickets_;  // by session alias
};

}  // namespace

int runScript(tHost& host, const std::string& script) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (script != "-") {
    file.open(script);
    if (!file) {
      std::fprintf(stderr, "kelra: cannot read the script %s\n", script.c_str());
      return kExitUsage;
    }
    in = &file;
  }
  tScriptRunner runner(host);
  std::string text;
  size_t number = 0;
  while (std::getline(*in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] == '#') continue;
    try {
      int exitStatus = runner.line(number, text);
      if (exitStatus != 0) return exitStatus;
    } catch (const tScriptError& e) {
      std::fprintf(stderr, "kelra: script line %s: %s\n", std::to_string(number).c_str(),
                   e.message.c_str());
      return kExitUsage;
    }
  }
  return 0;
}

}  // namespace kelra
