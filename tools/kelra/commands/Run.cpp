// kelra run: a script of calls from a file or standard input (Script.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CommandTable.h"
#include "Script.h"

namespace kelra {

tRun setUpRun(CLI::App& sub) {
  // CLI11 fills these after setUpRun has returned, so they live on the heap and the returned
  // function shares them.
  auto script = std::make_shared<std::string>();
  auto keepGoing = std::make_shared<bool>(false);
  sub.add_option("SCRIPT", *script, "script file, or - for standard input")->required();
  sub.add_flag("--keep-going", *keepGoing,
               "go on after a failing line; the status is still the first failure's");
  return [script, keepGoing](tContext& c) {
    if (*script == "-") {
      // Standard input was not opened here and is therefore not closed here.
      return runScriptStream(*c.host, c.out, stdin, "from standard input", *keepGoing);
    }
    // The C standard does not require fopen to set errno; clearing it first keeps an old error out
    // of the message, and ENOENT stands in when none was set.
    errno = 0;
    std::FILE* file = std::fopen(script->c_str(), "rb");
    if (file == nullptr) {
      tReport r;
      r.message =
          "cannot read the script " + *script + ": " + std::strerror(errno != 0 ? errno : ENOENT);
      c.out.report(r);
      return kExitUsage;
    }
    // The status is held so that the file is closed after failing scripts too.
    int status = runScriptStream(*c.host, c.out, file, *script, *keepGoing);
    std::fclose(file);
    return status;
  };
}

}  // namespace kelra
