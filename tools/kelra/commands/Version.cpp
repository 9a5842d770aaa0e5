// kelra version: the library's versions and the file loaded.
#include "CommandTable.h"
#include "tJson.h"

namespace kelra {

namespace {

// Needs a loaded adaptor: `c.host` is null for commands registered with tLibraryUse::kNone.
int runVersion(tContext& c) {
  const tAdaptor& adaptor = c.host->adaptor();
  tPlainStatus unused = 0;
  // Must stay arrays: as pointers, `sizeof` below would pass the pointer's size as the limit.
  char current[16], oldest[16];
  adaptor.x().getCurrentVersion(unused).toString(current, sizeof current);
  adaptor.x().getOldestCompatibleVersion(unused).toString(oldest, sizeof oldest);
  unsigned api = static_cast<unsigned>(adaptor.x().getAPIVersion());
  // One object on one line, with the API version as a number and the other values as strings.
  if (c.out.json()) {
    tJson j = tJson::object();
    j.set("version", tJson::string(current));
    j.set("oldestCompatibleVersion", tJson::string(oldest));
    j.set("apiVersion", tJson::number(api));
    j.set("library", tJson::string(adaptor.path()));
    c.out.line(j.write());
    return 0;
  }
  c.out.line(std::string("version: ") + current);
  c.out.line(std::string("oldest compatible version: ") + oldest);
  c.out.line("API version: " + std::to_string(api));
  c.out.line("library: " + adaptor.path());
  return 0;
}

}  // namespace

// With no options to keep, the plain function itself serves as the tRun.
tRun setUpVersion(CLI::App&) { return runVersion; }

}  // namespace kelra
