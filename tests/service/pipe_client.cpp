// A second client for the named-pipe test: tries to reserve LINE of B1 on the
// service at ENDPOINT. Exit code 0: refused as a conflict; 2: reserved;
// 1: anything else. Usage: qzkelu_pipe_client ENDPOINT LINE|clock
#include <cstdlib>
#include <cstring>

#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

int main(int argc, char** argv) {
  if (argc != 3 || qzkelu_sim_connect(argv[1]) != 0) return 1;
  // "clock": makes the chassis' clock bus that another process made already;
  // exit code 3 when it is shared (a hold on the one bus), 1 otherwise.
  if (std::strcmp(argv[2], "clock") == 0) {
    tPlainStatus status = 0;
    iKelManager* kel = iKelManager::getInstance(status);
    if (kel == nullptr) return 1;
    tLineSet zero;
    zero.add(0);
    const tKelText none;
    iInterconnectBus* bus = kel->createInterconnectBus(
        "PXIChassis1Clk10In1_Vesk", kKelClassTrig, kKelTypeClock, zero, none, status, 0, 1, none);
    if (bus == nullptr || status != 0) return 1;
    kel->releaseInterconnectBus(bus, status);
    return bus == nullptr && status == 0 ? 3 : 1;
  }
  tPlainStatus status = 0;
  iKelManager2* routes = iKelManager2::getInstance(status);
  if (routes == nullptr) return 1;
  tInterconnectRouteRequest request;
  request.sourceBus.assign("B1");
  request.destinationBus.assign("B1");
  request.deviceToken.assign("second");
  request.sourceLine = request.destinationLine = static_cast<uint32_t>(std::atoi(argv[2]));
  tKelRouteHandle handle = 0;
  routes->createRoute(request, handle, status);
  if (status == QZKELU_STATUS_CONFLICT && handle == 0) return 0;
  routes->reserve(handle, status);
  return status == 0 ? 2 : 1;
}
