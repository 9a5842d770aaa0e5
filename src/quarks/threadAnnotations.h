// Lock annotations for clang's thread-safety analysis (-Wthread-safety, and
// -Wthread-safety-beta for the lock orders): which lock guards a member,
// which lock a function needs its caller to hold, and in which order locks
// are taken. The compiler then checks every access and every call against
// the locks held at that point. Compilers without the attributes (g++,
// mingw) see nothing.
//
// A lock type is a QUARKS_CAPABILITY, its scoped holder a
// QUARKS_SCOPED_CAPABILITY whose constructor acquires and whose destructor
// releases it. Code the analysis cannot follow (a lock taken in one function
// and released in another, a lock held only on some paths) is excused one
// function at a time with QUARKS_NO_THREAD_SAFETY_ANALYSIS and a comment why.
#pragma once

#if defined(__clang__)
#define QUARKS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARKS_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks; `name` appears in the diagnostics.
#define QUARKS_CAPABILITY(name) QUARKS_THREAD_ANNOTATION(capability(name))
// On a class: it holds a lock for its lifetime.
#define QUARKS_SCOPED_CAPABILITY QUARKS_THREAD_ANNOTATION(scoped_lockable)

// On a member or variable: read and written only with `lock` held.
#define QUARKS_GUARDED_BY(lock) QUARKS_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer: what it points at is read and written only with `lock` held.
#define QUARKS_PT_GUARDED_BY(lock) QUARKS_THREAD_ANNOTATION(pt_guarded_by(lock))

// On a lock: the order in which it is taken with the locks named.
#define QUARKS_ACQUIRED_BEFORE(...) QUARKS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QUARKS_ACQUIRED_AFTER(...) QUARKS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller holds the locks (exclusively, or at least shared).
#define QUARKS_REQUIRES(...) QUARKS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUARKS_REQUIRES_SHARED(...) \
  QUARKS_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: it takes the locks and returns holding them (no argument:
// the object itself, for a lock's own methods).
#define QUARKS_ACQUIRE(...) QUARKS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUARKS_ACQUIRE_SHARED(...) QUARKS_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// On a function: it releases locks the caller held.
#define QUARKS_RELEASE(...) QUARKS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function: it takes the locks itself, so the caller must not hold them.
#define QUARKS_EXCLUDES(...) QUARKS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it returns a reference to `lock`, so that holding what it
// returns counts as holding `lock`.
#define QUARKS_RETURN_CAPABILITY(lock) QUARKS_THREAD_ANNOTATION(lock_returned(lock))

// On a function: not checked. Only with a comment saying why the analysis
// cannot follow it.
#define QUARKS_NO_THREAD_SAFETY_ANALYSIS QUARKS_THREAD_ANNOTATION(no_thread_safety_analysis)
