// kelra run: a script of calls, one JSON object per line, one JSON result
// line per call (see docs/kelra.md). The reader works on texts and lines and
// never ends the process, so that it can be driven from a test or a fuzz
// target as well as from a file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>

#include "tHost.h"
#include "tJson.h"
#include "tOutput.h"

namespace kelra {

// Longest script line taken; a longer one is a mistake in the script.
constexpr size_t kMaxScriptLine = 1u << 20;

class tScriptRunner {
 public:
  tScriptRunner(tHost& host, tOutput& out) : host_(host), out_(out) {}

  // Runs one line (without its line break); blank and '#' lines are
  // skipped. Returns 0 to go on, otherwise the exit status to stop with
  // (after reporting why).
  int line(size_t number, const std::string& text);

 private:
  struct tUnbound {
    size_t line = 0;
    std::string destination;
  };
  int run(size_t number, const std::string& text);
  uint32_t ticket(const tJson& call, tHostSession& s);
  void nameTickets(const tJson& call, tHostSession& s, const tJson& answer, size_t number);
  tHostSession& session(const tJson& call);

  tHost& host_;
  tOutput& out_;
  // Ticket names by session alias.
  std::map<std::string, std::map<std::string, uint32_t>> tickets_;
  // Names whose destination got no route, by session alias.
  std::map<std::string, std::map<std::string, tUnbound>> unbound_;
};

// Runs every line of `text`; the exit status.
int runScriptText(tHost& host, tOutput& out, const std::string& text);
// Runs the lines of an open stream as they arrive; `name` is used in
// messages. Read errors end it with kExitUsage and the system's reason.
int runScriptStream(tHost& host, tOutput& out, std::FILE* stream, const std::string& name);

}  // namespace kelra
