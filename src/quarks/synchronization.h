// The library's lock: a recursive critical section (CRITICAL_SECTION on
// Windows, a recursive pthread mutex elsewhere) that knows whether it was
// initialised. Every hold is a tCriticalSectionGuard.
//
// For clang's thread-safety analysis a section is a capability and its guard
// a scoped capability (quarks/threadAnnotations.h). The analysis knows no
// recursive locks: taking a section again in the function that holds it is
// reported, although the section itself allows it.
#pragma once

#include <cstdint>

#include "quarks/native.h"
#include "quarks/threadAnnotations.h"
#include "status/tFixedStatus.h"

namespace quarks {

class QUARKS_CAPABILITY("critical section") tCriticalSection {
 public:
  // Does nothing when `status` already holds an error. A failed
  // initialisation records QZKELRA_ERROR_PLATFORM_MEMORY_FULL ("qzkelra",
  // this file, nFixedLine::kLockInitialisation).
  explicit tCriticalSection(tFixedStatus& status);
  // Deletes the section only when it was initialised.
  ~tCriticalSection();
  tCriticalSection(const tCriticalSection&) = delete;
  tCriticalSection& operator=(const tCriticalSection&) = delete;

  bool initialised() const { return initialised_; }
  // Both do nothing on a section that was never initialised.
  void acquire() QUARKS_ACQUIRE();
  void release() QUARKS_RELEASE();

 private:
  tNativeLockStorage native_;
  bool initialised_ = false;
};

// Holds a section from construction to destruction.
class QUARKS_SCOPED_CAPABILITY tCriticalSectionGuard {
 public:
  explicit tCriticalSectionGuard(tCriticalSection& section) QUARKS_ACQUIRE(section)
      : section_(section) {
    section_.acquire();
  }
  ~tCriticalSectionGuard() QUARKS_RELEASE() { section_.release(); }
  tCriticalSectionGuard(const tCriticalSectionGuard&) = delete;
  tCriticalSectionGuard& operator=(const tCriticalSectionGuard&) = delete;

 private:
  tCriticalSection& section_;
};

// Holds a section that may be absent (null): for code paths that lock only
// in some cases. Not a scoped capability: the analysis cannot tell whether
// it holds anything, so code that needs the section under it is excused
// from the analysis.
class tOptionalGuard {
 public:
  explicit tOptionalGuard(tCriticalSection* section) : section_(section) {
    if (section_ != nullptr) section_->acquire();
  }
  ~tOptionalGuard() {
    if (section_ != nullptr) section_->release();
  }
  tOptionalGuard(const tOptionalGuard&) = delete;
  tOptionalGuard& operator=(const tOptionalGuard&) = delete;

 private:
  tCriticalSection* section_;
};

// Test hook: the next `count` initialisations fail as if the system refused.
void TEST_failLockInitialisations(uint32_t count);

}  // namespace quarks
