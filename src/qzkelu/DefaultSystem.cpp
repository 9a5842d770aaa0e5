#include "qzkelu/SystemDescription.h"

namespace nQzkeluSim {

// Kept equal to share/qzkelu/default-system.json (checked by a test).
const char kDefaultSystemDescription[] = R"json({"buses":[
  {"name":"PXIChassis1TriggerBus1","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7],"chassis":1,"segment":1},
  {"name":"PXIChassis1TriggerBus2","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7],"chassis":1,"segment":2},
  {"name":"PXIChassis1TriggerBus3","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7],"chassis":1,"segment":3},
  {"name":"PXIChassis1StarTrigger1","class":"trig","type":"tpxs","lines":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]},
  {"name":"PXIeChassis1DStarTriggerA_1","class":"trig","type":"pdsa","lines":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]},
  {"name":"PXIeChassis1DStarTriggerB_1","class":"trig","type":"pdsb","lines":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]},
  {"name":"PXIeChassis1DStarTriggerC_1","class":"trig","type":"pdsc","lines":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]},
  {"name":"PXIChassis2SimulatedTriggerBus","class":"trig","type":"tpxi","lines":[0,1,2,3,4,5,6,7]},
  {"name":"PXIChassis2SimulatedStarTriggerBus","class":"trig","type":"tpxs","lines":[]},
  {"name":"B1","class":"trig","type":"tkrx","lines":[0,1,2,3,4,5,6,7]},
  {"name":"DRUX1","class":"trig","type":"tdrx","lines":[0,1]},
  {"name":"zLUN1","class":"trig","type":"tzln","lines":[0,1,2,3,4,5,6,7]}
]}
)json";

}  // namespace nQzkeluSim
