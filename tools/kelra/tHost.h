// kelra's framework side: the sessions it opened, under the names a command
// or a script gives them, and the tickets of their routes, so that whatever is
// left can be torn down in order (routes before sessions, sessions before the
// library is unloaded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tAdaptor.h"

namespace kelra {

struct tHostSession {
  std::string alias;    // the name commands and scripts use
  std::string chassis;  // the name the session was created for
  qzkelraSession* handle = nullptr;
  std::unique_ptr<tDemotionLog> demotions;  // null without a demotion function
  std::vector<uint32_t> tickets;            // routes not destroyed yet
};

// Owns its sessions; the adaptor must outlive it. Main thread only.
class tHost {
 public:
  explicit tHost(const tAdaptor& adaptor) : a_(adaptor) {}
  ~tHost() { teardown(); }
  tHost(const tHost&) = delete;
  tHost& operator=(const tHost&) = delete;

  const tExports& x() const { return a_.x(); }
  const tAdaptor& adaptor() const { return a_; }

  // Creates a session; null on failure (the status says why).
  tHostSession* open(const std::string& alias, const std::string& chassis, bool withDemotion,
                     tHostStatus& status);
  tHostSession* find(const std::string& alias);
  // The sessions' aliases, in the order they were opened.
  std::vector<std::string> aliases() const;
  // Tears the session's routes down, then destroys it.
  void close(tHostSession* session);

  // Runs calculateRoute; the answer text, and its tickets recorded.
  std::string calculate(tHostSession& session, const std::string& seeds,
                        const std::string& destinations, const std::string& modifiers,
                        tHostStatus& status);
  std::string path(tHostSession& session, uint32_t ticket, tHostStatus& status);
  void destroyRoute(tHostSession& session, uint32_t ticket);

  // Unprograms, unreserves and destroys every route left, then destroys every
  // session, last opened first.
  void teardown();

 private:
  const tAdaptor& a_;
  std::vector<std::unique_ptr<tHostSession>> sessions_;
};

// The tickets of a calculateRoute answer, in order; false when it cannot be
// read.
bool answerTickets(const std::string& answer, std::vector<uint32_t>& tickets);

// The simulated system's state as JSON text.
std::string systemSnapshot();

// True when the snapshot shows no route, no bus of a client's making and
// nothing attached; `summary` says what is left otherwise.
bool managerIsClean(const std::string& snapshot, std::string& summary);

}  // namespace kelra
