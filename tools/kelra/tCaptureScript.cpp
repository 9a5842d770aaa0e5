#include "tCaptureScript.h"

#include <map>
#include <set>

#include "tReplay.h"

namespace kelra {

namespace {

std::string sessionName(const tCapturedCall& call) {
  const tJson* id = call.find("session");
  return id != nullptr && id->isNumber() ? "s" + id->text() : "";
}

}  // namespace

std::string captureScript(const tCaptureFile& capture) {
  std::string out =
      "# kelra run script written from a capture of " +
      (capture.header.program.empty() ? std::string("a host") : capture.header.program) +
      " (library " + capture.header.library + ", " + capture.header.platform + ", " +
      capture.header.start + ")\n";
  // Ticket names by session and recorded ticket; names taken by session.
  std::map<std::string, std::map<int64_t, std::string>> tickets;
  std::map<std::string, std::set<std::string>> taken;
  for (const tCapturedCall& call : capture.calls) {
    const std::string session = sessionName(call);
    tJson line = tJson::object();
    const std::string& name = call.call;
    const int32_t failure = managerFailure(call);
    const std::string operation = failure != 0 ? faultedOperation(call) : "";
    if (!operation.empty()) {
      out += "# the manager failed the next call with " + std::to_string(failure) + "\n";
      tJson fault = tJson::object();
      fault.set("op", tJson::string("injectFault"));
      fault.set("operation", tJson::string(operation));
      fault.set("status", tJson::number(failure));
      fault.set("skip", tJson::number(0));
      fault.set("times", tJson::number(1));
      out += fault.write() + "\n";
    }
    auto ticketOf = [&]() {
      const int64_t ticket = call.number("ticket");
      auto it = tickets[session].find(ticket);
      return it != tickets[session].end() ? tJson::string(it->second)
                                          : tJson::string(std::to_string(ticket));
    };
    if (name == "createSession" || name == "createSessionWithDemotionFunc") {
      const tJson* id = call.find("result");
      line.set("op", tJson::string("createSession"));
      line.set("session",
               tJson::string(id != nullptr && id->isNumber() ? "s" + id->text()
                                                             : "failed" + std::to_string(call.n)));
      line.set("name", tJson::string(call.text("name")));
      const tJson* demotion = call.find("demotion");
      line.set("demotion", tJson::boolean(demotion != nullptr && demotion->flag()));
    } else if (name == "destroySession") {
      line.set("op", tJson::string("destroySession"));
      line.set("session", tJson::string(session));
    } else if (name == "getHandledConstraints") {
      line.set("op", tJson::string("handledConstraints"));
      line.set("session", tJson::string(session));
    } else if (name == "calculateRoute") {
      line.set("op", tJson::string("calculateRoute"));
      line.set("session", tJson::string(session));
      // Documents as JSON to edit; a text that is not JSON as a string,
      // which a script passes as it stands.
      for (const char* member : {"seeds", "destinations", "modifiers"}) {
        tJson value;
        std::string error;
        const std::string given = call.text(member);
        if (!parseJson(given, value, error)) value = tJson::string(given);
        line.set(member, value);
      }
      tJson destinations, answer;
      std::string error;
      if (parseJson(call.text("destinations"), destinations, error) && destinations.isArray() &&
          parseJson(call.text("answer", "[]"), answer, error) && answer.isArray()) {
        // Each destination's name; a destination named twice gets "#2".
        tJson names = tJson::array();
        std::map<std::string, std::string> byDestination;
        bool usable = true;
        for (const tJson& d : destinations.items()) {
          if (!d.isString()) usable = false;
          if (!usable) break;
          std::string ticketName = d.text();
          for (int k = 2; taken[session].count(ticketName) != 0; ++k) {
            ticketName = d.text() + "#" + std::to_string(k);
          }
          taken[session].insert(ticketName);
          byDestination.emplace(d.text(), ticketName);
          names.append(tJson::string(ticketName));
        }
        if (usable) {
          line.set("tickets", names);
          for (const tJson& r : answer.items()) {
            const tJson* ticket = r.find("ticket");
            const tJson* destination = r.find("destination");
            int64_t t = 0;
            if (ticket == nullptr || destination == nullptr || !ticket->toInt64(t)) continue;
            auto it = byDestination.find(destination->text());
            if (it != byDestination.end()) tickets[session][t] = it->second;
          }
        }
      }
    } else if (name == "reserveRoute" || name == "programRoute" || name == "unprogramRoute" ||
               name == "unreserveRoute" || name == "destroyRoute" ||
               name == "getRouteTerminalPath") {
      static const std::map<std::string, const char*> ops = {
          {"reserveRoute", "reserve"},     {"programRoute", "program"},
          {"unprogramRoute", "unprogram"}, {"unreserveRoute", "unreserve"},
          {"destroyRoute", "destroy"},     {"getRouteTerminalPath", "path"}};
      line.set("op", tJson::string(ops.at(name)));
      line.set("session", tJson::string(session));
      line.set("ticket", ticketOf());
    } else if (name == "getAllTerminals") {
      line.set("op", tJson::string("terminals"));
      line.set("session", tJson::string(session));
    } else if (name == "demotion") {
      out += "# the demotion function of " + session + " was called here (reason " +
             std::to_string(call.number("reason")) + ")\n";
      continue;
    } else {
      continue;  // the rest of a terminal walk, and calls without an op
    }
    if (call.hasStatus() && call.number("code") != 0 && call.number("codeIn") == 0) {
      line.set("expect", tJson::number(call.number("code")));
    }
    out += line.write() + "\n";
  }
  return out;
}

}  // namespace kelra
