// What several of kelra's commands share: a failed call reported with its
// status, a session opened (or refused with the sessions on offer), a table
// printed to the output's width, and a terminal row as JSON. Main thread
// only.
#pragma once

#include <string>
#include <vector>

#include "tHost.h"
#include "tOutput.h"
#include "tTable.h"

namespace kelra {

// Reports the failed `call` with its code and details, below kelra's own
// message and hints when given.
void reportCall(tOutput& out, const std::string& call, const tHostStatus& status,
                const std::string& message = std::string(),
                const std::vector<std::string>& hints = {});

// Opens a session for a command; null after reporting why, naming the
// sessions on offer.
tHostSession* openSession(tHost& host, tOutput& out, const std::string& name, bool withDemotion);

// The table's lines at the output's width.
void printTable(tOutput& out, const tTable& table);

// One terminal row as a compact JSON object, as `terminals --json` and the
// script's "terminals" call print it.
std::string terminalJson(const tTerminalRow& t);

}  // namespace kelra
