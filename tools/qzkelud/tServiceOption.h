// The options of the manager service, one table for every command line that
// starts it: qzkelud's own, its --help and man page check, and kelra serve,
// which adds each row to its CLI11 subcommand. A row owns nothing; `set`
// parses the option's value into tServiceOptions.
#pragma once

#include <string>
#include <vector>

#include "tService.h"

namespace nQzkelud {

struct tServiceOption {
  const char* name;       // "--endpoint"
  const char* valueName;  // "E"
  const char* help;       // its lines in --help, without the name
  // Parses `value` into `options`; false with the reason (without the
  // option's name) when the value is refused.
  bool (*set)(tServiceOptions& options, const std::string& value, std::string& error);
};

// Every option, in the order of the help.
const std::vector<tServiceOption>& serviceOptions();

// qzkelud's --help text: usage, what it does, every option of the table.
std::string serviceHelp();

// qzkelud's version line: "qzkelud VERSION (protocol N)".
std::string serviceVersion();

}  // namespace nQzkelud
