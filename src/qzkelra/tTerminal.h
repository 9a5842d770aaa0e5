// One routable line of a chassis: the record that bus discovery makes for
// every usable line, keyed by its name in the session's terminal dictionary.
// Routes and the terminal iterator read it; it never changes after discovery.
//
// The texts are shared: the name with the dictionary's key, the bus names and
// the bus type name with the other terminals of the same bus.
#pragma once

#include <cstdint>

#include "qzkelra/tSharedText.h"

// lineId of a terminal whose line identity was not worked out in advance.
constexpr uint32_t kNoLineId = 0xFFFFFFFFu;

struct tTerminal {
  tSharedText name;                 // terminal name, the dictionary key
  tSharedText busType;              // "PXI_Trig", "PXI_Star", "PXI_Star_Controller", ...
  tSharedText interconnectBusName;  // the manager's bus whose line the terminal uses
  tSharedText busName;              // the adaptor's bus name (line, controller, clock, braced)
  uint32_t busTypeCode = 0;         // type code of the interconnect bus (pc10 for clock)
  uint32_t busIndex = 0;            // index read from the bus name; 1 when it has none
  uint32_t parentLine = 0;          // star line or DStar set number; 0 otherwise
  uint32_t busLine = 0;             // line number of the terminal on its bus
  uint32_t lineId = kNoLineId;      // line identity, set by discovery (lineIdentity())
};

// The line a terminal occupies for overlap and route matching: its lineId
// when discovery set it, else worked out from its bus type and lines.
namespace RoutingAdaptor {
uint32_t lineIdentity(const tTerminal& terminal);
}  // namespace RoutingAdaptor
