// How kelra writes: results on standard output, errors on standard error,
// as text for people or as JSON (--json: one object per result line, one
// object for an error), colour only on a terminal that wants it, and tables
// sized to the terminal.
//
// Main thread only. Write failures are remembered (the first errno) so that
// kelra can end non-zero when its output did not arrive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tJson.h"

namespace kelra {

// Exit statuses of kelra.
constexpr int kExitCallFailed = 1;  // a call failed, or a destination got no route
constexpr int kExitUsage = 2;       // bad arguments, system description or script
constexpr int kExitNoLibrary = 3;   // the library could not be loaded
constexpr int kExitOutput = 4;      // standard output could not be written
constexpr int kExitNoService = 5;   // the manager service is not there, or was lost

// A failure as kelra reports it: what went wrong in kelra's words, hints,
// and the status of the call that failed (code, its name, its details).
struct tReport {
  std::string message;             // "unknown terminal \"X\" in session S"
  std::vector<std::string> hints;  // "did you mean ...", "kelra terminals ... lists them"
  bool hasStatus = false;
  std::string call;  // "calculateRoute"
  int32_t code = 0;
  std::string details;     // JSON text of the status record, "" for none
  int32_t scriptLine = 0;  // > 0 for a script line
};

// When kelra colours its output (--color): on a terminal that takes colour
// unless NO_COLOR is set (auto), always, or never.
enum class tColourMode { kAuto, kAlways, kNever };

class tOutput {
 public:
  static tOutput& get();

  void setColourMode(tColourMode mode) { colourMode_ = mode; }

  void setJson(bool json) { json_ = json; }
  bool json() const { return json_; }

  // Display width for tables: COLUMNS when set to a number, else the
  // terminal's width when standard output is a terminal, else 0 (no limit).
  size_t width() const;
  // The width of the terminal on standard error, 0 when it is not one:
  // error lines are wrapped to it.
  size_t errorWidth() const;
  // By the colour mode: for auto, true when the stream (stdout or stderr) is
  // a terminal that takes colour, and NO_COLOR is not set and TERM is not
  // "dumb".
  bool colour(bool onStderr) const;
  // Text wrapped in an SGR sequence when colour is on for that stream.
  std::string paint(const std::string& text, const char* sgr, bool onStderr) const;

  // One line (a newline is added) on standard output.
  void line(const std::string& text);
  // Flushes standard output; false (errno kept) when something was lost.
  bool finish();
  // The first write error's text, "" when none.
  std::string writeError() const;

  // An error on standard error: text lines, or one JSON object.
  void report(const tReport& report);
  // A warning (text "kelra: warning: ..." or {"warning":...}).
  void warning(const std::string& message);
  // A usage error: one line and where to read more.
  void usage(const std::string& command, const std::string& message,
             const std::vector<std::string>& hints = {});

 private:
  tOutput() = default;
  bool json_ = false;
  tColourMode colourMode_ = tColourMode::kAuto;
  int writeErrno_ = 0;
};

// The name of a status code: the library's (qzkelra.h), the manager's
// (qzkelu_sim.h) or kelra's own; "" when unknown.
const char* statusName(int32_t code);

// kelra's own codes: a script condition that did not hold in time; a call
// that succeeded without an answer that is JSON (a snapshot that could not
// be taken included).
constexpr int32_t kKelraTimeout = -59001;
constexpr int32_t kKelraBadAnswer = -59002;

}  // namespace kelra
