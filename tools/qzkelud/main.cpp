// qzkelud: the interconnect manager's simulated system as a service shared by
// every process of the user (see docs/manager-service.md).
#include <cstdio>
#include <cstring>
#include <string>

#include "tService.h"
#include "tServiceOption.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(nQzkelud::serviceHelp().c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", nQzkelud::serviceVersion().c_str());
      return 0;
    }
  }
  nQzkelud::tServiceOptions options;
  std::string error;
  if (!nQzkelud::parseServiceOptions(argc, argv, 1, options, error)) {
    std::fprintf(stderr, "qzkelud: %s; see qzkelud --help\n", error.c_str());
    return 2;
  }
  return nQzkelud::runService(options);
}
