/*
 * Runs threads on pthreads, keeping the pthread_t in the raw bytes of the caller's record.
 * Creation passes the record itself to the new thread, which reads its entry and argument from
 * there. The `valid` and `joined` flags then decide whether a handle may still be queried, waited
 * for or detached.
 */
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "quarks/native.h"

namespace quarks {

static_assert(sizeof(pthread_t) <= sizeof(tNativeThread::bytes), "thread storage too small");

namespace {

pthread_t& handleOf(tNativeThread& thread) { return *reinterpret_cast<pthread_t*>(thread.bytes); }

// Adapts the unsigned result of the entry to the pointer that pthreads expects; nativeThreadJoin
// discards it.
void* trampoline(void* argument) {
  tNativeThread& thread = *static_cast<tNativeThread*>(argument);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(thread.entry(thread.argument)));
}

// Ids come from this counter and not from the system; starting at 1 keeps the first ones distinct
// from a zero id.
std::atomic<unsigned> gNextId{1};

}  // namespace

bool nativeThreadCreate(tNativeThread& thread, unsigned& id, unsigned (*entry)(void*),
                        void* argument) {
  // Both fields must be set before pthread_create, because the new thread may read them before
  // that call returns.
  thread.entry = entry;
  thread.argument = argument;
  if (pthread_create(&handleOf(thread), nullptr, trampoline, &thread) != 0) return false;
  thread.valid = true;
  thread.joined = false;
  id = gNextId.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// A thread that is held but not joined yet answers ESRCH once it has ended
// (glibc): its priority no longer matters, so that counts as normal.

bool nativeThreadGetPriority(tNativeThread& thread, int& priority) {
  if (!thread.valid) return false;
  int policy = 0;
  sched_param parameters{};
  const int result = pthread_getschedparam(handleOf(thread), &policy, &parameters);
  if (result == ESRCH && !thread.joined) {
    priority = 0;
    return true;
  }
  if (result != 0) return false;
  // SCHED_OTHER is the normal policy; under another policy the static priority is reported, for
  // example 10 for a SCHED_FIFO thread at 10.
  priority = policy == SCHED_OTHER ? 0 : parameters.sched_priority;
  return true;
}

bool nativeThreadSetNormalPriority(tNativeThread& thread) {
  if (!thread.valid) return false;
  sched_param parameters{};
  parameters.sched_priority = 0;
  const int result = pthread_setschedparam(handleOf(thread), SCHED_OTHER, &parameters);
  return result == 0 || (result == ESRCH && !thread.joined);
}

void nativeThreadJoin(tNativeThread& thread) {
  // A pthread may be joined only once, so a repeated call returns here.
  if (!thread.valid || thread.joined) return;
  pthread_join(handleOf(thread), nullptr);
  thread.joined = true;
}

void nativeThreadClose(tNativeThread& thread) {
  if (!thread.valid) return;
  // Joining has already released the thread's resources, so only an unjoined thread is detached.
  if (!thread.joined) pthread_detach(handleOf(thread));
  std::memset(thread.bytes, 0, sizeof thread.bytes);
  thread.valid = false;
  thread.joined = false;
}

}  // namespace quarks
