/*
 * Turns failed host calls into reports and formats output that several commands print alike. When
 * a session cannot be opened, the names on offer are fetched, turned into hints and passed with
 * the failed status to reportCall(), which fills one tReport. Nothing is kept between calls.
 */
#include "commands/CommandHelpers.h"

#include <algorithm>

#include "Text.h"
#include "tJson.h"
#include "tSystem.h"

namespace kelra {

namespace {

// The status and failure text of this listing are dropped, so the report stays about the open that
// failed; with no names found, the hint says "none".
std::vector<std::string> offeredNames(tHost& host) {
  std::vector<tOffer> offers;
  tHostStatus status;
  std::string failed;
  sessionsOnOffer(host, offers, status, failed);
  std::vector<std::string> names;
  for (const tOffer& o : offers) names.push_back(o.session);
  return names;
}

}  // namespace

void reportCall(tOutput& out, const std::string& call, const tHostStatus& status,
                const std::string& message, const std::vector<std::string>& hints) {
  tReport r;
  r.message = message;
  r.hints = hints;
  r.hasStatus = true;
  r.call = call;
  r.code = status.code();
  r.details = status.details();
  out.report(r);
}

tHostSession* openSession(tHost& host, tOutput& out, const std::string& name, bool withDemotion) {
  tHostStatus status;
  tHostSession* session = host.open(name, name, withDemotion, status);
  if (session != nullptr) return session;
  std::vector<std::string> offered = offeredNames(host);
  std::vector<std::string> hints;
  std::vector<std::string> close = closestNames(name, offered);
  if (!close.empty()) hints.push_back("did you mean " + orList(close) + "?");
  hints.push_back("sessions on offer: " + (offered.empty() ? "none" : joinNames(offered)));
  // A name that is on offer but failed to open is worded differently from one nobody offers, which
  // is more likely a typing error.
  bool known = std::find(offered.begin(), offered.end(), name) != offered.end();
  reportCall(
      out, "createSession(\"" + name + "\")", status,
      known ? "cannot open the session \"" + name + "\"" : "unknown session \"" + name + "\"",
      hints);
  return nullptr;
}

void printTable(tOutput& out, const tTable& table) {
  for (const std::string& line : table.lines(out.width())) out.line(line);
}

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

}  // namespace kelra
