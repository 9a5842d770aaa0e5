// One failure switch over every allocation of the process that a sweep cares
// about: the platform allocator (qzhuxu, which also backs the library's status
// texts) and the global operator new, which this test program replaces. The
// shared libraries' calls of operator new bind to the replacement through
// symbol interposition.
//
// While armed, allocations are numbered 1, 2, 3, ... in the order they happen;
// the one numbered `target` fails (operator new throws std::bad_alloc, or
// returns null for the nothrow forms; _memNewUsingCRT returns null).
//
// Thread safety: the counters are atomics; with several threads allocating,
// which allocation gets which number is up to the scheduler.
#pragma once

#include <cstdint>

namespace sweep {

// Starts numbering; target 0 only counts. With `onwards`, the allocation
// numbered `target` and every later one fail (a persistent failure: memory
// stays exhausted), until pause() or disarm().
void arm(uint64_t target);
void arm(uint64_t target, bool onwards);
// Stops numbering for a while (checks of the test's own), and goes on.
void pause();
void resume();
// Stops numbering; returns how many allocations were numbered.
uint64_t disarm();
// True when the allocation numbered `target` has been reached.
bool reached();

// Calls of the replacement operator new while numbering, for the figures.
uint64_t operatorNewCount();
// Calls of the replacement operator new since the program started, armed or
// not: proof that the shared libraries use it.
uint64_t operatorNewTotal();

}  // namespace sweep
