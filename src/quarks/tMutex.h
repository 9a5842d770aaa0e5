// A std::mutex that clang's thread-safety analysis sees as a capability, and
// its scoped holder. libstdc++ does not annotate std::mutex or its guards
// (libc++ annotates std::lock_guard, but not std::unique_lock, which
// condition variables need), so code whose guarded members are to be checked
// holds a tMutex through a tMutexLock instead. Header only; no platform code.
#pragma once

#include <mutex>

#include "quarks/threadAnnotations.h"

namespace quarks {

class QUARKS_CAPABILITY("mutex") tMutex {
 public:
  void lock() QUARKS_ACQUIRE() { mutex_.lock(); }
  void unlock() QUARKS_RELEASE() { mutex_.unlock(); }

 private:
  friend class tMutexLock;
  std::mutex mutex_;
};

// Holds a tMutex from construction to destruction. A std::condition_variable
// waits with native(); the analysis counts the mutex as held across the wait,
// which is what the code after the wait finds.
class QUARKS_SCOPED_CAPABILITY tMutexLock {
 public:
  explicit tMutexLock(tMutex& mutex) QUARKS_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~tMutexLock() QUARKS_RELEASE() {}
  tMutexLock(const tMutexLock&) = delete;
  tMutexLock& operator=(const tMutexLock&) = delete;

  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace quarks
