// Terminals for route tests, made by hand as discovery would make them.
#pragma once

#include <cstdint>
#include <string>

#include "qzkelra/tTerminal.h"
#include "qzkelu/qzkeluTypes.h"

namespace routetest {

// Line `line` of the trigger bus segment `index` of PXIChassis1.
inline tTerminal trig(uint32_t index, uint32_t line) {
  tTerminal t;
  t.interconnectBusName = ("PXIChassis1TriggerBus" + std::to_string(index)).c_str();
  t.busName = t.interconnectBusName;
  t.name = (std::string(t.busName.c_str()) + "/PXI_Trig" + std::to_string(line)).c_str();
  t.busType = "PXI_Trig";
  t.busTypeCode = kelCode("tpxi");
  t.busIndex = index;
  t.busLine = line;
  return t;
}

}  // namespace routetest
