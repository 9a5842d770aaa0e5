// kelra route: routes calculated from seeds to destinations, optionally
// reserved and programmed; a destination without a route comes with the
// reason, found by asking the adaptor again.
#include <algorithm>
#include <map>
#include <memory>

#include "CommandTable.h"
#include "Text.h"
#include "commands/CommandHelpers.h"
#include "commands/RouteRequest.h"
#include "tJson.h"
#include "tSystem.h"
#include "tTable.h"

namespace kelra {

namespace {

// The options as CLI11 fills them. The --from texts stay raw here until the command runs, because
// parsing them can fail with a usage error, and device is kept to ask later whether --device was
// given.
struct tRouteCommand {
  tRouteOptions options;
  std::vector<std::string> from;
  CLI::Option* device = nullptr;
};

// Unknown seed and destination names, each reported with what is close.
// True when every name is a terminal of the session.
bool namesKnown(const tRouteOptions& o, const std::vector<tTerminalRow>& terminals,
                std::string& message, std::vector<std::string>& hints) {
  std::vector<std::string> names;
  for (const tTerminalRow& t : terminals) names.push_back(t.name);
  // Returns at the first unknown name, with seeds checked before destinations, so message and
  // hints describe one name only.
  auto check = [&](const std::string& name, const char* option) {
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    message = "unknown terminal \"" + name + "\" (" + option + ") in session " + o.session;
    std::vector<std::string> close = closestNames(name, names);
    // The suggestion is left out when nothing is close; the hint that names the listing command is
    // added either way.
    if (!close.empty()) hints.push_back("did you mean " + orList(close) + "?");
    hints.push_back("'kelra terminals --session " + o.session + "' lists them");
    return false;
  };
  for (const tSeedOption& s : o.from) {
    if (!check(s.terminal, "--from")) return false;
  }
  for (const std::string& d : o.to) {
    if (!check(d, "--to")) return false;
  }
  return true;
}

// Whether a calculation with `modified` options routes `destination`; the
// routes it made are destroyed at once.
bool routesWith(tHost& host, tHostSession& session, const tRouteOptions& modified,
                const std::string& destination) {
  // A status of its own keeps a failed trial from showing up in the caller's status.
  tHostStatus status;
  std::string answer = host.calculate(session, seedsText(modified), destinationsText({destination}),
                                      modifiersText(modified), status);
  std::vector<uint32_t> tickets;
  // A failed call or an unreadable answer counts as "no route", so the caller moves on to its next
  // trial.
  if (status.failed() || !answerTickets(answer, tickets)) return false;
  // Trial tickets would otherwise stay in the session next to the routes the user asked for.
  for (uint32_t t : tickets) host.destroyRoute(session, t);
  return !tickets.empty();
}

// Why `destination` got no route, found by asking the adaptor again with one
// requirement dropped at a time.
std::string unroutedReason(tHost& host, tHostSession& session, const tRouteOptions& o,
                           const std::string& destination) {
  // Each trial starts from a fresh copy of the full options and changes a single one, so a route
  // that turns up can be put down to that option. The first trial that succeeds gives the reason,
  // and options that were not given are not tried.
  if (!o.busType.empty()) {
    tRouteOptions m = o;
    m.busType.clear();
    if (routesWith(host, session, m, destination)) {
      return "the bus type filter --bus-type " + o.busType +
             " leaves out every route found without it";
    }
  }
  if (!o.wiredOrGroup.empty()) {
    tRouteOptions m = o;
    m.wiredOrGroup.clear();
    if (routesWith(host, session, m, destination)) {
      return "its lines are held by routes of another wired-OR group than " + o.wiredOrGroup;
    }
  }
  if (!o.ignoreReservations) {
    tRouteOptions m = o;
    m.ignoreReservations = true;
    if (routesWith(host, session, m, destination)) {
      return "the manager refused every candidate: their lines are reserved by other routes";
    }
  }
  // Reached when no trial found a route, or when there was no requirement to drop.
  return "no seed shares a line with it";
}

// Calculates all routes with one call, collects the reasons for the destinations left out, then
// handles the destinations in the order given: read the path, reserve, program, print. A failed
// call ends the command at once, while a missing route is noted and the rest goes on.
int runRoute(tContext& c, const tRouteOptions& o) {
  tHost& host = *c.host;
  tHostSession* session = openSession(host, c.out, o.session, false);
  if (session == nullptr) return kExitCallFailed;

  std::string message;
  std::vector<std::string> hints;
  {
    // The name check has its own status, so a failed listing does not stop the calculation. Its
    // findings are not an error by themselves: they are only used to explain a calculation that
    // fails.
    tHostStatus status;
    std::vector<tTerminalRow> terminals = host.adaptor().terminals(session->handle, status);
    if (!status.failed()) namesKnown(o, terminals, message, hints);
  }
  tHostStatus status;
  std::string answer =
      host.calculate(*session, seedsText(o), destinationsText(o.to), modifiersText(o), status);
  if (status.failed()) {
    reportCall(c.out, "calculateRoute", status, message, hints);
    return kExitCallFailed;
  }
  tJson results;
  std::string error;
  // An answer that parses but is not an array is refused too, because the loop below walks its
  // items.
  if (!parseJson(answer, results, error) || !results.isArray()) {
    tReport r;
    r.message = "unreadable answer of calculateRoute: " + answer;
    c.out.report(r);
    return kExitCallFailed;
  }
  // One result per routed destination, in the order of the destinations.
  std::map<std::string, std::vector<const tJson*>> byDestination;
  // The map keeps pointers into results, so results must stay alive and unchanged until the last
  // destination is handled.
  for (const tJson& r : results.items()) {
    if (const tJson* d = r.find("destination")) byDestination[d->text()].push_back(&r);
  }
  tTable table(
      {{"destination"}, {"ticket"}, {"cost"}, {"seed", 2}, {"path", 0, true}, {"state", 1}});
  // The reasons are asked for before anything is reserved, in the state the
  // calculation saw.
  std::map<std::string, std::string> reasons;
  // Looking up a destination without a result creates an empty list for it, which the second loop
  // then reads as "no route". The count test spares a repeated name a second round of trials.
  for (const std::string& destination : o.to) {
    if (byDestination[destination].empty() && reasons.count(destination) == 0) {
      reasons[destination] = unroutedReason(host, *session, o, destination);
    }
  }
  std::vector<std::pair<std::string, std::string>> unrouted;  // destination, reason
  for (const std::string& destination : o.to) {
    auto& found = byDestination[destination];
    // With "--to A --to A" and a single result for A, the first pass uses the result up and the
    // second arrives here without a reason from the loop above.
    if (found.empty()) {
      if (reasons.count(destination) == 0) {  // a repeated destination routed once
        reasons[destination] = unroutedReason(host, *session, o, destination);
      }
      const std::string& reason = reasons[destination];
      unrouted.emplace_back(destination, reason);
      if (c.out.json()) {
        tJson j = tJson::object();
        j.set("destination", tJson::string(destination));
        j.set("routed", tJson::boolean(false));
        j.set("reason", tJson::string(reason));
        c.out.line(j.write());
      } else {
        table.add({destination, "-", "-", "-", "", "no route"});
      }
      continue;
    }
    const tJson& r = *found.front();
    // Each result is used once, so a repeated destination takes the next one. r refers to the JSON
    // value in results and not to the list entry, so it stays valid after the erase.
    found.erase(found.begin());
    int64_t ticket = 0, cost = 0, seedIndex = 0;
    r.find("ticket")->toInt64(ticket);
    r.find("cost")->toInt64(cost);
    r.find("indexOfStartingSeed")->toInt64(seedIndex);
    uint32_t t = static_cast<uint32_t>(ticket);
    // step names the call about to be made. The later calls are skipped once status has failed, so
    // it still names the failing call when the report is written.
    std::string step = "getRouteTerminalPath of ticket " + std::to_string(t);
    std::string pathText = host.path(*session, t, status);
    std::string state = "calculated";
    if (!status.failed() && o.reserve) {
      step = "reserveRoute of ticket " + std::to_string(t);
      host.x().reserveRoute(session->handle, t, nullptr, status.get());
      if (!status.failed()) state = "reserved";
    }
    // Comes after the reservation; setUpRoute turns reserve on whenever program is set.
    if (!status.failed() && o.program) {
      step = "programRoute of ticket " + std::to_string(t);
      host.x().programRoute(session->handle, t, status.get());
      if (!status.failed()) state = "programmed";
    }
    // Rows collected for the table so far are not printed in this case, whereas JSON lines of
    // earlier destinations are already out.
    if (status.failed()) {
      reportCall(c.out, step, status);
      return kExitCallFailed;  // the host tears everything down
    }
    tJson path;
    parseJson(pathText, path, error);
    // The index counts the --from options from 0: with two seeds, 1 names the second, while 2 or a
    // negative value gives an empty name instead of reading past the end.
    std::string seedTerminal = seedIndex >= 0 && static_cast<size_t>(seedIndex) < o.from.size()
                                   ? o.from[static_cast<size_t>(seedIndex)].terminal
                                   : "";
    if (c.out.json()) {
      tJson j = tJson::object();
      j.set("destination", tJson::string(destination));
      j.set("routed", tJson::boolean(true));
      j.set("ticket", tJson::number(ticket));
      j.set("cost", tJson::number(cost));
      j.set("indexOfStartingSeed", tJson::number(seedIndex));
      j.set("seed", tJson::string(seedTerminal));
      j.set("path", path);
      j.set("state", tJson::string(state));
      c.out.line(j.write());
    } else {
      std::string joined;
      for (const tJson& p : path.items()) joined += (joined.empty() ? "" : " -> ") + p.text();
      table.add({destination, std::to_string(ticket), std::to_string(cost),
                 std::to_string(seedIndex) + ": " + seedTerminal, joined, state});
    }
  }
  // The table comes first and the missing routes after it, so the messages follow the complete
  // picture.
  if (!c.out.json()) printTable(c.out, table);
  for (const auto& u : unrouted) {
    std::string text = "no route to " + u.first + ": " + u.second;
    if (o.allowUnrouted) {
      c.out.warning(text);
    } else {
      tReport r;
      r.message = text;
      c.out.report(r);
    }
  }
  // Missing routes fail the command unless --allow-unrouted is given; the routes that were found
  // have been handled either way.
  return unrouted.empty() || o.allowUnrouted ? 0 : kExitCallFailed;
}

}  // namespace

tRun setUpRoute(CLI::App& sub) {
  // CLI11 keeps references to these fields, so the object is shared with the returned function.
  auto cmd = std::make_shared<tRouteCommand>();
  tRouteOptions& o = cmd->options;
  addRouteEndOptions(sub, o, cmd->from, cmd->device);
  sub.add_option("--bus-type", o.busType,
                 "required trigger bus type; PXI_Star and PXIe_DStar also take their "
                 "controller terminals")
      ->type_name("TYPE")
      ->check(CLI::IsMember(busTypeNames()));
  sub.add_option("--wired-or", o.wiredOrGroup, "MRU-compatible wired-OR group")->type_name("GROUP");
  sub.add_flag("--ignore-reservations", o.ignoreReservations, "calculate ignoring reservations");
  sub.add_flag("--reserve", o.reserve, "reserve each route");
  sub.add_flag("--program", o.program, "reserve and program each route");
  sub.add_flag("--allow-unrouted", o.allowUnrouted,
               "a destination without a route is a warning, not a failure");
  return [cmd](tContext& c) {
    // Works on a copy: parseSeedOptions appends, and a second call of the function would otherwise
    // add the seeds twice.
    tRouteOptions options = cmd->options;
    std::string error;
    if (!parseSeedOptions(cmd->from, options.from, error)) {
      c.out.usage("route", error);
      return kExitUsage;
    }
    // The count tells "--device 0" from no --device, since the value is 0 in both cases.
    options.hasDevice = cmd->device->count() > 0;
    // Programming needs the reservation, so --program alone implies --reserve.
    if (options.program) options.reserve = true;
    return runRoute(c, options);
  };
}

}  // namespace kelra
