// A client of the manager service that reserves routes and holds them
// until its standard input closes: "another process" for the browser
// tests. Usage: route_holder ENDPOINT FROM:LINE:TO:LINE:TOKEN ...
// Prints "held PID" once every route is reserved.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

int main(int argc, char** argv) {
  if (argc < 3 || qzkelu_sim_connect(argv[1]) != 0) {
    std::fprintf(stderr, "route_holder: cannot connect to %s\n", argc > 1 ? argv[1] : "?");
    return 1;
  }
  tPlainStatus status = 0;
  iKelManager2* routes = iKelManager2::getInstance(status);
  for (int i = 2; i < argc; ++i) {
    std::string rest = argv[i];  // FROM:LINE:TO:LINE:TOKEN, taken apart
    std::string part[5];
    for (int p = 0; p < 5; ++p) {
      const size_t colon = p < 4 ? rest.find(':') : std::string::npos;
      part[p] = rest.substr(0, colon);
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    tInterconnectRouteRequest r;
    r.sourceBus.assign(part[0].c_str());
    r.sourceLine = static_cast<uint32_t>(std::strtoul(part[1].c_str(), nullptr, 10));
    r.destinationBus.assign(part[2].c_str());
    r.destinationLine = static_cast<uint32_t>(std::strtoul(part[3].c_str(), nullptr, 10));
    r.deviceToken.assign(part[4].c_str());
    tKelRouteHandle h = 0;
    routes->createRoute(r, h, status);
    routes->reserve(h, status);
    if (status != 0) {
      std::fprintf(stderr, "route_holder: %s: status %d\n", argv[i], static_cast<int>(status));
      return 2;
    }
  }
  std::printf("held %ld\n", static_cast<long>(::getpid()));
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
