// Platform primitives of the quarks layer, one implementation per platform
// (src/quarks/posix, src/quarks/win32). Nothing outside src/quarks includes a
// platform header; everything else reaches the platform through these.
#pragma once

#include <cstddef>

namespace quarks {

// Storage large enough and aligned for a CRITICAL_SECTION or a recursive
// pthread mutex; each side checks its native type fits.
constexpr size_t kNativeLockSize = 64;
struct alignas(16) tNativeLockStorage {
  unsigned char bytes[kNativeLockSize];
};

// Initialises a recursive lock in `storage`; false when the system refuses.
bool nativeLockInit(tNativeLockStorage& storage);
void nativeLockDestroy(tNativeLockStorage& storage);
void nativeLockAcquire(tNativeLockStorage& storage);
void nativeLockRelease(tNativeLockStorage& storage);

// Hands one line to the debugger output in a single call (OutputDebugStringA
// on Windows; one write(2) to standard error on POSIX, so lines of different
// threads never mix).
void nativeDebugOutput(const char* line);

// Writes one line to the platform's event log (syslog on POSIX, also echoed to
// standard error; the debugger output on Windows).
void nativeEventLog(const char* line);

}  // namespace quarks
