#include "tCaptureView.h"

#include <cstdio>
#include <map>

namespace kelra {

namespace {

struct tState {
  std::string state;
  uint64_t at = 0;
};

struct tRouteLine {
  int64_t ticket = 0;
  std::string destination;
  std::string source;
  std::vector<tState> states;
};

struct tEvent {
  uint64_t at = 0;
  std::string kind;  // "failure", "demotion"
  std::string call;
  int64_t ticket = -1;
  int32_t code = 0;
  uint32_t thread = 0;
  int64_t reason = 0;
};

struct tSessionLine {
  int64_t id = 0;
  std::string name;
  uint64_t created = 0, destroyed = 0;
  bool ended = false;
  std::map<int64_t, tRouteLine> routes;
  std::vector<tEvent> events;
};

uint64_t endOf(const tCapturedCall& c) { return c.start + c.ns; }

std::map<int64_t, tSessionLine> timelines(const tCaptureFile& capture) {
  std::map<int64_t, tSessionLine> sessions;
  for (const tCapturedCall& c : capture.calls) {
    const std::string& call = c.call;
    if (call == "createSession" || call == "createSessionWithDemotionFunc") {
      const tJson* id = c.find("result");
      int64_t n = 0;
      if (id == nullptr || !id->toInt64(n)) continue;
      tSessionLine& s = sessions[n];
      s.id = n;
      s.name = c.text("name");
      s.created = endOf(c);
      continue;
    }
    const tJson* id = c.find("session");
    int64_t n = 0;
    if (id == nullptr || !id->toInt64(n) || sessions.count(n) == 0) continue;
    tSessionLine& s = sessions[n];
    const int64_t ticket = c.number("ticket", -1);
    if (call == "demotion") {
      tEvent e;
      e.at = c.start;
      e.kind = "demotion";
      e.call = call;
      e.thread = c.thread;
      e.reason = c.number("reason");
      s.events.push_back(e);
      continue;
    }
    const bool failed = c.hasStatus() && c.number("code") < 0 && c.number("codeIn") >= 0;
    if (failed) {
      tEvent e;
      e.at = endOf(c);
      e.kind = "failure";
      e.call = call;
      e.ticket = ticket;
      e.code = static_cast<int32_t>(c.number("code"));
      e.thread = c.thread;
      s.events.push_back(e);
      continue;
    }
    if (c.hasStatus() && c.number("codeIn") < 0) continue;  // did nothing
    auto move = [&](const char* state) {
      auto it = s.routes.find(ticket);
      if (it != s.routes.end()) it->second.states.push_back({state, endOf(c)});
    };
    if (call == "calculateRoute") {
      tJson answer;
      std::string error;
      if (!parseJson(c.text("answer", "[]"), answer, error) || !answer.isArray()) continue;
      for (const tJson& r : answer.items()) {
        const tJson* t = r.find("ticket");
        const tJson* d = r.find("destination");
        int64_t number = 0;
        if (t == nullptr || !t->toInt64(number)) continue;
        tRouteLine& route = s.routes[number];
        route.ticket = number;
        route.destination = d != nullptr && d->isString() ? d->text() : "";
        route.states.push_back({"calculated", endOf(c)});
      }
    } else if (call == "reserveRoute") {
      move("reserved");
    } else if (call == "programRoute") {
      move("programmed");
    } else if (call == "unprogramRoute") {
      auto it = s.routes.find(ticket);
      if (it != s.routes.end() && !it->second.states.empty() &&
          it->second.states.back().state == "programmed") {
        move("reserved");
      }
    } else if (call == "unreserveRoute") {
      auto it = s.routes.find(ticket);
      if (it != s.routes.end() && !it->second.states.empty() &&
          it->second.states.back().state == "reserved") {
        move("calculated");
      }
    } else if (call == "destroyRoute") {
      auto it = s.routes.find(ticket);
      if (it != s.routes.end() &&
          (it->second.states.empty() || it->second.states.back().state != "destroyed")) {
        move("destroyed");
      }
    } else if (call == "getRouteTerminalPath") {
      tJson path;
      std::string error;
      auto it = s.routes.find(ticket);
      if (it != s.routes.end() && parseJson(c.text("answer", "[]"), path, error) &&
          path.isArray() && !path.items().empty() && path.items().front().isString()) {
        it->second.source = path.items().front().text();
      }
    } else if (call == "destroySession") {
      s.destroyed = endOf(c);
      s.ended = true;
    }
  }
  return sessions;
}

std::string milliseconds(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
  return text;
}

std::string microseconds(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / 1e3);
  return text;
}

std::string nameOfCode(int32_t code) {
  const std::string name = codeName(code);
  return name.empty() ? std::to_string(code) : std::to_string(code) + " " + name;
}

}  // namespace

