// kelra terminals: a session's terminals with every attribute, or the
// sessions the system offers.
#include <algorithm>
#include <memory>

#include "CommandTable.h"
#include "Text.h"
#include "commands/CommandHelpers.h"
#include "tJson.h"
#include "tSystem.h"
#include "tTable.h"

namespace kelra {

namespace {

struct tTerminalsOptions {
  std::string session;  // empty: a summary of the sessions the system offers
  std::string busType;  // empty: every bus type
};

// Takes the whole offer before printing, so a failed walk leaves no partial list. JSON lines go
// out one by one, while table rows are gathered and printed together.
int sessionSummary(tHost& host, tOutput& out) {
  std::vector<tOffer> offers;
  tHostStatus status;
  std::string failed;
  if (!sessionsOnOffer(host, offers, status, failed)) {
    reportCall(out, "the terminal walk of " + failed, status);
    return kExitCallFailed;
  }
  tTable table({{"session"}, {"terminals"}});
  for (const tOffer& o : offers) {
    if (out.json()) {
      tJson j = tJson::object();
      j.set("session", tJson::string(o.session));
      j.set("terminals", tJson::number(static_cast<int64_t>(o.terminals)));
      out.line(j.write());
    } else {
      table.add({o.session, std::to_string(o.terminals)});
    }
  }
  if (!out.json()) printTable(out, table);
  return 0;
}

// Works through `c.host`, which main leaves null for a command registered with tLibraryUse::kNone,
// so this one must be registered as using the library.
int runTerminals(tContext& c, const tTerminalsOptions& options) {
  if (options.session.empty()) return sessionSummary(*c.host, c.out);
  tHostSession* session = openSession(*c.host, c.out, options.session, false);
  if (session == nullptr) return kExitCallFailed;
  tHostStatus status;
  std::vector<tTerminalRow> terminals = c.host->adaptor().terminals(session->handle, status);
  if (status.failed()) {
    reportCall(c.out, "the terminal walk", status);
    return kExitCallFailed;
  }
  // Stable, so terminals whose names compare equal keep the order the adaptor gave them.
  std::stable_sort(
      terminals.begin(), terminals.end(),
      [](const tTerminalRow& a, const tTerminalRow& b) { return naturalLess(a.name, b.name); });
  // Cells are matched to headings by position: the row added below must list its seven values in
  // this order.
  tTable table({{"name"},
                {"busType"},
                {"busName", 5},
                {"busLine", 1},
                {"visibility", 2},
                {"isExternal", 3},
                {"isOwned", 4}});
  for (const tTerminalRow& t : terminals) {
    // An exact match, case included. When no terminal has the type, JSON mode prints nothing and
    // the command still returns 0.
    if (!options.busType.empty() && t.busType != options.busType) continue;
    if (c.out.json()) {
      c.out.line(terminalJson(t));
    } else {
      table.add({t.name, t.busType, t.busName, std::to_string(t.busLine), t.visibility,
                 t.isExternal ? "true" : "false", t.isOwned ? "true" : "false"});
    }
  }
  if (!c.out.json()) printTable(c.out, table);
  return 0;
}

}  // namespace

// CLI11 fills the options while parsing, after this function has returned, so they live in a
// shared_ptr that the returned function holds too.
tRun setUpTerminals(CLI::App& sub) {
  auto options = std::make_shared<tTerminalsOptions>();
  CLI::Option* session =
      sub.add_option("--session", options->session, "chassis name of the session")
          ->type_name("NAME");
  // Needs --session because the summary of sessions never looks at the bus type. IsMember turns a
  // misspelt type into a parse error rather than an empty list.
  sub.add_option("--bus-type", options->busType, "only terminals whose busType is exactly this one")
      ->type_name("TYPE")
      ->check(CLI::IsMember(busTypeNames()))
      ->needs(session);
  return [options](tContext& c) { return runTerminals(c, *options); };
}

}  // namespace kelra
