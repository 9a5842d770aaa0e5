// Bus discovery: turns the interconnect manager's trigger-class buses of one
// chassis into the terminals of a session's dictionary.
//
// Runs on the thread that constructs the session and takes no lock of its
// own; the bus manager takes its own lock when a clock bus is registered.
// Every attached bus is detached again on every path.
#pragma once

#include <cstdint>

#include "qzkelra/tTerminalDictionary.h"
#include "qzkelsae/tInterconnectBus.h"

namespace RoutingAdaptor {

// Fills an empty dictionary with the terminals of every listed bus whose
// chassis name equals `sessionName` (null counts as ""). A bus that cannot be
// processed is skipped with the three-line "Failed to process bus." trace;
// the terminals it added before failing stay. Raises when the manager or its
// listing fails, and QZKELRA_ERROR_UNKNOWN_TERMINAL when no terminal was
// found. Memory exhaustion passes on as std::bad_alloc. Clock buses
// registered before a failure stay with the dictionary, whose destruction
// gives them back.
void buildTerminalDictionary(tTerminalDictionary& dictionary, const char* sessionName);

// Adds the terminals of one attached bus, listed as `listedName`, of the
// chassis `chassisName`. Raises on the first failure; terminals added before
// it stay.
void processInterconnectBus(tTerminalDictionary& dictionary, const tInterconnectBus& bus,
                            const char* listedName, const char* chassisName);

// The terminal named exactly `name`; raises QZKELRA_ERROR_UNKNOWN_TERMINAL
// when there is none.
const tTerminal& getTerminal(const tTerminalDictionary& dictionary, const char* name);
const tTerminal& getTerminal(const tTerminalDictionary& dictionary, std::string_view name);

}  // namespace RoutingAdaptor
