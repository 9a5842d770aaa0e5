// kelra shell: the script ops typed one at a time. A line is a script line
// as `kelra run` takes it (a JSON object), or the short form
//
//   calculateRoute seeds=PXIChassis1TriggerBus1/PXI_Trig5=10 destinations=T1,T2 tickets=a,b
//
// (OP then member=value words; values are JSON when they read as JSON, else
// text; seeds, destinations and tickets also take comma lists; "session"
// defaults to the shell's current session). Results are tables (JSON lines
// after `.json on`); an error is shown and the shell goes on; `.save FILE`
// writes the lines that succeeded as a script `kelra run` replays. At the
// end (Ctrl-D, `.quit`, SIGTERM) everything is given back. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Script.h"
#include "tHost.h"
#include "tLineReader.h"
#include "tOutput.h"

namespace kelra {

// The words of a typed line: split at blanks outside quotes and brackets.
std::vector<std::string> shellWords(const std::string& text);

// The script line (compact JSON) of a typed line; false with the reason.
// `session` is the one a line that names none works on ("" for none).
bool scriptLineOf(const std::string& typed, const std::string& session, std::string& line,
                  std::string& error);

class tShell {
 public:
  tShell(tHost& host, tOutput& out);

  // Opens `session` (when not empty) and reads lines until the end; the exit
  // status (0, or the first failure's when input was not a terminal).
  int run(const std::string& session);

  // Runs one typed line (a dot command, a script line or the short form).
  // False when the shell is to end (.quit).
  bool take(const std::string& typed);

  // What tab completes at the end of `beforeCursor`.
  tCompletion complete(const std::string& beforeCursor);

 private:
  void show(const std::string& resultLine);
  void help(const std::string& topic);
  void save(const std::string& file);
  void giveBack();
  std::vector<std::string> terminalNames(const std::string& alias);
  std::vector<std::string> offeredSessions();

  tHost& host_;
  tOutput& out_;
  tScriptRunner runner_;
  bool json_ = false;
  std::string session_;             // the current session's alias
  std::vector<std::string> saved_;  // the script lines that succeeded
  size_t number_ = 0;               // lines run
  int firstFailure_ = 0;
  std::map<std::string, std::vector<std::string>> terminals_;  // by alias
  std::vector<std::string> offered_;                           // sessions on offer
};

}  // namespace kelra
