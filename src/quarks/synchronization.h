// The library's lock: a recursive critical section (CRITICAL_SECTION on
// Windows, a recursive pthread mutex elsewhere) that knows whether it was
// initialised. Every hold is a tCriticalSectionGuard.
#pragma once

#include <cstdint>

#include "quarks/native.h"
#include "status/tFixedStatus.h"

namespace quarks {

class tCriticalSection {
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
  void acquire();
  void release();

 private:
  tNativeLockStorage native_;
  bool initialised_ = false;
};

// Holds a section from construction to destruction.
class tCriticalSectionGuard {
 public:
  explicit tCriticalSectionGuard(tCriticalSection& section) : section_(section) {
    section_.acquire();
  }
  ~tCriticalSectionGuard() { section_.release(); }
  tCriticalSectionGuard(const tCriticalSectionGuard&) = delete;
  tCriticalSectionGuard& operator=(const tCriticalSectionGuard&) = delete;

 private:
  tCriticalSection& section_;
};

// Holds a section that may be absent (null): for code paths that lock only
// in some cases.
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
