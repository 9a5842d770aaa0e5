// kelra hold: routes calculated, reserved (and programmed), then kept while
// the user works: until Ctrl-C, SIGTERM or the duration given, with one
// status line that changes when something happens (a demotion, the service
// gone). Then everything is given back, last route first, and kelra says
// what it gave back.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "CommandTable.h"
#include "Console.h"
#include "Text.h"
#include "commands/CommandHelpers.h"
#include "commands/RouteRequest.h"
#include "tJson.h"
#include "tSystem.h"
#include "tTable.h"

namespace kelra {

namespace {

// Filled by CLI11 during parsing. `from` and `duration` stay raw text until the command runs, when
// they are parsed and refused with a usage message if wrong.
struct tHoldCommand {
  tRouteOptions options;
  std::vector<std::string> from;
  std::string duration;
  CLI::Option* device = nullptr;
};

// A route held: its ticket and how far it got.
struct tHeld {
  uint32_t ticket = 0;
  std::string destination;
  // Each flag is set only after its call succeeded, so giveBack() can undo a route that got just
  // part of the way.
  bool reserved = false;
  bool programmed = false;
};

// "90", "90s", "500ms", "5m", "2h": milliseconds; false for anything else.
bool parseDuration(const std::string& text, uint64_t& milliseconds) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // At most nine digits keep the product within 64 bits: 999999999 hours is about 3.6e15 ms.
  if (digits == 0 || digits > 9) return false;
  uint64_t value = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
  const std::string unit = text.substr(digits);
  static const std::map<std::string, uint64_t> scale = {
      {"", 1000}, {"s", 1000}, {"ms", 1}, {"m", 60000}, {"h", 3600000}};
  auto it = scale.find(unit);
  // "500ms" gives 500 * 1 and "5m" gives 5 * 60000 = 300000. "1.5h" fails because its unit reads
  // ".5h". Zero is refused, since runHold() takes 0 as no time limit.
  if (it == scale.end() || value == 0) return false;
  milliseconds = value * it->second;
  return true;
}

std::string clockTime(std::time_t when) {
  // Local time; "HH:MM:SS" needs nine characters with its terminator.
  char text[16] = {};
  std::tm parts{};
#if defined(_WIN32)
  localtime_s(&parts, &when);
#else
  localtime_r(&when, &parts);
#endif
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

// Last ticket first, the order in which giveBack() releases them: 3, 4 and 5 held are listed as 5,
// 4, 3.
std::string tickets(const std::vector<tHeld>& held) {
  std::vector<std::string> names;
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    names.push_back(std::to_string(it->ticket));
  return joinNames(names);
}

// The status line, on a terminal rewritten in place (cut to its width),
// elsewhere one line per change.
class tStatusLine {
 public:
  // Rewriting in place needs plain text output and a terminal on standard output (descriptor 1),
  // because a carriage return would only clutter a file or pipe.
  explicit tStatusLine(tOutput& out) : out_(out), inPlace_(!out.json() && isTerminal(1)) {}
  ~tStatusLine() { end(); }

  void show(const std::string& text, const tJson& json) {
    if (out_.json()) {
      out_.line(json.write());
    } else if (inPlace_) {
      // Room is left for the terminal's echo of ^C, which end() covers;
      // blanks cover a longer line before (no escape sequences: a console
      // without them shows the same).
      size_t width = out_.width();
      // At width 80 a longer text is cut to 77 characters, since a line that wrapped could not be
      // overwritten by a carriage return. The test for more than 4 also keeps the unsigned
      // subtraction from wrapping around.
      std::string next = width > 4 && text.size() > width - 3 ? text.substr(0, width - 3) : text;
      std::fputs(("\r" + cover(next)).c_str(), stdout);
      shown_ = next;
    } else {
      out_.line(text);
    }
    std::fflush(stdout);
  }
  // Leaves the line as it is, for what follows below it.
  void end() {
    // shown_ is filled only by in-place output, so this prints nothing in the other modes, nor on
    // the second call from the destructor. The three extra blanks fit in the room show() left
    // free.
    if (!shown_.empty()) std::fputs(("\r" + cover(shown_ + "   ") + "\n").c_str(), stdout);
    shown_.clear();
    std::fflush(stdout);
  }

 private:
  // `text` with blanks over what is left of the line shown before.
  std::string cover(const std::string& text) const {
    // After a line of 60 characters, a text of 50 gets 10 blanks, so no tail of the old line
    // remains.
    return text.size() >= shown_.size() ? text
                                        : text + std::string(shown_.size() - text.size(), ' ');
  }

  tOutput& out_;
  const bool inPlace_;
  std::string shown_;  // the line on the terminal now
};

// Gives back every route held, last first, then the session; says so.
void giveBack(tHost& host, tHostSession& session, std::vector<tHeld>& held, tOutput& out) {
  // Each route is undone in the reverse of how it was built: unprogram, unreserve, destroy. The
  // flags skip steps that never happened, which lets failures halfway through runHold() use the
  // same code.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->programmed) host.x().unprogramRoute(session.handle, it->ticket);
    if (it->reserved) host.x().unreserveRoute(session.handle, it->ticket);
    host.destroyRoute(session, it->ticket);
  }
  // The chassis name is copied first because the message is printed after the session is closed,
  // when `session` must not be read any more.
  const std::string chassis = session.chassis;
  const size_t count = held.size();
  const std::string list = tickets(held);
  host.close(&session);
  if (out.json()) {
    tJson j = tJson::object();
    j.set("gaveBack", tJson::number(static_cast<int64_t>(count)));
    tJson t = tJson::array();
    for (auto it = held.rbegin(); it != held.rend(); ++it) t.append(tJson::number(it->ticket));
    j.set("tickets", std::move(t));
    j.set("session", tJson::string(chassis));
    out.line(j.write());
  } else if (count == 0) {
    out.line("gave back the session " + chassis + " (no route was held)");
  } else {
    out.line("gave back " + std::to_string(count) + (count == 1 ? " route" : " routes") +
             " (ticket" + (count == 1 ? " " : "s ") + list + ", last first) and the session " +
             chassis);
  }
  held.clear();
}

// Holding is all or nothing: one destination without a route, or one failed reservation, gives
// back everything taken so far. The stop request is looked at only in the waiting loop, so one
// made during the set-up takes effect on the first pass there.
int runHold(tContext& c, const tRouteOptions& o, uint64_t forMilliseconds) {
  tHost& host = *c.host;
  tOutput& out = c.out;
  catchStopRequests();  // from here on Ctrl-C gives back whatever is held
  tHostSession* session = openSession(host, out, o.session, true);
  if (session == nullptr) return kExitCallFailed;
  std::vector<tHeld> held;
  // An empty message reports the call with its status; otherwise the message stands alone. The
  // report comes before giving back, so the cause is printed above the summary.
  auto fail = [&](const std::string& step, tHostStatus& status, const std::string& message) {
    if (message.empty()) {
      reportCall(out, step, status);
    } else {
      tReport r;
      r.message = message;
      out.report(r);
    }
    giveBack(host, *session, held, out);
    return kExitCallFailed;
  };

  tHostStatus status;
  std::string answer =
      host.calculate(*session, seedsText(o), destinationsText(o.to), modifiersText(o), status);
  if (status.failed()) return fail("calculateRoute", status, "");
  tJson results;
  std::string error;
  if (!parseJson(answer, results, error) || !results.isArray()) {
    return fail("calculateRoute", status, "unreadable answer of calculateRoute: " + answer);
  }
  tTable table({{"destination"}, {"ticket"}, {"cost"}, {"path", 0, true}, {"state", 1}});
  // Starts with everything asked for and loses one entry per result, so what remains has no route.
  // A destination given twice needs two results: with only one, the second entry stays and the
  // hold is refused.
  std::vector<std::string> unrouted = o.to;
  for (const tJson& r : results.items()) {
    int64_t ticket = 0, cost = 0;
    const tJson* d = r.find("destination");
    if (d == nullptr || !r.find("ticket")->toInt64(ticket)) continue;
    r.find("cost")->toInt64(cost);
    tHeld h;
    h.ticket = static_cast<uint32_t>(ticket);
    h.destination = d->text();
    // Recorded before any reservation, so that even a route which is only calculated gets
    // destroyed if a later step fails.
    held.push_back(h);
    for (auto it = unrouted.begin(); it != unrouted.end(); ++it) {
      if (*it == h.destination) {
        unrouted.erase(it);
        break;
      }
    }
  }
  if (!unrouted.empty()) {
    return fail(
        "", status,
        "no route to " + orList(unrouted) + "; 'kelra route' with the same options says why");
  }
  for (tHeld& h : held) {
    std::string pathText = host.path(*session, h.ticket, status);
    host.x().reserveRoute(session->handle, h.ticket, nullptr, status.get());
    if (status.failed())
      return fail("reserveRoute of ticket " + std::to_string(h.ticket), status, "");
    h.reserved = true;
    if (o.program) {
      host.x().programRoute(session->handle, h.ticket, status.get());
      if (status.failed()) {
        return fail("programRoute of ticket " + std::to_string(h.ticket), status, "");
      }
      h.programmed = true;
    }
    tJson path;
    std::string joined;
    // The path is only for display; one that cannot be read leaves the text empty and does not
    // stop the hold.
    if (parseJson(pathText, path, error)) {
      for (const tJson& p : path.items()) joined += (joined.empty() ? "" : " -> ") + p.text();
    }
    if (out.json()) {
      tJson j = tJson::object();
      j.set("destination", tJson::string(h.destination));
      j.set("ticket", tJson::number(h.ticket));
      j.set("path", path);
      j.set("state", tJson::string(h.programmed ? "programmed" : "reserved"));
      out.line(j.write());
    } else {
      // tHeld does not keep the cost, so it is looked up again by ticket; "-" stays if none
      // matches.
      std::string cost = "-";
      for (const tJson& r : results.items()) {
        int64_t t = 0;
        if (r.find("ticket")->toInt64(t) && static_cast<uint32_t>(t) == h.ticket) {
          cost = r.find("cost")->write();
        }
      }
      table.add({h.destination, std::to_string(h.ticket), cost, joined,
                 h.programmed ? "programmed" : "reserved"});
    }
  }
  if (!out.json()) printTable(out, table);

  const std::string state = o.program ? "programmed" : "reserved";
  const std::time_t since = std::time(nullptr);
  // The duration is measured on the steady clock, so setting the system time cannot shorten or
  // stretch it; `since` is wall-clock time and serves only for display.
  const auto start = std::chrono::steady_clock::now();
  const std::string until = forMilliseconds > 0 ? "the time given or Ctrl-C" : "Ctrl-C";
  // A value the count does not start at, so the first pass differs from it and shows the line even
  // with 0 demotions.
  uint32_t demotions = ~0u;
  bool lostShown = false;
  std::string lost;
  tStatusLine line(out);
  for (;;) {
    const uint32_t seen = session->demotions->calls();
    const bool gone = !managerService(lost);
    // The loop looks every 50 ms but prints only on a change, so output to a file or pipe gets one
    // line per event.
    if (seen != demotions || gone != lostShown) {
      demotions = seen;
      lostShown = gone;
      std::string text = "holding " + std::to_string(held.size()) +
                         (held.size() == 1 ? " route" : " routes") + " on " + o.session + ", " +
                         state + ", since " + clockTime(since) + "; " + std::to_string(seen) +
                         (seen == 1 ? " demotion" : " demotions") + " seen";
      text += gone ? "; the service is gone" : "; until " + until;
      tJson j = tJson::object();
      j.set("holding", tJson::number(static_cast<int64_t>(held.size())));
      j.set("session", tJson::string(o.session));
      j.set("state", tJson::string(state));
      j.set("since", tJson::string(clockTime(since)));
      j.set("demotions", tJson::number(seen));
      j.set("service", tJson::boolean(!gone));
      line.show(text, j);
    }
    // Tested after the line is shown, so the news that the service is gone still appears before
    // the loop ends.
    if (stopRequested() || gone) break;
    // 0 stands for no limit. With 500 ms, the loop ends on the first pass at or after that time,
    // so roughly up to one 50 ms sleep late.
    if (forMilliseconds > 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(forMilliseconds)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Finishes the line in place with a newline first; otherwise the summary would be printed onto
  // it.
  line.end();
  giveBack(host, *session, held, out);
  return 0;  // a lost service ends kelra with its own status (main)
}

}  // namespace

tRun setUpHold(CLI::App& sub) {
  // CLI11 keeps references into this object until parsing is done, so it lives on the heap and the
  // returned function shares it.
  auto cmd = std::make_shared<tHoldCommand>();
  tRouteOptions& o = cmd->options;
  addRouteEndOptions(sub, o, cmd->from, cmd->device);
  sub.add_option("--bus-type", o.busType, "required trigger bus type")
      ->type_name("TYPE")
      ->check(CLI::IsMember(busTypeNames()));
  sub.add_option("--wired-or", o.wiredOrGroup, "MRU-compatible wired-OR group")->type_name("GROUP");
  sub.add_flag("--program", o.program, "program the routes too (they are always reserved)");
  sub.add_option("--for", cmd->duration,
                 "give everything back after this long (90, 90s, 500ms, 5m, 2h); default: "
                 "until Ctrl-C or SIGTERM")
      ->type_name("DURATION");
  return [cmd](tContext& c) {
    // The seeds are parsed into a copy, leaving the object bound to the options as CLI11 filled
    // it.
    tRouteOptions options = cmd->options;
    std::string error;
    if (!parseSeedOptions(cmd->from, options.from, error)) {
      c.out.usage("hold", error);
      return kExitUsage;
    }
    uint64_t milliseconds = 0;
    if (!cmd->duration.empty() && !parseDuration(cmd->duration, milliseconds)) {
      c.out.usage("hold", "--for " + cmd->duration +
                              ": a duration is a number with s, ms, m or h (90s, 500ms, 5m)");
      return kExitUsage;
    }
    // Counting the option tells a device that was given from one left out, whatever its text.
    options.hasDevice = cmd->device->count() > 0;
    options.reserve = true;
    return runHold(c, options, milliseconds);
  };
}

}  // namespace kelra
