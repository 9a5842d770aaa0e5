/*
 * Reads typed lines, runs them as script calls and prints what comes back. take() handles dot
 * commands itself; scriptLineOf() turns other input into a JSON script line for the runner, whose
 * results reach show() through a sink. Lines that succeed are collected for .save, and the current
 * session follows the sessions that are opened and closed, filling in where a typed call names
 * none. complete() answers Tab from the op list, the host's sessions and the runner's tickets.
 * When the loop ends, giveBack() tears down the host and tells how much was open.
 */
#include "tShell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Console.h"
#include "Text.h"
#include "commands/CommandHelpers.h"
#include "tJson.h"
#include "tSystem.h"
#include "tTable.h"

namespace kelra {

namespace {

// Used for completion and hints only; take() does its own matching and also accepts .exit, which
// is not offered.
const std::vector<std::string> kDotCommands = {".help", ".json", ".save", ".quit"};

// Null for a name that is not an op. Callers go on without it, since the runner is the one to
// report unknown ops.
const tScriptOp* findOp(const std::string& name) {
  for (const tScriptOp& o : scriptOps()) {
    if (name == o.op) return &o;
  }
  return nullptr;
}

// The member expect is accepted for every op, without a look at the op's own list.
bool takes(const tScriptOp& op, const std::string& member) {
  if (member == "expect") return true;
  for (const char* m : op.members) {
    if (member == m) return true;
  }
  return false;
}

// Empty items are dropped: "a,,b" gives a and b, and an empty text gives an empty list. The loop
// runs while start equals the size too, and ends because start then moves past it.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

// A member's value from its word: JSON when it reads as JSON; the comma
// lists of seeds (TERMINAL[=COST]), destinations and tickets; else text.
bool valueOf(const std::string& member, const std::string& word, tJson& value, std::string& error) {
  // A word that begins like a JSON array, object or string is left to the parser below, so the
  // full form can be typed where a comma list is also accepted.
  const bool structured = !word.empty() && (word[0] == '[' || word[0] == '{' || word[0] == '"');
  if (!structured && (member == "destinations" || member == "tickets")) {
    value = tJson::array();
    for (const std::string& item : splitList(word)) value.append(tJson::string(item));
    return true;
  }
  // For example T1=10,T2 becomes two seeds, T1 with cost 10 and T2 with cost 0, each with empty
  // constraints.
  if (!structured && member == "seeds") {
    value = tJson::array();
    for (const std::string& item : splitList(word)) {
      tJson seed = tJson::object();
      // The last equals sign separates the cost, so a terminal name may contain one: A=B=5 is
      // terminal A=B with cost 5. Without a sign substr() takes the whole item.
      size_t equals = item.rfind('=');
      seed.set("terminal", tJson::string(item.substr(0, equals)));
      int64_t cost = 0;
      if (equals != std::string::npos) {
        tJson number;
        std::string unused;
        if (!parseJson(item.substr(equals + 1), number, unused) || !number.toInt64(cost) ||
            cost < 0) {
          error = "seeds: the cost of " + item + " must be an unsigned number";
          return false;
        }
      }
      seed.set("cost", tJson::number(cost));
      seed.set("constraints", tJson::object());
      value.append(std::move(seed));
    }
    return true;
  }
  // A bare 3 or true becomes a JSON number or boolean; a word that does not parse, such as a
  // session name, is kept as text. This step therefore cannot fail.
  std::string unused;
  if (parseJson(word, value, unused)) return true;
  value = tJson::string(word);
  return true;
}

// Natural order, without repeats, those that start with `word`.
std::vector<std::string> starting(std::vector<std::string> names, const std::string& word) {
  // The comparison covers only the first word.size() characters. An empty word keeps every name,
  // and a name shorter than the word is dropped.
  names.erase(
      std::remove_if(names.begin(), names.end(),
                     [&](const std::string& n) { return n.compare(0, word.size(), word) != 0; }),
      names.end());
  // Sorting has to come first, because unique() removes only repeats that stand side by side.
  naturalSort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Text is shown without its JSON quotes; other kinds are shown as JSON.
std::string cellText(const tJson& value) { return value.isString() ? value.text() : value.write(); }

}  // namespace

// Splits at blanks and tabs that are outside quotes and brackets, so seeds=[1, 2] stays one word.
// Quotes and backslashes remain in the word for the JSON parser to read. An unclosed quote or
// bracket runs to the end of the text, and what was collected is still returned as the last word.
std::vector<std::string> shellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  int depth = 0;
  bool quoted = false, escaped = false, inWord = false;
  for (char c : text) {
    if (quoted) {
      word.push_back(c);
      // The character after a backslash is taken as it is, so an escaped quote does not end the
      // string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if ((c == ' ' || c == '\t') && depth == 0) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    word.push_back(c);
    if (c == '"') quoted = true;
    if (c == '[' || c == '{') ++depth;
    // Depth does not go below zero, so a stray closing bracket cannot stop later blanks from
    // splitting words. The kind of bracket is not matched here.
    if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  if (inWord) words.push_back(word);
  return words;
}

// Input that starts with a brace is passed on as typed, without the current session. False with an
// empty error means there were no words; otherwise error says which word was wrong.
bool scriptLineOf(const std::string& typed, const std::string& session, std::string& line,
                  std::string& error) {
  size_t first = typed.find_first_not_of(" \t");
  if (first != std::string::npos && typed[first] == '{') {
    line = typed.substr(first);
    return true;
  }
  std::vector<std::string> words = shellWords(typed);
  if (words.empty()) return false;
  tJson call = tJson::object();
  call.set("op", tJson::string(words[0]));
  const tScriptOp* op = findOp(words[0]);
  bool hasSession = false;
  for (size_t i = 1; i < words.size(); ++i) {
    // The first equals sign ends the member name and the rest is the value, so seeds=T1=10 gives
    // member seeds with value T1=10.
    size_t equals = words[i].find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "\"" + words[i] + "\" is not member=value";
      return false;
    }
    const std::string member = words[i].substr(0, equals);
    tJson value;
    if (!valueOf(member, words[i].substr(equals + 1), value, error)) return false;
    if (member == "session") hasSession = true;
    call.set(member, std::move(value));
  }
  // The runner names unknown ops and members; the session goes in only
  // where the op takes one.
  if (op != nullptr && !hasSession && !session.empty() && takes(*op, "session")) {
    // Built anew so that session is set right after op. With current session S, "reserveRoute
    // ticket=a" becomes a call with op reserveRoute, session S and ticket a.
    tJson withSession = tJson::object();
    for (const auto& m : call.members()) {
      withSession.set(m.first, m.second);
      if (m.first == "op") withSession.set("session", tJson::string(session));
    }
    call = std::move(withSession);
  }
  line = call.write();
  return true;
}

// The sink keeps a pointer to this shell, which must stay at its address while the runner can call
// it.
tShell::tShell(tHost& host, tOutput& out) : host_(host), out_(out), runner_(host, out) {
  runner_.setResultSink([this](const std::string& result) { show(result); });
}

// In JSON mode the line goes out untouched. Otherwise the form follows the answer: a table for an
// array of objects, one line per item for other arrays, "name: value" lines for an object, and
// "ok" when there is no answer.
void tShell::show(const std::string& resultLine) {
  if (json_) {
    out_.line(resultLine);
    return;
  }
  tJson result;
  std::string error;
  if (!parseJson(resultLine, result, error)) return;
  if (result.find("error") != nullptr) return;  // the runner reports it
  const tJson* answer = result.find("answer");
  if (answer == nullptr || answer->kind() == tJson::kNull) {
    out_.line("ok");
    return;
  }
  if (answer->isArray()) {
    const std::vector<tJson>& items = answer->items();
    if (items.empty()) {
      out_.line("(none)");
      return;
    }
    if (items.front().isObject()) {
      std::vector<tColumn> columns;
      // The first object sets the columns. A later item that lacks one of these members gets an
      // empty cell, and members that only later items have are not shown.
      for (const auto& m : items.front().members()) {
        columns.push_back({m.first, static_cast<unsigned>(columns.size())});
      }
      tTable table(columns);
      for (const tJson& item : items) {
        std::vector<std::string> row;
        for (const tColumn& c : columns) {
          const tJson* v = item.find(c.header);
          row.push_back(v != nullptr ? cellText(*v) : "");
        }
        table.add(std::move(row));
      }
      printTable(out_, table);
      return;
    }
    for (const tJson& item : items) out_.line(cellText(item));
    return;
  }
  if (answer->isObject()) {
    for (const auto& m : answer->members()) {
      for (const std::string& l :
           wrapText(m.first + ": " + cellText(m.second), out_.width(), m.first.size() + 2)) {
        out_.line(l);
      }
    }
    return;
  }
  out_.line(cellText(*answer));
}

// A topic that is not an op, the empty one included, gives the general text.
void tShell::help(const std::string& topic) {
  if (const tScriptOp* op = findOp(topic)) {
    std::vector<std::string> members{"expect"};
    // Inserting before the last element keeps the op's members in their order with expect at the
    // end.
    for (const char* m : op->members) members.insert(members.end() - 1, m);
    out_.line(std::string(op->op) + " " + joinNames(members, "=… ") + "=…");
    return;
  }
  const size_t width = out_.width();
  for (const std::string& l :
       wrapText("Type an op with member=value words, or a JSON script line as 'kelra run' "
                "takes it. Tab completes ops, members, sessions, terminals and tickets; "
                "\"session\" defaults to the current one; seeds, destinations and tickets take "
                "comma lists (seeds=T1=10,T2 destinations=T3 tickets=a).",
                width, 0)) {
    out_.line(l);
  }
  out_.line("");
  out_.line("ops:");
  for (const tScriptOp& o : scriptOps()) {
    std::string line = std::string("  ") + o.op;
    for (const char* m : o.members) line += std::string(" ") + m + "=";
    for (const std::string& l : wrapText(line, width, 4)) out_.line(l);
  }
  out_.line("");
  out_.line("  .help [OP]    this text, or one op's members");
  out_.line("  .json on|off  results as JSON lines, or as tables");
  out_.line("  .save FILE    the lines that succeeded, as a script for 'kelra run'");
  out_.line("  .quit         give everything back and leave (Ctrl-D too)");
}

// An existing file is replaced. The flush comes before the test because a full disk may show only
// when buffered text is written.
void tShell::save(const std::string& file) {
  std::ofstream script(file, std::ios::binary | std::ios::trunc);
  for (const std::string& line : saved_) script << line << "\n";
  script.flush();
  if (!script) {
    tReport r;
    r.message = "cannot write " + file;
    out_.report(r);
    return;
  }
  out_.line("saved " + std::to_string(saved_.size()) + " lines to " + file + " ('kelra run " +
            file + "' replays them)");
}

// Returns false only to leave the shell; a failed line still returns true. The first failure's
// status is kept for run(), and mistakes in dot commands do not count towards it.
bool tShell::take(const std::string& typed) {
  std::vector<std::string> words = shellWords(typed);
  // The first character can be read because shellWords() does not return empty words.
  if (words.empty() || words[0][0] == '#') return true;
  if (words[0][0] == '.') {
    const std::string& command = words[0];
    const std::string argument = words.size() > 1 ? words[1] : "";
    if (command == ".quit" || command == ".exit") return false;
    if (command == ".help") {
      help(argument);
    } else if (command == ".json" && (argument == "on" || argument == "off")) {
      json_ = argument == "on";
    } else if (command == ".save" && !argument.empty()) {
      save(argument);
    } else {
      std::vector<std::string> close = closestNames(command, kDotCommands);
      tReport r;
      r.message = command == ".json"   ? ".json takes on or off"
                  : command == ".save" ? ".save takes a file name"
                                       : "unknown command \"" + command + "\"";
      // A known command with a bad argument is its own closest name, and suggesting it would not
      // help.
      if (!close.empty() && close.front() != command) {
        r.hints.push_back("did you mean " + orList(close) + "?");
      }
      r.hints.push_back("commands: " + joinNames(kDotCommands) + "; .help lists the ops");
      out_.report(r);
    }
    return true;
  }
  std::string line, error;
  if (!scriptLineOf(typed, session_, line, error)) {
    tReport r;
    r.message = error;
    out_.report(r);
    if (firstFailure_ == 0) firstFailure_ = kExitUsage;
    return true;
  }
  // Only lines that reach the runner are numbered; comments, dot commands and words that did not
  // parse do not count.
  int status = runner_.line(++number_, line);
  if (status == 0) {
    // Kept in its JSON form with the session filled in, so the saved script does not depend on
    // which session was current.
    saved_.push_back(line);
    // A session the shell opened becomes the current one.
    tJson call;
    std::string unused;
    if (parseJson(line, call, unused) && call.find("op") != nullptr &&
        call.find("op")->text() == "createSession" && call.find("session") != nullptr) {
      session_ = call.find("session")->text();
    }
    // The line may have closed the current session. The last of the open ones takes over, or none,
    // in which case later calls get no session by default.
    if (!session_.empty() && host_.find(session_) == nullptr) {
      std::vector<std::string> open = host_.aliases();
      session_ = open.empty() ? std::string() : open.back();
    }
  } else if (firstFailure_ == 0) {
    firstFailure_ = status;
  }
  return true;
}

// Asked of the library once per alias and then kept, so that repeated Tabs do not walk the
// terminals again. An alias without a session is not kept, so it is looked up afresh once it has
// been opened.
std::vector<std::string> tShell::terminalNames(const std::string& alias) {
  auto it = terminals_.find(alias);
  if (it != terminals_.end()) return it->second;
  std::vector<std::string> names;
  if (tHostSession* s = host_.find(alias)) {
    tHostStatus status;
    for (const tTerminalRow& t : host_.adaptor().terminals(s->handle, status)) {
      names.push_back(t.name);
    }
    terminals_[alias] = names;
  }
  return names;
}

// An empty list is asked for again at the next Tab. Failures stay silent here, as a message would
// break into the line being typed.
std::vector<std::string> tShell::offeredSessions() {
  if (offered_.empty()) {
    std::vector<tOffer> offers;
    tHostStatus status;
    std::string failed;
    sessionsOnOffer(host_, offers, status, failed);
    for (const tOffer& o : offers) offered_.push_back(o.session);
  }
  return offered_;
}

// Finds which word the cursor is in and offers names for that part: the command or op first, then
// members not yet given, then values for the member. wordStart is the offset from which a
// candidate replaces the text.
tCompletion tShell::complete(const std::string& beforeCursor) {
  tCompletion c;
  std::vector<std::string> words = shellWords(beforeCursor);
  const bool fresh =
      beforeCursor.empty() || beforeCursor.back() == ' ' || beforeCursor.back() == '\t';
  // shellWords() drops a trailing blank, so an empty word is added to stand for the one about to
  // be typed. It also makes words.back() valid on an empty line.
  if (fresh) words.push_back("");
  const std::string word = words.back();
  c.wordStart = beforeCursor.size() - word.size();
  if (words.size() == 1) {
    std::vector<std::string> names = kDotCommands;
    for (const tScriptOp& o : scriptOps()) names.push_back(o.op);
    c.candidates = starting(names, word);
    return c;
  }
  if (words[0] == ".json") {
    c.candidates = starting({"on", "off"}, word);
    return c;
  }
  if (words[0] == ".help") {
    std::vector<std::string> names;
    for (const tScriptOp& o : scriptOps()) names.push_back(o.op);
    c.candidates = starting(names, word);
    return c;
  }
  const tScriptOp* op = findOp(words[0]);
  if (op == nullptr) return c;
  std::string alias = session_;
  // A session named on the line takes precedence over the current one, so terminals and tickets
  // come from the session the call will use.
  for (const std::string& w : words) {
    if (w.compare(0, 8, "session=") == 0) alias = w.substr(8);
  }
  size_t equals = word.find('=');
  if (equals == std::string::npos) {
    std::vector<std::string> members;
    for (const char* m : op->members) {
      bool given = false;
      // The last word is left out of the check because it is the one being completed.
      for (size_t i = 1; i + 1 < words.size(); ++i) {
        given = given || words[i].compare(0, std::strlen(m) + 1, std::string(m) + "=") == 0;
      }
      if (!given) members.push_back(std::string(m) + "=");
    }
    c.candidates = starting(members, word);
    return c;
  }
  const std::string member = word.substr(0, equals);
  std::string value = word.substr(equals + 1);
  size_t valueStart = c.wordStart + equals + 1;
  std::vector<std::string> names;
  if (member == "session") {
    names = host_.aliases();
  } else if (member == "name") {
    names = offeredSessions();
  } else if (member == "seeds" || member == "destinations") {
    // Only the item after the last comma is completed. In destinations=T1,T the value shrinks to T
    // and the start moves on by 3, so T1 stays.
    size_t comma = value.rfind(',');
    if (comma != std::string::npos) {
      valueStart += comma + 1;
      value = value.substr(comma + 1);
    }
    names = terminalNames(alias);
  } else if (member == "ticket") {
    names = runner_.ticketNames(alias);
  } else if (member == "busType") {
    names = busTypeNames();
  } else if (member == "demotion") {
    names = {"true", "false"};
  }
  c.wordStart = valueStart;
  c.candidates = starting(names, value);
  return c;
}

// Routes and sessions are counted first, because they cannot be counted once the host is torn
// down.
void tShell::giveBack() {
  size_t routes = 0;
  std::vector<std::string> aliases = host_.aliases();
  for (const std::string& a : aliases) routes += host_.find(a)->tickets.size();
  host_.teardown();
  if (json_ || out_.json()) {
    tJson j = tJson::object();
    j.set("gaveBackRoutes", tJson::number(static_cast<int64_t>(routes)));
    j.set("gaveBackSessions", tJson::number(static_cast<int64_t>(aliases.size())));
    out_.line(j.write());
    return;
  }
  out_.line("gave back " + std::to_string(routes) + (routes == 1 ? " route" : " routes") + " and " +
            std::to_string(aliases.size()) + (aliases.size() == 1 ? " session" : " sessions"));
}

int tShell::run(const std::string& session) {
  // Starts from the program's setting; .json later changes this copy only, so errors keep the form
  // chosen at the start.
  json_ = out_.json();
  catchStopRequests();
  tLineReader reader(historyPath(), [this](const std::string& before) { return complete(before); });
  // Without line editing it is still a dialogue when both input and output are terminals.
  const bool interactive = reader.editing() || (isTerminal(1) && isTerminal(0));
  if (!session.empty()) {
    // Refused as the other commands refuse a session, with what is on offer.
    if (openSession(host_, out_, session, true) == nullptr) return kExitCallFailed;
    // The session was opened here and not by a typed line, so a matching call is saved by hand.
    // Without it a saved script would use a session that it never opens.
    tJson call = tJson::object();
    call.set("op", tJson::string("createSession"));
    call.set("session", tJson::string(session));
    call.set("name", tJson::string(session));
    call.set("demotion", tJson::boolean(true));
    saved_.push_back(call.write());
    session_ = session;
  }
  if (interactive) {
    out_.line(reader.editing() ? "kelra shell: .help lists the ops, Tab completes, Ctrl-D leaves"
                               : "kelra shell: .help lists the ops, .quit leaves");
  }
  std::string typed;
  for (;;) {
    // Flushes the results of the last line before waiting for the next.
    out_.finish();
    const std::string prompt = "kelra" + (session_.empty() ? "" : " " + session_) + "> ";
    const bool got = reader.read(prompt, typed);
    // Tested before the read's result, so that an interrupted read starts a new prompt instead of
    // ending the shell.
    if (takeInterrupt()) continue;       // Ctrl-C: a fresh line
    if (!got || stopRequested()) break;  // Ctrl-D, SIGTERM
    if (typed.empty()) continue;
    reader.remember(typed);
    if (!take(typed)) break;
  }
  // Every way out of the loop passes here, whether by .quit, end of input or a stop request.
  giveBack();
  // Interactive, a failing line was seen and told; piped in, the status says
  // whether every line went through.
  return interactive ? 0 : firstFailure_;
}

}  // namespace kelra
