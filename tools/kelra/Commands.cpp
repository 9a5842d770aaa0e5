/*
 * Carries out the terminals, route and version commands and prints their results, either as an
 * aligned table or as one JSON object per line. runTerminals() and runRoute() open a session on
 * the host, make their calls with a status object, and turn the first failure into a message and
 * kExitCallFailed. JSON lines are printed as each result is ready, while table rows are collected
 * and printed at the end, because column widths depend on all of them. A failure midway therefore
 * leaves earlier JSON lines on the output but no table. The text builders for route produce the
 * JSON arguments that runRoute() passes to the calculation.
 */
#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "tJson.h"

namespace kelra {

// Fills up with blanks on the right and never cuts: pad("ab", 5) gives "ab" and three blanks,
// while a text already as wide comes back unchanged. Width is counted in bytes, not in displayed
// characters.
std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

namespace {

// Prints rows as columns two blanks apart; the last column is not padded.
void printTable(const std::vector<std::vector<std::string>>& rows) {
  // The first pass finds the widest cell of each column, the second prints. With the cells
  // "session" and "PXIChassis1" in the first column the width is 11, so "session" is padded to 13
  // with six blanks.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the widths grow to the longest row seen so far.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      // Leaving a row's last cell unpadded keeps trailing blanks off the line.
      line += i + 1 < row.size() ? pad(row[i], widths[i] + 2) : row[i];
    }
    std::printf("%s\n", line.c_str());
  }
}

// The chassis names a session can be created for, derived from the listed
// buses the way the adaptor assigns buses to sessions; the adaptor decides
// whether each one has terminals.
std::vector<std::string> chassisCandidates() {
  // Stays empty when the snapshot cannot be parsed or has no "buses", so the caller sees no
  // candidates rather than an error.
  std::vector<std::string> names;
  tJson doc;
  std::string error;
  if (!parseJson(systemSnapshot(), doc, error)) return names;
  const tJson* buses = doc.find("buses");
  if (buses == nullptr) return names;
  for (const tJson& bus : buses->items()) {
    const tJson* name = bus.find("name");
    const tJson* type = bus.find("type");
    if (name == nullptr || type == nullptr) continue;
    const std::string& n = name->text();
    const std::string& t = type->text();
    std::string chassis;
    // The bus type decides the session name: a tkrx bus gives its name in braces, a tdrx bus its
    // plain name, and the PXI and pds types a name rebuilt from the chassis number. A bus of
    // another type adds nothing.
    if (t == "tkrx") {
      chassis = "{" + n + "}";
    } else if (t == "tdrx") {
      chassis = n;
    } else if (t == "tpxi" || t == "tpxs" || t == "pdsa" || t == "pdsb" || t == "pdsc") {
      int number = 0;
      // %d stops at the first character that is not a digit, so "PXIChassis1TriggerBus2" gives 1.
      // The second pattern takes the PXIe spelling, and both end up as "PXIChassis" plus the
      // number: "PXIeChassis2" becomes "PXIChassis2".
      if (std::sscanf(n.c_str(), "PXIChassis%d", &number) == 1 ||
          std::sscanf(n.c_str(), "PXIeChassis%d", &number) == 1) {
        chassis = "PXIChassis" + std::to_string(number);
      }
    }
    // Several buses of one chassis lead to the same name; only the first is kept, so the list
    // follows the order of the buses and no session is opened twice.
    if (!chassis.empty() && std::find(names.begin(), names.end(), chassis) == names.end()) {
      names.push_back(chassis);
    }
  }
  return names;
}

}  // namespace

// Writes one terminal as a JSON object. The keys are the same words as the column headings in
// runTerminals(), so a renamed field has to change in both places.
std::string terminalJson(const tTerminalRow& t) {
  tJson o = tJson::object();
  o.set("name", tJson::string(t.name));
  o.set("visibility", tJson::string(t.visibility));
  o.set("busType", tJson::string(t.busType));
  o.set("busName", tJson::string(t.busName));
  o.set("isExternal", tJson::boolean(t.isExternal));
  o.set("isOwned", tJson::boolean(t.isOwned));
  o.set("busLine", tJson::number(t.busLine));
  return o.write();
}

namespace {

int sessionSummary(tHost& host, bool json) {
  std::vector<std::vector<std::string>> rows{{"session", "terminals"}};
  for (const std::string& chassis : chassisCandidates()) {
    // A fresh status for each chassis: a candidate that cannot be opened is skipped, and its error
    // must not count against the next one.
    tHostStatus status;
    tHostSession* session = host.open(chassis, chassis, false, status);
    if (session == nullptr) continue;  // no terminal of its own
    std::vector<tTerminalRow> terminals = host.adaptor().terminals(session->handle, status);
    // Closed before the status is examined, so the session is given back whether the walk
    // succeeded or failed. The status still holds the outcome of the walk.
    host.close(session);
    if (status.failed()) {
      printError("the terminal walk of " + chassis, status);
      return kExitCallFailed;
    }
    if (json) {
      tJson o = tJson::object();
      o.set("session", tJson::string(chassis));
      o.set("terminals", tJson::number(static_cast<int64_t>(terminals.size())));
      std::printf("%s\n", o.write().c_str());
    } else {
      rows.push_back({chassis, std::to_string(terminals.size())});
    }
  }
  if (!json) printTable(rows);
  return 0;
}

}  // namespace

