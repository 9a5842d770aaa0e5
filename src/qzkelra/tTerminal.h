// One routable line of a chassis: the record that bus discovery makes for
// every usable line, keyed by its name in the session's terminal dictionary.
// Routes and the terminal iterator read it; it never changes after discovery.
#pragma once

#include <cstdint>

#include "qzhuxu/tQzAllocator.h"

struct tTerminal {
  tQzString name;                 // terminal name, the dictionary key
  tQzString busType;              // "PXI_Trig", "PXI_Star", "PXI_Star_Controller", ...
  tQzString interconnectBusName;  // the manager's bus whose line the terminal uses
  tQzString busName;              // the adaptor's bus name (line, controller, clock, braced)
  uint32_t busTypeCode = 0;       // type code of the interconnect bus (pc10 for clock)
  uint32_t busIndex = 0;          // index read from the bus name; 1 when it has none
  uint32_t parentLine = 0;        // star line or DStar set number; 0 otherwise
  uint32_t busLine = 0;           // line number of the terminal on its bus
};
