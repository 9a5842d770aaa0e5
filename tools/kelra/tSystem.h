// The simulated system as kelra presents it: the description in use checked
// against the bus kinds the adaptor knows, and the sessions it offers. The
// session a bus belongs to is the adaptor's own rule (getChassisName of its
// name routines); the terminals of a session come from the adaptor's listing.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tHost.h"
#include "tOutput.h"

namespace kelra {

// Whether the manager kelra works on is there: true for the in-process
// system and for a connected service; false for a service (--server or
// QZKELU_SERVER) that could not be reached or was lost, with the one line
// that says so in `why` ("no manager service at E: REASON", "lost the
// manager service at E").
bool managerService(std::string& why);

// Loads the description file `path` into the simulator and checks it (see
// checkSystem). False after reporting why; `origin` names where the path
// came from ("--system", "QZKELU_SYSTEM").
bool loadSystem(const std::string& path, const std::string& origin, tOutput& out);

// Checks the system in use: a trigger-class bus whose type code the adaptor
// does not know is an error (false, reported with its place); a bus of a
// known kind whose name no session can take is a warning.
bool checkSystem(tOutput& out);

// The chassis names a session can be created for, in natural order.
std::vector<std::string> chassisNames();

// The bus type names the adaptor gives terminals, in natural order.
const std::vector<std::string>& busTypeNames();

struct tOffer {
  std::string session;
  size_t terminals = 0;
};
// The sessions that have terminals, with their counts. False with the
// failing status when a session's terminal walk fails.
bool sessionsOnOffer(tHost& host, std::vector<tOffer>& offers, tHostStatus& status,
                     std::string& failedSession);

}  // namespace kelra