// Without a session name this lists the candidate sessions with their terminal counts. With one, a
// session that cannot be opened is an error, unlike in sessionSummary(), where it is passed over.
int runTerminals(tHost& host, const tTerminalsOptions& options) {
  if (options.session.empty()) return sessionSummary(host, options.json);
  tHostStatus status;
  tHostSession* session = host.open(options.session, options.session, false, status);
  if (session == nullptr) {
    printError("createSession(\"" + options.session + "\")", status);
    return kExitCallFailed;
  }
  std::vector<tTerminalRow> terminals = host.adaptor().terminals(session->handle, status);
  if (status.failed()) {
    printError("the terminal walk", status);
    return kExitCallFailed;
  }
  std::vector<std::vector<std::string>> rows{
      {"name", "busType", "busName", "busLine", "visibility", "isExternal", "isOwned"}};
  for (const tTerminalRow& t : terminals) {
    // The filter is an exact comparison made after the whole walk. A bus type that matches nothing
    // is no error: the table then has only its heading, JSON output is empty, and the status is 0.
    if (!options.busType.empty() && t.busType != options.busType) continue;
    if (options.json) {
      std::printf("%s\n", terminalJson(t).c_str());
    } else {
      rows.push_back({t.name, t.busType, t.busName, std::to_string(t.busLine), t.visibility,
                      t.isExternal ? "true" : "false", t.isOwned ? "true" : "false"});
    }
  }
  if (!options.json) printTable(rows);
  return 0;
}

// ---- route --------------------------------------------------------------------

bool parseSeedOption(const std::string& text, tSeedOption& seed, std::string& error) {
  // Splits at the last '=', so an earlier one stays part of the name: "A/B=10" gives terminal
  // "A/B" and cost 10. Without any '=', substr() takes the whole text and the cost stays 0.
  size_t equals = text.rfind('=');
  seed.terminal = text.substr(0, equals);
  seed.cost = 0;
  if (seed.terminal.empty()) {
    error = "--from needs a terminal name: " + text;
    return false;
  }
  if (equals == std::string::npos) return true;
  std::string cost = text.substr(equals + 1);
  char* end = nullptr;
  // strtoull() sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure here.
  errno = 0;
  unsigned long long value = std::strtoull(cost.c_str(), &end, 10);
  // An empty cost, as in "A/B=", needs its own test because strtoull() returns 0 for it with
  // nothing left over. The minus sign is refused because strtoull() would accept it and wrap the
  // value. The range check lets 4294967295 through and stops 4294967296.
  if (cost.empty() || cost[0] == '-' || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull) {
    error = "--from " + text + ": the cost must be an unsigned 32-bit number";
    return false;
  }
  seed.cost = static_cast<uint32_t>(value);
  return true;
}

// Writes one seed for each --from, in the order given; runRoute() relies on that order when it
// uses indexOfStartingSeed as an index into options.from. The device token and device are single
// options and are repeated in each seed. "constraints" is written even when it is empty.
std::string seedsText(const tRouteOptions& options) {
  tJson seeds = tJson::array();
  for (const tSeedOption& from : options.from) {
    tJson seed = tJson::object();
    seed.set("terminal", tJson::string(from.terminal));
    seed.set("cost", tJson::number(from.cost));
    if (!options.deviceToken.empty())
      seed.set("srcDeviceToken", tJson::string(options.deviceToken));
    tJson constraints = tJson::object();
    if (options.hasDevice) constraints.set("qzkelUseIDevice", tJson::number(options.device));
    seed.set("constraints", std::move(constraints));
    seeds.append(std::move(seed));
  }
  return seeds.write();
}

std::string destinationsText(const tRouteOptions& options) {
  tJson destinations = tJson::array();
  for (const std::string& to : options.to) destinations.append(tJson::string(to));
  return destinations.write();
}

// Puts every modifier under "required" and leaves out those not asked for; with no options set the
// text is an object holding an empty "required". A wired-or group sets two keys together, the type
// and the group name.
std::string modifiersText(const tRouteOptions& options) {
  tJson required = tJson::object();
  if (!options.busType.empty()) required.set("useTriggerBusType", tJson::string(options.busType));
  if (!options.wiredOrGroup.empty()) {
    required.set("wiredOrType", tJson::string("MRUCompatibleWiredOr"));
    required.set("wiredOrGroupName", tJson::string(options.wiredOrGroup));
  }
  if (options.ignoreReservations)
    required.set("calculateIgnoresReservations", tJson::boolean(true));
  tJson modifiers = tJson::object();
  modifiers.set("required", std::move(required));
  return modifiers.write();
}

