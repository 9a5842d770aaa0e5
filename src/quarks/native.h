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

// A thread of the platform: a pthread_t or a HANDLE, with what closing it
// needs to know.
// Must stay at one address while its thread runs.
struct alignas(8) tNativeThread {
  unsigned char bytes[16] = {};
  bool valid = false;   // holds a thread that was not closed yet
  bool joined = false;  // waited for already
  unsigned (*entry)(void*) = nullptr;
  void* argument = nullptr;
};

// Starts a thread running entry(argument) at once; false when the system
// refuses. `id` receives the thread's id.
bool nativeThreadCreate(tNativeThread& thread, unsigned& id, unsigned (*entry)(void*),
                        void* argument);
// The thread's priority relative to normal (0); false when it cannot be read.
bool nativeThreadGetPriority(tNativeThread& thread, int& priority);
// Sets the thread's priority to normal; false when the system refuses.
bool nativeThreadSetNormalPriority(tNativeThread& thread);
// Waits for the thread to end, without a time limit.
void nativeThreadJoin(tNativeThread& thread);
// Gives the handle back (a thread still running goes on, detached).
void nativeThreadClose(tNativeThread& thread);

// Hands one line to the debugger output in a single call (OutputDebugStringA
// on Windows; one write(2) to standard error on POSIX, so lines of different
// threads never mix).
void nativeDebugOutput(const char* line);

// Writes one line to the platform's event log (syslog on POSIX, also echoed to
// standard error; the debugger output on Windows).
void nativeEventLog(const char* line);

// The file name of the module (shared library, DLL or program) that holds
// `address`; false when it cannot be read.
bool nativeModuleFileName(const void* address, char* buffer, size_t capacity);

// ---- files of the process (the capture's output) -------------------------

// The process's id.
unsigned long nativeProcessId();
// The file name of the running program; false when it cannot be read.
bool nativeProgramFileName(char* buffer, size_t capacity);
// True when `path` names a directory.
bool nativeIsDirectory(const char* path);
// Creates `path` (or empties it) for writing, readable and writable by its
// owner only (mode 0600 on POSIX; no inherited sharing on Windows). The
// open file, or -1 with the system's reason in `reason`.
long long nativeFileCreatePrivate(const char* path, char* reason, size_t capacity);
// Writes all `size` bytes; false when the system refused part of them.
bool nativeFileWrite(long long file, const char* data, size_t size);
void nativeFileClose(long long file);

// Whether a library's unload may wait for a thread of its own to end: not
// on Windows, where process detach holds the loader lock that the ending
// thread needs.
bool nativeMayJoinAtUnload();

}  // namespace quarks

// The load hooks of a shared library built with a quarks library entry
// (libraryEntry.cpp of each side): implemented by that library. Attach
// returns false to refuse the load; detach runs only after a successful
// attach.
bool qzkelraProcessAttach();
void qzkelraProcessDetach();
