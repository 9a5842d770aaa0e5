/*
 * Writes results to standard output and errors, warnings and usage messages to the error stream,
 * as wrapped, coloured text or as one JSON object per line. Failures in line are remembered rather
 * than reported at once, so a caller learns of them from finish, called after the last line, and
 * then from writeError. report, warning and usage each branch on json_ first and end in errorLine,
 * the one place that writes to the error stream.
 */
#include "tOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Console.h"
#include "qzkelra/qzkelra_host.h"
#include "qzkelu/qzkelu_sim.h"
#include "tTable.h"

namespace kelra {

tOutput& tOutput::get() {
  static tOutput output;
  return output;
}

// COLUMNS wins even when output is not a terminal. It must be a whole number from 1 to 99999;
// "120x" or "0" falls through to the terminal's width, or to 0 without one.
size_t tOutput::width() const {
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    unsigned long value = std::strtoul(columns, &end, 10);
    if (end != columns && *end == '\0' && value > 0 && value < 100000) return value;
  }
  return isTerminal(1) ? terminalWidth() : 0;
}

size_t tOutput::errorWidth() const { return isTerminal(2) ? terminalWidth(2) : 0; }

bool tOutput::colour(bool onStderr) const {
  // An explicit mode overrides the environment and the terminal check below.
  if (colourMode_ != tColourMode::kAuto) return colourMode_ == tColourMode::kAlways;
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && noColour[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  int stream = onStderr ? 2 : 1;
  return isTerminal(stream) && showsColour(stream);
}

std::string tOutput::paint(const std::string& text, const char* sgr, bool onStderr) const {
  if (!colour(onStderr)) return text;
  return std::string("\x1b[") + sgr + "m" + text + "\x1b[0m";
}

void tOutput::line(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fputc('\n', stdout) == EOF) {
    // Only the first failure is kept, as later ones tend to be its consequences; EIO stands in
    // when errno says nothing, because 0 means success here.
    if (writeErrno_ == 0) writeErrno_ = errno != 0 ? errno : EIO;
  }
}

bool tOutput::finish() {
  // Cleared so that an old value is not taken for the flush's error. The flush matters because
  // buffered writes can succeed in line and fail only here.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (writeErrno_ == 0) writeErrno_ = errno != 0 ? errno : EIO;
  }
  return writeErrno_ == 0;
}

std::string tOutput::writeError() const {
  return writeErrno_ == 0 ? std::string() : std::string(std::strerror(writeErrno_));
}

namespace {

// One error line, wrapped to the terminal on standard error. The colour
// sequences take no columns, so the first piece may hold a little more.
void errorLine(const std::string& text, bool wrap = true) {
  std::FILE* stream = errorStream();
  for (const std::string& line : wrapText(text, wrap ? tOutput::get().errorWidth() : 0, 4)) {
    std::fprintf(stream, "%s\n", line.c_str());
  }
  std::fflush(stream);
}

// The details' members as "  key: value" lines; the text itself when it is
// not an object.
void detailLines(const std::string& details) {
  tJson doc;
  std::string error;
  if (!parseJson(details, doc, error) || !doc.isObject()) {
    errorLine("  details: " + details);
    return;
  }
  for (const auto& member : doc.members()) {
    std::string value = member.second.isString() ? member.second.text() : member.second.write();
    errorLine("  " + member.first + ": " + value);
  }
}

}  // namespace

// The message and the failed call's status are independent parts, and both may be present. As text
// they become separate error lines, with hints shown only under a message; as JSON they share one
// object, whose "error" falls back to a sentence built from call and code.
void tOutput::report(const tReport& r) {
  const char* name = r.hasStatus ? statusName(r.code) : "";
  if (json_) {
    tJson o = tJson::object();
    std::string message = r.message;
    if (message.empty() && r.hasStatus) {
      message = r.call + " failed with status " + std::to_string(r.code);
    }
    o.set("error", tJson::string(message));
    if (r.scriptLine > 0) o.set("line", tJson::number(r.scriptLine));
    if (!r.hints.empty()) {
      tJson hints = tJson::array();
      for (const std::string& h : r.hints) hints.append(tJson::string(h));
      o.set("hints", std::move(hints));
    }
    if (r.hasStatus) {
      o.set("call", tJson::string(r.call));
      o.set("code", tJson::number(r.code));
      if (name[0] != '\0') o.set("codeName", tJson::string(name));
      // Details that parse are nested as a value, not as quoted text; otherwise the member is
      // still there, as null.
      tJson details;
      std::string error;
      if (!r.details.empty() && parseJson(r.details, details, error)) {
        o.set("details", std::move(details));
      } else {
        o.set("details", tJson());
      }
    }
    // Unwrapped, so that the object stays on one line for whoever parses it.
    errorLine(o.write(), false);
    return;
  }
  std::string prefix = paint("kelra:", "1;31", true) + " ";
  if (!r.message.empty()) {
    errorLine(prefix + r.message);
    for (const std::string& h : r.hints) errorLine("  " + h);
  }
  if (r.hasStatus) {
    std::string text = prefix + r.call + " failed with status " + std::to_string(r.code);
    if (name[0] != '\0') text += std::string(" (") + name + ")";
    errorLine(text);
    if (!r.details.empty()) detailLines(r.details);
  }
}

void tOutput::warning(const std::string& message) {
  if (json_) {
    tJson o = tJson::object();
    o.set("warning", tJson::string(message));
    errorLine(o.write(), false);
    return;
  }
  errorLine(paint("kelra: warning:", "1;33", true) + " " + message);
}

// Command "run", message "no file" and hint "give one" read "kelra: run: no file; give one (see
// 'kelra run --help')". In JSON the help pointer becomes the last hint, so the list is never
// empty.
void tOutput::usage(const std::string& command, const std::string& message,
                    const std::vector<std::string>& hints) {
  std::string help = command.empty() ? "kelra --help" : "kelra " + command + " --help";
  if (json_) {
    tJson o = tJson::object();
    o.set("error", tJson::string(message));
    if (!command.empty()) o.set("command", tJson::string(command));
    tJson list = tJson::array();
    for (const std::string& h : hints) list.append(tJson::string(h));
    list.append(tJson::string("see '" + help + "'"));
    o.set("hints", std::move(list));
    errorLine(o.write(), false);
    return;
  }
  std::string text = paint("kelra:", "1;31", true) + " " +
                     (command.empty() ? std::string() : command + ": ") + message;
  for (const std::string& h : hints) text += "; " + h;
  errorLine(text + " (see '" + help + "')");
}

// kelra's own codes are tested before the two libraries are asked. An empty result means no name
// is known, and report then leaves the name out.
const char* statusName(int32_t code) {
  if (code == kKelraTimeout) return "KELRA_TIMEOUT";
  if (code == kKelraBadAnswer) return "KELRA_BAD_ANSWER";
  // Each header's function gives the same fixed text for a code it does not
  // know; the two families do not overlap.
  for (const char* name : {qzkelu_sim_statusName(code), qzkelraHost_codeName(code)}) {
    if (std::strcmp(name, "unknown code") != 0) return name;
  }
  return "";
}

}  // namespace kelra
