/*
 * Keeps a Win32 thread handle in the raw bytes of the caller's tNativeThread. Creation stores the
 * handle and sets valid, which the other calls test before they touch it. Closing does not wait
 * for the thread, so a caller that needs it finished joins first.
 */
#include <process.h>
#include <windows.h>

#include <cstring>

#include "quarks/native.h"

namespace quarks {

static_assert(sizeof(HANDLE) <= sizeof(tNativeThread::bytes), "thread storage too small");

namespace {
HANDLE& handleOf(tNativeThread& thread) { return *reinterpret_cast<HANDLE*>(thread.bytes); }
}  // namespace

bool nativeThreadCreate(tNativeThread& thread, unsigned& id, unsigned (*entry)(void*),
                        void* argument) {
  thread.entry = entry;
  thread.argument = argument;
  // x64 has one calling convention, so entry fits _beginthreadex's type.
  uintptr_t handle = _beginthreadex(nullptr, 0, reinterpret_cast<_beginthreadex_proc_type>(entry),
                                    argument, 0, &id);
  // _beginthreadex reports failure as 0, not as -1 like _beginthread; valid is then left as it
  // was.
  if (handle == 0) return false;
  handleOf(thread) = reinterpret_cast<HANDLE>(handle);
  thread.valid = true;
  thread.joined = false;
  return true;
}

bool nativeThreadGetPriority(tNativeThread& thread, int& priority) {
  if (!thread.valid) return false;
  int p = GetThreadPriority(handleOf(thread));
  if (p == THREAD_PRIORITY_ERROR_RETURN) return false;
  // Written only on success; a false return leaves the caller's value alone.
  priority = p - THREAD_PRIORITY_NORMAL;
  return true;
}

bool nativeThreadSetNormalPriority(tNativeThread& thread) {
  return thread.valid && SetThreadPriority(handleOf(thread), THREAD_PRIORITY_NORMAL) != 0;
}

void nativeThreadJoin(tNativeThread& thread) {
  // A second join returns at once. Joining keeps the handle open; only nativeThreadClose gives it
  // back.
  if (!thread.valid || thread.joined) return;
  WaitForSingleObject(handleOf(thread), INFINITE);
  thread.joined = true;
}

void nativeThreadClose(tNativeThread& thread) {
  if (!thread.valid) return;
  CloseHandle(handleOf(thread));
  std::memset(thread.bytes, 0, sizeof thread.bytes);
  thread.valid = false;
  thread.joined = false;
}

}  // namespace quarks