// Calculates routes for all destinations in one call, then handles them in the order of --to:
// fetch the path, reserve if asked, program if asked, print. A destination without a route is
// reported in the output and leaves the exit status at 0; a failing call ends the command.
int runRoute(tHost& host, const tRouteOptions& options) {
  tHostStatus status;
  tHostSession* session = host.open(options.session, options.session, false, status);
  if (session == nullptr) {
    printError("createSession(\"" + options.session + "\")", status);
    return kExitCallFailed;
  }
  std::string answer = host.calculate(*session, seedsText(options), destinationsText(options),
                                      modifiersText(options), status);
  if (status.failed()) {
    printError("calculateRoute", status);
    return kExitCallFailed;
  }
  tJson results;
  std::string error;
  if (!parseJson(answer, results, error) || !results.isArray()) {
    std::fprintf(stderr, "kelra: unreadable answer of calculateRoute: %s\n", answer.c_str());
    return kExitCallFailed;
  }
  // One result per routed destination, in the order of the destinations.
  std::map<std::string, std::vector<const tJson*>> byDestination;
  // The map keeps pointers into results, which therefore must stay unchanged until the loop over
  // the destinations is done.
  for (const tJson& r : results.items()) {
    if (const tJson* d = r.find("destination")) byDestination[d->text()].push_back(&r);
  }
  std::vector<std::vector<std::string>> rows{
      {"destination", "ticket", "cost", "seed", "path", "state"}};
  for (const std::string& destination : options.to) {
    // operator[] creates an empty list for a destination with no result, which is the "no route"
    // case below.
    auto& found = byDestination[destination];
    if (found.empty()) {
      if (options.json) {
        tJson o = tJson::object();
        o.set("destination", tJson::string(destination));
        o.set("routed", tJson::boolean(false));
        std::printf("%s\n", o.write().c_str());
      } else {
        rows.push_back({destination, "-", "-", "-", "no route", "-"});
      }
      continue;
    }
    const tJson& r = *found.front();
    // Each result is used once. If --to names the same destination twice, the first mention takes
    // the first result and the second takes the next, or shows no route when there is none left.
    found.erase(found.begin());
    int64_t ticket = 0, cost = 0, seedIndex = 0;
    r.find("ticket")->toInt64(ticket);
    r.find("cost")->toInt64(cost);
    r.find("indexOfStartingSeed")->toInt64(seedIndex);
    uint32_t t = static_cast<uint32_t>(ticket);
    std::string step = "getRouteTerminalPath of ticket " + std::to_string(t);
    std::string pathText = host.path(*session, t, status);
    std::string state = "calculated";
    // Each step runs only if the ones before it succeeded, so the status keeps the first error and
    // step names the call that caused it. state holds the last stage completed: with both options
    // a route goes from "calculated" through "reserved" to "programmed".
    if (!status.failed() && options.reserve) {
      step = "reserveRoute of ticket " + std::to_string(t);
      host.x().reserveRoute(session->handle, t, nullptr, status.get());
      if (!status.failed()) state = "reserved";
    }
    if (!status.failed() && options.program) {
      step = "programRoute of ticket " + std::to_string(t);
      host.x().programRoute(session->handle, t, status.get());
      if (!status.failed()) state = "programmed";
    }
    if (status.failed()) {
      printError(step, status);
      return kExitCallFailed;  // the host tears everything down
    }
    tJson path;
    parseJson(pathText, path, error);
    // Looks up which --from the route starts at; an index outside the list gives an empty name
    // instead of a read beyond its end.
    std::string seedTerminal =
        seedIndex >= 0 && static_cast<size_t>(seedIndex) < options.from.size()
            ? options.from[static_cast<size_t>(seedIndex)].terminal
            : "";
    if (options.json) {
      tJson o = tJson::object();
      o.set("destination", tJson::string(destination));
      o.set("routed", tJson::boolean(true));
      o.set("ticket", tJson::number(ticket));
      o.set("cost", tJson::number(cost));
      o.set("indexOfStartingSeed", tJson::number(seedIndex));
      o.set("seed", tJson::string(seedTerminal));
      o.set("path", path);
      o.set("state", tJson::string(state));
      std::printf("%s\n", o.write().c_str());
    } else {
      std::string joined;
      // Joins the terminals in path order, for example "A -> B -> C"; the first one gets no arrow
      // before it.
      for (const tJson& p : path.items()) joined += (joined.empty() ? "" : " -> ") + p.text();
      rows.push_back({destination, std::to_string(ticket), std::to_string(cost),
                      std::to_string(seedIndex) + ": " + seedTerminal, joined, state});
    }
  }
  if (!options.json) printTable(rows);
  return 0;
}

// ---- version ------------------------------------------------------------------

int runVersion(const tAdaptor& adaptor) {
  // The version calls require a status argument, but its value is not looked at. No session is
  // opened, so the adaptor alone is enough.
  tPlainStatus unused = 0;
  char current[16], oldest[16];
  adaptor.x().getCurrentVersion(unused).toString(current, sizeof current);
  adaptor.x().getOldestCompatibleVersion(unused).toString(oldest, sizeof oldest);
  std::printf("version: %s\n", current);
  std::printf("oldest compatible version: %s\n", oldest);
  std::printf("API version: %u\n", static_cast<unsigned>(adaptor.x().getAPIVersion()));
  std::printf("library: %s\n", adaptor.path().c_str());
  return 0;
}

}  // namespace kelra
