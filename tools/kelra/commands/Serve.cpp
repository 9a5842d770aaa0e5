// kelra serve: the manager service in the foreground, on the system kelra
// loaded.
#include <cstdio>
#include <memory>

#include "Commands.h"

#if defined(QZKELRA_KELRA_SERVE)
#include "tService.h"
#endif

namespace kelra {

void addServeCommand(CLI::App& app, tCommandList& commands) {
  auto endpoint = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("serve", "the manager service (qzkelud) in the foreground");
  sub->add_option("--endpoint", *endpoint, "socket path or pipe name (default: the user's)")
      ->type_name("E");
  sub->footer(commandFooter(
      {"kelra serve --endpoint /tmp/chassis.sock", "kelra --system my-system.json serve"}));
  commands.push_back({sub, false,
                      [endpoint](tContext&) {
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
                      },
                      tManagerUse::kNone});
}

}  // namespace kelra