std::vector<std::string> captureTimelineText(const tCaptureFile& capture) {
  std::vector<std::string> out;
  out.push_back("capture of " +
                (capture.header.program.empty() ? std::string("a host") : capture.header.program) +
                " (pid " + std::to_string(capture.header.pid) + ", library " +
                capture.header.library + ", " + capture.header.platform + ", " +
                capture.header.start + "): " + std::to_string(capture.calls.size()) + " records" +
                (capture.lost > 0 ? ", " + std::to_string(capture.lost) + " lost" : ""));
  for (const auto& entry : timelines(capture)) {
    const tSessionLine& s = entry.second;
    out.push_back("session " + std::to_string(s.id) + " " + s.name + ": created at " +
                  milliseconds(s.created) +
                  (s.ended ? ", destroyed at " + milliseconds(s.destroyed) : ", not destroyed"));
    for (const auto& r : s.routes) {
      const tRouteLine& route = r.second;
      std::string line = "  ticket " + std::to_string(route.ticket) + " " +
                         (route.source.empty() ? "" : route.source + " -> ") + route.destination +
                         ":";
      for (size_t i = 0; i < route.states.size(); ++i) {
        const tState& st = route.states[i];
        line += (i == 0 ? " " : ", ") + st.state;
        if (st.state == "destroyed") {
          line += " at " + milliseconds(st.at);
        } else if (i + 1 < route.states.size()) {
          line += " " + milliseconds(route.states[i + 1].at - st.at);
        } else {
          line += " from " + milliseconds(st.at);
        }
      }
      out.push_back(line);
    }
    for (const tEvent& e : s.events) {
      if (e.kind == "failure") {
        out.push_back("  failed at " + milliseconds(e.at) + ": " + e.call +
                      (e.ticket >= 0 ? " ticket " + std::to_string(e.ticket) : "") + ": " +
                      nameOfCode(e.code));
      } else {
        out.push_back("  demotion at " + milliseconds(e.at) + " (reason " +
                      std::to_string(e.reason) + ", thread " + std::to_string(e.thread) + ")");
      }
    }
  }
  return out;
}

tJson captureTimelineJson(const tCaptureFile& capture) {
  tJson sessions = tJson::array();
  for (const auto& entry : timelines(capture)) {
    const tSessionLine& s = entry.second;
    tJson o = tJson::object();
    o.set("session", tJson::number(s.id));
    o.set("name", tJson::string(s.name));
    o.set("created", tJson::number(static_cast<int64_t>(s.created)));
    o.set("destroyed", s.ended ? tJson::number(static_cast<int64_t>(s.destroyed)) : tJson());
    tJson routes = tJson::array();
    for (const auto& r : s.routes) {
      tJson route = tJson::object();
      route.set("ticket", tJson::number(r.second.ticket));
      route.set("source", r.second.source.empty() ? tJson() : tJson::string(r.second.source));
      route.set("destination", tJson::string(r.second.destination));
      tJson states = tJson::array();
      for (size_t i = 0; i < r.second.states.size(); ++i) {
        const tState& st = r.second.states[i];
        tJson state = tJson::object();
        state.set("state", tJson::string(st.state));
        state.set("at", tJson::number(static_cast<int64_t>(st.at)));
        const bool last = i + 1 == r.second.states.size();
        state.set("ns",
                  last ? tJson()
                       : tJson::number(static_cast<int64_t>(r.second.states[i + 1].at - st.at)));
        states.append(state);
      }
      route.set("states", states);
      routes.append(route);
    }
    o.set("routes", routes);
    tJson failures = tJson::array();
    tJson demotions = tJson::array();
    for (const tEvent& e : s.events) {
      tJson event = tJson::object();
      event.set("at", tJson::number(static_cast<int64_t>(e.at)));
      event.set("thread", tJson::number(e.thread));
      if (e.kind == "failure") {
        event.set("call", tJson::string(e.call));
        event.set("ticket", e.ticket >= 0 ? tJson::number(e.ticket) : tJson());
        event.set("code", tJson::number(e.code));
        event.set("codeName", tJson::string(codeName(e.code)));
        failures.append(event);
      } else {
        event.set("reason", tJson::number(e.reason));
        demotions.append(event);
      }
    }
    o.set("failures", failures);
    o.set("demotions", demotions);
    sessions.append(o);
  }
  tJson out = tJson::object();
  out.set("sessions", sessions);
  return out;
}

std::string captureTraceEvents(const tCaptureFile& capture) {
  const std::string pid = std::to_string(capture.header.pid);
  std::string out = "{\"displayTimeUnit\":\"ns\",\"traceEvents\":[\n";
  bool first = true;
  auto add = [&](const std::string& event) {
    out += (first ? "" : ",\n") + event;
    first = false;
  };
  tJson process = tJson::object();
  process.set("name", tJson::string((capture.header.program.empty() ? std::string("host")
                                                                    : capture.header.program) +
                                    " (qzkelra " + capture.header.library + ")"));
  add("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + pid +
      ",\"tid\":0,\"args\":" + process.write() + "}");
  std::map<uint32_t, bool> threads;
  for (const tCapturedCall& c : capture.calls) {
    if (!threads.emplace(c.thread, true).second) continue;
    add("{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + pid +
        ",\"tid\":" + std::to_string(c.thread) + ",\"args\":{\"name\":\"thread " +
        std::to_string(c.thread) + "\"}}");
  }
  for (const tCapturedCall& c : capture.calls) {
    tJson args = tJson::object();
    args.set("n", tJson::number(static_cast<int64_t>(c.n)));
    for (const char* member :
         {"session", "ticket", "iterator", "name", "destinations", "attribute", "reason", "code"}) {
      if (const tJson* value = c.find(member)) args.set(member, *value);
    }
    if (c.hasStatus() && c.number("code") != 0) {
      args.set("codeName", tJson::string(codeName(static_cast<int32_t>(c.number("code")))));
    }
    const std::string common = "\"pid\":" + pid + ",\"tid\":" + std::to_string(c.thread) +
                               ",\"ts\":" + microseconds(c.start);
    if (c.call == "demotion") {
      add("{\"name\":\"demotion\",\"cat\":\"host\",\"ph\":\"i\",\"s\":\"t\"," + common +
          ",\"args\":" + args.write() + "}");
    } else {
      add("{\"name\":" + tJson::string(c.call).write() + ",\"cat\":\"qzkelra\",\"ph\":\"X\"," +
          common + ",\"dur\":" + microseconds(c.ns) + ",\"args\":" + args.write() + "}");
    }
  }
  out += "\n]}\n";
  return out;
}

}  // namespace kelra
