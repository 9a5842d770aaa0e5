// kelra serve: the manager service in the foreground, on the system kelra
// loaded, with every option of qzkelud (the service's own option table).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CommandTable.h"

#if defined(QZKELRA_KELRA_SERVE)
#include "tService.h"
#include "tServiceOption.h"
#endif

namespace kelra {

#if defined(QZKELRA_KELRA_SERVE)

tRun setUpServe(CLI::App& sub) {
  const auto& table = nQzkelud::serviceOptions();
  // The values given, by row of the table; a row not given keeps the
  // service's default.
  auto values = std::make_shared<std::vector<std::string>>(table.size());
  std::vector<CLI::Option*> options(table.size(), nullptr);
  for (size_t i = 0; i < table.size(); ++i) {
    // --system is kelra's global option, which reaches the service below.
    if (std::string(table[i].name) == "--system") continue;
    std::string help = table[i].help;
    for (char& c : help) {
      if (c == '\n') c = ' ';
    }
    options[i] = sub.add_option(table[i].name, (*values)[i], help)->type_name(table[i].valueName);
  }
  // kelra's own --system (or QZKELU_SYSTEM), which kelra loaded already: the
  // service names it in its status.
  CLI::App* parent = sub.get_parent();
  CLI::Option* global = parent != nullptr ? parent->get_option_no_throw("--system") : nullptr;
  return [values, options, global](tContext& c) {
    // The system kelra loaded (--system) is this process's own: the one
    // served. The service's own --system names a file as qzkelud's does.
    nQzkelud::tServiceOptions service;
    const auto& table = nQzkelud::serviceOptions();
    for (size_t i = 0; i < table.size(); ++i) {
      if (options[i] == nullptr || options[i]->count() == 0) continue;
      std::string why;
      if (!table[i].set(service, (*values)[i], why)) {
        c.out.usage("serve", std::string(table[i].name) + " " + (*values)[i] + ": " + why, {});
        return kExitUsage;
      }
    }
    if (service.system.empty() && global != nullptr && !global->empty()) {
      service.system = global->as<std::string>();
    }
    return nQzkelud::runService(service);
  };
}

#else

tRun setUpServe(CLI::App&) {
  return [](tContext&) {
    std::fprintf(stderr, "kelra: serve: this build has no manager service\n");
    return kExitUsage;
  };
}

#endif

}  // namespace kelra
