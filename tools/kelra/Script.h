// kelra run: a script of calls, one JSON object per line, one JSON result
// line per call (see docs/kelra.md). The reader works on texts and lines and
// never ends the process, so that it can be driven from a test or a fuzz
// target as well as from a file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tHost.h"
#include "tJson.h"
#include "tOutput.h"

namespace kelra {

// Longest script line taken; a longer one is a mistake in the script.
constexpr size_t kMaxScriptLine = 1u << 20;

struct tScriptLine;  // one line's call as its op runs it (Script.cpp)

// An op of the script language: its name, the members a line of it may give
// besides "op" and "expect", and the function that runs it.
struct tScriptOp {
  const char* op;
  std::vector<const char*> members;
  void (*run)(tScriptLine& line);
};

// Every op, in the order of the table of ops in docs/kelra.md (`kelra
// __ops` prints them, for the test that holds the docs to them). Adding an
// op is its row and its function in Script.cpp, and its row in the docs.
const std::vector<tScriptOp>& scriptOps();

class tScriptRunner {
 public:
  tScriptRunner(tHost& host, tOutput& out) : host_(host), out_(out) {}

  // Where result lines go instead of standard output (the shell shows them
  // its own way).
  void setResultSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
  // The ticket names bound in a session, in name order.
  std::vector<std::string> ticketNames(const std::string& alias) const;

  // Runs one line (without its line break); blank and '#' lines are
  // skipped. Returns 0 to go on, otherwise the exit status to stop with
  // (after reporting why).
  int line(size_t number, const std::string& text);

 private:
  struct tUnbound {
    size_t line = 0;
    std::string destination;
  };
  friend struct tScriptLine;  // the ops name and use tickets
  int run(size_t number, const std::string& text);

  tHost& host_;
  tOutput& out_;
  std::function<void(const std::string&)> sink_;  // none: standard output
  // Ticket names by session alias.
  std::map<std::string, std::map<std::string, uint32_t>> tickets_;
  // Names whose destination got no route, by session alias.
  std::map<std::string, std::map<std::string, tUnbound>> unbound_;
};

// Runs every line of `text`; the exit status.
int runScriptText(tHost& host, tOutput& out, const std::string& text);
// Runs the lines of an open stream as they arrive; `name` is used in
// messages. Read errors end it with kExitUsage and the system's reason.
// With `keepGoing` a failing line does not stop the script: the status is
// then the first failing line's, with one closing line naming the lines
// that failed.
int runScriptStream(tHost& host, tOutput& out, std::FILE* stream, const std::string& name,
                    bool keepGoing = false);

}  // namespace kelra
