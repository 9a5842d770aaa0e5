// kelra serve: the manager service in the foreground, on the system kelra
// loaded.
#include <cstdio>
#include <memory>

#include "CommandTable.h"

#if defined(QZKELRA_KELRA_SERVE)
#include "tService.h"
#endif

namespace kelra {

tRun setUpServe(CLI::App& sub) {
  auto endpoint = std::make_shared<std::string>();
  sub.add_option("--endpoint", *endpoint, "socket path or pipe name (default: the user's)")
      ->type_name("E");
  return [endpoint](tContext&) {
#if defined(QZKELRA_KELRA_SERVE)
    // The system kelra loaded (--system) is this process's
    // own: the one served.
    nQzkelud::tServiceOptions options;
    options.endpoint = *endpoint;
    return nQzkelud::runService(options);
#else
    (void)endpoint;
    std::fprintf(stderr, "kelra: serve: this build has no manager service\n");
    return kExitUsage;
#endif
  };
}

}  // namespace kelra
