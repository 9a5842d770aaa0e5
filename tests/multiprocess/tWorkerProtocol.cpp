/*
 * Writes and reads the text lines that pass between driver and worker. A command goes out through
 * encodeCommand() and comes back through decodeCommand(), which share the operation table and must
 * agree on the field order of each operation. The remaining functions build the worker's JSON
 * lines by joining text, so their callers and the driver's reader depend on the exact form.
 */
#include "tWorkerProtocol.h"

#include <cstdlib>
#include <vector>

#include "tJson.h"

namespace nModel {

namespace {

struct tOpName {
  tOp op;
  const char* name;
};
// Serves both directions: an operation without an entry would be encoded as "?" and then refused
// by decodeCommand() as unknown.
constexpr tOpName kOpNames[] = {
    {tOp::kCreate, "create"},
    {tOp::kCalculate, "calculate"},
    {tOp::kReserve, "reserve"},
    {tOp::kProgram, "program"},
    {tOp::kUnprogram, "unprogram"},
    {tOp::kUnreserve, "unreserve"},
    {tOp::kDestroyRoute, "destroyRoute"},
    {tOp::kPath, "path"},
    {tOp::kDestroySession, "destroySession"},
    {tOp::kDemote, "demote"},
    {tOp::kExit, "exit"},
};

// Keeps empty fields, so n tabs give n + 1 fields and an empty line gives one empty field. At the
// last field the count passed to substr is huge, and substr cuts it to the rest of the line.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool toNumber(const std::string& text, uint64_t& out) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the loop cannot
  // overflow. Signs and blanks are refused below.
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

const char* opName(tOp op) {
  for (const tOpName& entry : kOpNames) {
    if (entry.op == op) return entry.name;
  }
  return "?";
}

// A reserve with seq 7, session 2 and ticket 5 becomes "7\treserve\t2\t5\n". Texts are written
// unescaped, so a tab or line feed inside one would shift the fields or split the command.
std::string encodeCommand(const tCommand& c) {
  std::string line = std::to_string(c.seq) + "\t" + opName(c.op);
  switch (c.op) {
    case tOp::kCreate:
      line += "\t" + std::to_string(c.session) + "\t" + c.chassis + "\t" + (c.demotion ? "1" : "0");
      break;
    case tOp::kCalculate:
      line += "\t" + std::to_string(c.session) + "\t" + c.seeds + "\t" + c.destinations + "\t" +
              c.modifiers;
      break;
    case tOp::kReserve:
    case tOp::kProgram:
    case tOp::kUnprogram:
    case tOp::kUnreserve:
    case tOp::kDestroyRoute:
    case tOp::kPath:
      line += "\t" + std::to_string(c.session) + "\t" + std::to_string(c.ticket);
      break;
    case tOp::kDestroySession:
      line += "\t" + std::to_string(c.session);
      break;
    case tOp::kDemote:
      line += "\t" + c.bus;
      break;
    case tOp::kExit:
      break;
  }
  return line + "\n";
}

bool decodeCommand(const std::string& line, tCommand& out, std::string& error) {
  const std::vector<std::string> f = splitTabs(line);
  // Clears what an earlier command left, so members the operation does not carry hold their
  // defaults.
  out = tCommand();
  uint64_t number = 0;
  if (f.size() < 2 || !toNumber(f[0], out.seq)) {
    error = "no sequence number";
    return false;
  }
  bool known = false;
  for (const tOpName& entry : kOpNames) {
    if (f[1] == entry.name) {
      out.op = entry.op;
      known = true;
    }
  }
  if (!known) {
    error = "unknown operation " + f[1];
    return false;
  }
  // Here n counts the whole line with sequence number and name, hence n - 2 in the message: create
  // checks for 5 and reports 3. It must run before session() or any use of f[2] and later, as it
  // proves that those fields exist.
  auto fields = [&](size_t n) {
    if (f.size() == n) return true;
    error = f[1] + " takes " + std::to_string(n - 2) + " fields";
    return false;
  };
  auto session = [&] {
    if (!toNumber(f[2], number)) {
      error = "bad session number";
      return false;
    }
    out.session = static_cast<int>(number);
    return true;
  };
  switch (out.op) {
    case tOp::kCreate:
      if (!fields(5) || !session()) return false;
      out.chassis = f[3];
      out.demotion = f[4] == "1";
      return true;
    case tOp::kCalculate:
      if (!fields(6) || !session()) return false;
      out.seeds = f[3];
      out.destinations = f[4];
      out.modifiers = f[5];
      return true;
    case tOp::kReserve:
    case tOp::kProgram:
    case tOp::kUnprogram:
    case tOp::kUnreserve:
    case tOp::kDestroyRoute:
    case tOp::kPath:
      if (!fields(4) || !session()) return false;
      if (!toNumber(f[3], number)) {
        error = "bad ticket";
        return false;
      }
      out.ticket = static_cast<uint32_t>(number);
      return true;
    case tOp::kDestroySession:
      return fields(3) && session();
    case tOp::kDemote:
      if (!fields(3)) return false;
      out.bus = f[2];
      return true;
    case tOp::kExit:
      return fields(2);
  }
  return false;
}

std::string helloLine(long pid) { return "{\"hello\":{\"pid\":" + std::to_string(pid) + "}}"; }

// Both texts go in unquoted, so a plain string must already carry its JSON quotes. An empty text
// is written as null too, because nothing after the colon would break the line's JSON.
std::string replyLine(uint64_t seq, int32_t code, const char* details, const char* answer) {
  return "{\"reply\":" + std::to_string(seq) + ",\"code\":" + std::to_string(code) +
         ",\"details\":" + (details != nullptr && *details != '\0' ? details : "null") +
         ",\"answer\":" + (answer != nullptr && *answer != '\0' ? answer : "null") + "}";
}

// The demotion key must stay first and without spaces, as tWorkerLink::readLoop() recognises the
// line by its first 12 characters.
std::string demotionLine(int session, uint32_t reason, int32_t code) {
  return "{\"demotion\":" + std::to_string(session) + ",\"reason\":" + std::to_string(reason) +
         ",\"code\":" + std::to_string(code) + "}";
}

// Unlike the reply's texts, this one is plain and gets quoted here. The driver queues the line
// like a reply, so a waiting start() or reply() fails and shows it in its error.
std::string fatalLine(const std::string& text) { return "{\"fatal\":" + jsonQuote(text) + "}"; }

}  // namespace nModel
