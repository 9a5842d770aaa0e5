// kelra run: a script of calls from a file or standard input (Script.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Commands.h"
#include "Script.h"

namespace kelra {

void addRunCommand(CLI::App& app, tCommandList& commands) {
  auto script = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "run", "run a script of calls, one JSON object per line, one JSON result line each");
  sub->add_option("SCRIPT", *script, "script file, or - for standard input")->required();
  sub->footer(commandFooter(
      {"kelra run docs/example-script.jsonl", "echo '{\"op\":\"snapshot\"}' | kelra run -"}));
  commands.push_back({sub, true, [script](tContext& c) {
                        if (*script == "-") {
                          return runScriptStream(*c.host, c.out, stdin, "from standard input");
                        }
                        errno = 0;
                        std::FILE* file = std::fopen(script->c_str(), "rb");
                        if (file == nullptr) {
                          tReport r;
                          r.message = "cannot read the script " + *script + ": " +
                                      std::strerror(errno != 0 ? errno : ENOENT);
                          c.out.report(r);
                          return kExitUsage;
                        }
                        int status = runScriptStream(*c.host, c.out, file, *script);
                        std::fclose(file);
                        return status;
                      }});
}

}  // namespace kelra
