// Trace lines on the debugger output. Each line is built in a 512-byte buffer
// on the caller's stack and handed over with one call:
//
//   [ component|                            file|line] message<end text>
//
// component right-aligned in 10, file in 32 (longer texts keep their tail),
// line as exactly 4 digits (longer numbers keep their last 4).
#pragma once

#include <cstdarg>
#include <cstdint>

#if defined(__GNUC__)
#define QUARKS_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QUARKS_PRINTF(f, a)
#endif

struct tSourceLocation {
  const char* file;
  int32_t line;
  const char* endText;
};

// Level of every line the library writes.
constexpr int32_t kDebugLevel = 0x3000;

// Lines of a level below the threshold are not written. 0 for the whole
// life of the library, so every line is written.
int32_t debugThreshold();

void debugVPrint(const tSourceLocation& location, const char* format, va_list arguments);
void debugPrint(int32_t level, const tSourceLocation& location, const char* format, ...)
    QUARKS_PRINTF(3, 4);

// A debug line object of one call site; the site fills in its location before
// each print.
class qzsdbg_VarLine {
 public:
  explicit qzsdbg_VarLine(const tSourceLocation& location) : location(location) {}
  virtual ~qzsdbg_VarLine();
  // Writes one line at `location`, with no level check of its own.
  virtual void print(const char* format, ...) QUARKS_PRINTF(2, 3);

  tSourceLocation location;
};

namespace quarks {
// Test hook: while set, finished lines go to `capture` instead of the
// debugger output (whose channel may cut long lines).
typedef void (*tDebugCapture)(const char* line, void* context);
void TEST_setDebugCapture(tDebugCapture capture, void* context);
}  // namespace quarks
