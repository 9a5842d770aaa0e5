/*
 * Implements the recursive lock by placing a pthread mutex directly in the caller's storage bytes.
 * Storage must stay at its address from a successful init until destroy, and acquire and release
 * ignore the pthread results, so they rely on that init.
 */
#include <pthread.h>

#include "quarks/native.h"

namespace quarks {

static_assert(sizeof(pthread_mutex_t) <= kNativeLockSize, "lock storage too small");
static_assert(alignof(pthread_mutex_t) <= alignof(tNativeLockStorage), "lock storage misaligned");

namespace {
pthread_mutex_t* mutexOf(tNativeLockStorage& storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage.bytes);
}
}  // namespace

bool nativeLockInit(tNativeLockStorage& storage) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  // A failed settype skips the mutex init, so failure leaves no mutex to destroy. The attributes
  // can go at once, since an initialised mutex no longer depends on them.
  bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(mutexOf(storage), &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

void nativeLockDestroy(tNativeLockStorage& storage) { pthread_mutex_destroy(mutexOf(storage)); }
void nativeLockAcquire(tNativeLockStorage& storage) { pthread_mutex_lock(mutexOf(storage)); }
void nativeLockRelease(tNativeLockStorage& storage) { pthread_mutex_unlock(mutexOf(storage)); }

}  // namespace quarks
