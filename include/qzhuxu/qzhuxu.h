// Platform library stand-in: allocator, versions, formatted debug output and
// the event log. Built as its own shared library so that every component of a
// process shares one allocator and one failure switch.
//
// Thread safety: every function may be called from any thread. The failure
// switch is a process-wide atomic countdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qzhuxu/qzhuxuExport.h"

// The plain status of platform and manager calls: a Windows long, 32 bits
// signed everywhere.
#if defined(_WIN32)
typedef long tPlainStatus;
#else
typedef int32_t tPlainStatus;
#endif

// Allocates `size` bytes with malloc; null on failure (or when the failure
// switch fires). _memDelete(nullptr) does nothing.
QZHUXU_EXPORT void* _memNewUsingCRT(size_t size);
QZHUXU_EXPORT void _memDelete(void* p);

// A packed 32-bit version: bits 31-24 major, 23-20 minor, 19-16 fix,
// 15-12 phase (0x4 d, 0x8 a, 0xA b, 0xC f), 11-0 build. Ordered as unsigned.
class QZHUXU_EXPORT tSSVersion {
 public:
  tSSVersion() = default;
  explicit tSSVersion(uint32_t packed) : packed_(packed) {}
  uint32_t packed() const { return packed_; }
  // Writes e.g. "14.2.0f0" into `buffer` (truncated to capacity, always
  // NUL-terminated when capacity > 0); returns buffer.
  char* toString(char* buffer, size_t capacity) const;

  friend bool operator<(const tSSVersion& a, const tSSVersion& b) { return a.packed_ < b.packed_; }
  friend bool operator>(const tSSVersion& a, const tSSVersion& b) { return a.packed_ > b.packed_; }
  friend bool operator==(const tSSVersion& a, const tSSVersion& b) {
    return a.packed_ == b.packed_;
  }

 private:
  uint32_t packed_ = 0;
};

// Formats into a bounded buffer and writes the text to the debug output.
QZHUXU_EXPORT void ssprintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes one line to the platform's event log (syslog LOG_ERR and standard
// error on POSIX, the debug output on Windows).
QZHUXU_EXPORT void _huxLogEvent(const char* text);
