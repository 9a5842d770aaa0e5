/*
 * Keeps a list of open sessions and, in each, the tickets of the routes calculated through it.
 * open adds a session, calculate reads the tickets out of the JSON answer and records them, and
 * destroyRoute drops one again; close and teardown work from these lists to undo what is left.
 * Apart from the host, two functions read the simulated system's state: systemSnapshot fetches it
 * as text and managerIsClean counts what remains in it.
 */
#include "tHost.h"

#include <algorithm>

#include "qzkelu/qzkelu_sim.h"
#include "tJson.h"

namespace kelra {

tHostSession* tHost::open(const std::string& alias, const std::string& chassis, bool withDemotion,
                          tHostStatus& status) {
  auto session = std::make_unique<tHostSession>();
  session->alias = alias;
  session->chassis = chassis;
  if (withDemotion) {
    // The log must exist before the session, since its address is passed along with the callback.
    // Being held by pointer, it keeps that address when the session moves into the list.
    session->demotions = std::make_unique<tDemotionLog>();
    session->handle = x().createSessionWithDemotionFunc(
        chassis.c_str(), &qzkelraHost_textReallocate, &tDemotionLog::onDemotion,
        session->demotions.get(), status.get());
  } else {
    session->handle = x().createSession(chassis.c_str(), &qzkelraHost_textReallocate, status.get());
  }
  if (status.failed() || session->handle == nullptr) return nullptr;
  // The list holds pointers, so the returned session stays valid while others are opened or
  // closed, until it is closed itself.
  sessions_.push_back(std::move(session));
  return sessions_.back().get();
}

tHostSession* tHost::find(const std::string& alias) {
  for (auto& session : sessions_) {
    if (session->alias == alias) return session.get();
  }
  return nullptr;
}

std::vector<std::string> tHost::aliases() const {
  std::vector<std::string> names;
  for (const auto& session : sessions_) names.push_back(session->alias);
  return names;
}

// Undoes routes newest first, each in the order unprogram, unreserve, destroy. The session object
// is erased only after destroySession, so its demotion log outlives the handle. `session` must be
// in this host's list and is dangling afterwards.
void tHost::close(tHostSession* session) {
  for (auto it = session->tickets.rbegin(); it != session->tickets.rend(); ++it) {
    x().unprogramRoute(session->handle, *it);
    x().unreserveRoute(session->handle, *it);
    x().destroyRoute(session->handle, *it);
  }
  session->tickets.clear();
  x().destroySession(session->handle);
  sessions_.erase(std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const auto& s) { return s.get() == session; }));
}

void tHost::teardown() {
  while (!sessions_.empty()) close(sessions_.back().get());
}

std::string tHost::calculate(tHostSession& session, const std::string& seeds,
                             const std::string& destinations, const std::string& modifiers,
                             tHostStatus& status) {
  tHostText text;
  x().calculateRoute(session.handle, seeds.c_str(), destinations.c_str(), modifiers.c_str(),
                     text.slot(), status.get());
  if (status.failed()) return std::string();
  std::string answer = text.str();
  // Collected apart from the session's list, because answerTickets may have appended some tickets
  // before it returns false.
  std::vector<uint32_t> tickets;
  if (answerTickets(answer, tickets)) {
    session.tickets.insert(session.tickets.end(), tickets.begin(), tickets.end());
  }
  return answer;
}

std::string tHost::path(tHostSession& session, uint32_t ticket, tHostStatus& status) {
  tHostText text;
  x().getRouteTerminalPath(session.handle, ticket, text.slot(), status.get());
  return status.failed() ? std::string() : text.str();
}

void tHost::destroyRoute(tHostSession& session, uint32_t ticket) {
  x().destroyRoute(session.handle, ticket);
  auto& t = session.tickets;
  // Forgetting the ticket keeps close from tearing the same route down again.
  t.erase(std::remove(t.begin(), t.end(), ticket), t.end());
}

bool answerTickets(const std::string& answer, std::vector<uint32_t>& tickets) {
  tJson doc;
  std::string error;
  if (!parseJson(answer, doc, error) || !doc.isArray()) return false;
  for (const tJson& item : doc.items()) {
    const tJson* ticket = item.find("ticket");
    int64_t value = 0;
    if (ticket == nullptr || !ticket->toInt64(value)) return false;
    tickets.push_back(static_cast<uint32_t>(value));
  }
  return true;
}

std::string systemSnapshot() {
  // Other threads and processes change the system meanwhile: a snapshot
  // that grew since its length was asked is taken again, never cut.
  std::string text(qzkelu_sim_snapshot(nullptr, 0) + 256, '\0');
  for (;;) {
    const size_t n = qzkelu_sim_snapshot(&text[0], text.size());
    // A result equal to the buffer's size counts as too long as well. If 1000 was asked first, the
    // buffer holds 1256; a snapshot of 1300 by then is taken again with 1556.
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.assign(n + 256, '\0');
  }
}

bool managerIsClean(const std::string& snapshot, std::string& summary) {
  tJson doc;
  std::string error;
  if (!parseJson(snapshot, doc, error) || !doc.isObject()) {
    summary = "unreadable snapshot: " + error;
    return false;
  }
  size_t routes = 0, created = 0, attached = 0;
  if (const tJson* r = doc.find("routes")) routes = r->items().size();
  if (const tJson* buses = doc.find("buses")) {
    for (const tJson& bus : buses->items()) {
      const tJson* made = bus.find("createdByClient");
      if (made != nullptr && made->flag()) ++created;
      const tJson* count = bus.find("attached");
      int64_t n = 0;
      // Counts buses, not attachments: a bus attached three times adds one.
      if (count != nullptr && count->toInt64(n) && n > 0) ++attached;
    }
  }
  summary = std::to_string(routes) + " routes, " + std::to_string(created) +
            " buses of the adaptor's making, " + std::to_string(attached) + " buses attached";
  return routes == 0 && created == 0 && attached == 0;
}

}  // namespace kelra
