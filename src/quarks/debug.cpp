/*
 * Formats one trace line from a location and a printf-style message and hands it to the capture
 * hook, or to the platform's debugger output when no hook is set. Both print entry points end in
 * debugVPrint, which fills a tLineBuilder on its own stack, so concurrent callers share only the
 * two hook variables. The builder keeps its text terminated after each append and cuts what does
 * not fit, and the end text goes in last so that a long message cannot push it out.
 */
#include "quarks/debug.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "quarks/native.h"
#include "status/Exception.h"

namespace {

constexpr size_t kLineSize = 512;

std::atomic<quarks::tDebugCapture> gCapture{nullptr};
std::atomic<void*> gCaptureContext{nullptr};

// Appends to a fixed line, never past its last byte (kept for the NUL).
class tLineBuilder {
 public:
  void append(const char* text) { append(text, std::strlen(text)); }
  void append(const char* text, size_t n) {
    // One byte stays reserved for the NUL, so `used_` never exceeds 511 and this subtraction
    // cannot wrap.
    size_t room = kLineSize - 1 - used_;
    if (n > room) n = room;
    std::memcpy(buffer_ + used_, text, n);
    used_ += n;
    buffer_[used_] = '\0';
  }
  // `text` right-aligned in `width` characters; a longer text keeps its tail.
  void appendRight(const char* text, size_t width) {
    size_t n = std::strlen(text);
    if (n > width) {
      append(text + (n - width), width);
      return;
    }
    for (size_t i = n; i < width; ++i) append(" ", 1);
    append(text, n);
  }
  void appendFormatted(const char* format, va_list arguments) {
    size_t room = kLineSize - used_;  // vsnprintf writes the NUL itself
    int n = std::vsnprintf(buffer_ + used_, room, format, arguments);
    // After a failed conversion the buffer content past `used_` is not relied on; the line ends
    // where it ended before.
    if (n < 0) {
      buffer_[used_] = '\0';
      return;
    }
    // vsnprintf returns the length it wanted, not what it wrote. With 500 used, room is 12: a
    // 20-character message adds 11, a 5-character one adds 5.
    used_ += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
  }
  // Cuts the line so that `text` fits at its end, then appends it.
  void appendAtEnd(const char* text) {
    size_t n = std::strlen(text);
    if (n > kLineSize - 1) n = kLineSize - 1;
    // On a full line (511 used) a one-character end text moves `used_` back to 510, replacing the
    // last message character.
    if (used_ + n > kLineSize - 1) used_ = kLineSize - 1 - n;
    std::memcpy(buffer_ + used_, text, n);
    used_ += n;
    buffer_[used_] = '\0';
  }
  const char* text() const { return buffer_; }

 private:
  char buffer_[kLineSize] = {};
  size_t used_ = 0;
};

}  // namespace

int32_t debugThreshold() { return 0; }

void debugVPrint(const tSourceLocation& location, const char* format, va_list arguments) {
  tLineBuilder line;
  line.append("[");
  line.appendRight(kComponent, 10);
  line.append("|");
  line.appendRight(location.file != nullptr ? location.file : "", 32);
  line.append("|");
  // Exactly four digits: the last four of the number, zero padded.
  uint32_t magnitude = location.line < 0 ? 0u - static_cast<uint32_t>(location.line)
                                         : static_cast<uint32_t>(location.line);
  // Line -12345 has magnitude 12345 and prints as 2345; the unsigned negation also covers
  // INT32_MIN, which has no positive int32_t.
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04u", magnitude % 10000u);
  line.append(digits);
  line.append("] ");
  line.appendFormatted(format, arguments);
  line.appendAtEnd(location.endText != nullptr ? location.endText : "");

  quarks::tDebugCapture capture = gCapture.load();
  if (capture != nullptr) {
    capture(line.text(), gCaptureContext.load());
  } else {
    quarks::nativeDebugOutput(line.text());
  }
}

void debugPrint(int32_t level, const tSourceLocation& location, const char* format, ...) {
  if (level < debugThreshold()) return;
  va_list arguments;
  va_start(arguments, format);
  debugVPrint(location, format, arguments);
  va_end(arguments);
}

qzsdbg_VarLine::~qzsdbg_VarLine() = default;

void qzsdbg_VarLine::print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  debugVPrint(location, format, arguments);
  va_end(arguments);
}

namespace quarks {
void TEST_setDebugCapture(tDebugCapture capture, void* context) {
  // The context is stored first, so a thread that sees a newly set capture does not pair it with
  // the null context from before.
  gCaptureContext.store(context);
  gCapture.store(capture);
}
}  // namespace quarks
