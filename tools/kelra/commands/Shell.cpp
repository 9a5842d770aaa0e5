// kelra shell: the script ops typed one at a time (tShell.h).
#include <memory>

#include "CommandTable.h"
#include "tShell.h"

namespace kelra {

tRun setUpShell(CLI::App& sub) {
  auto session = std::make_shared<std::string>();
  sub.add_option("--session", *session,
                 "open this chassis's session first (with a demotion function), as the current "
                 "one")
      ->type_name("NAME");
  return [session](tContext& c) {
    tShell shell(*c.host, c.out);
    return shell.run(*session);
  };
}

}  // namespace kelra
