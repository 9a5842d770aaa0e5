/* qzkelra: routing adaptor, the interface for hosts (C and C++).
 *
 * A host creates a session for one chassis, lists its terminals, asks for
 * routes between terminals as JSON documents, and drives each route it gets
 * (by its ticket) through reserve, program, unprogram, unreserve and destroy.
 * docs/api.md has every call with example documents; qzkelra_host.h has a
 * status reallocator, a text reallocator and a loader for hosts that load the
 * library at run time.
 *
 * Rules of the whole interface:
 * - Status. Every call that can fail takes a status record (qzStatus) as its
 *   last argument. A call given a record that already holds an error
 *   (negative code) does nothing and returns its failure value, so one
 *   record can run through a chain of calls and keeps the first error. Codes:
 *   0 success, negative error, positive warning; an error replaces a
 *   warning, a later warning never replaces an earlier one. When a code is
 *   taken, the record's text is replaced by a JSON object with the error
 *   details: "error_constant" (where the raise names one), "file", "line",
 *   "component" ("qzkelra"), then members of the raise site. A null record:
 *   the call does nothing and returns its failure value.
 * - Record memory. The record's text buffer changes only through the
 *   record's own reallocate function, which the record's maker chooses and
 *   which must honour the contract of qzStatusReallocate. The library never
 *   frees a record, only asks its function to change or give back the buffer.
 * - Result texts. Calls that answer with a text (the `char** text`
 *   argument) take the address of the host's buffer pointer: null or a buffer
 *   of the session's text reallocator. On success *text is the buffer the
 *   reallocator returned, holding the NUL-terminated JSON answer; it belongs
 *   to the host (free it as the reallocator's memory is freed). On failure
 *   *text is left unchanged. A null `text` where an answer is due reports
 *   -50004.
 * - Handles. Session handles are opaque and valid from the creating call
 *   until destroySession. A null session handle reports -50004 where the
 *   call has a status record, and does nothing where it has none. A stale or
 *   foreign handle is the host's error and is not detected.
 * - Texts in. Names and JSON documents are 8-bit and NUL-terminated; the
 *   library reads them during the call only (it copies what it keeps), and a
 *   null text reads as the empty text.
 * - Threads. Every export may be called from any thread. Calls on one
 *   session are serialised by the session's own lock; calls on different
 *   sessions run in parallel. Destroying a session while another call on it
 *   runs is the host's error and is not guarded. Iterators: see below.
 */
#ifndef QZKELRA_QZKELRA_H
#define QZKELRA_QZKELRA_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Version of this header and of the library it belongs to (14.2.0). The
 * SONAME (libqzkelra.so.<major>) changes with the major version only; see
 * docs/versioning.md. */
#define QZKELRA_VERSION_MAJOR 14
#define QZKELRA_VERSION_MINOR 2
#define QZKELRA_VERSION_PATCH 0
#define QZKELRA_VERSION_STRING "14.2.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for compile-time comparisons. */
#define QZKELRA_VERSION_NUMBER \
  (QZKELRA_VERSION_MAJOR * 10000 + QZKELRA_VERSION_MINOR * 100 + QZKELRA_VERSION_PATCH)
/* The terminal-iterator interface version, as qzvesk_ra_qzkelra_getAPIVersion
 * returns it. */
#define QZKELRA_API_VERSION 2u

#if defined(_WIN32)
#if defined(QZKELRA_BUILDING)
#define QZKELRA_API __declspec(dllexport)
#else
#define QZKELRA_API __declspec(dllimport)
#endif
#else
#define QZKELRA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct qzStatus;

/* Reallocate contract: n == 0 gives the buffer back (capacity 0, text null)
 * and returns true. n > 0 returns true when the buffer afterwards holds at
 * least n bytes, keeps its text ("{}" when there was none) followed by zero
 * bytes and the sentinel 0x4A in the last byte; false leaves the record as
 * it was. Asking for no more than the current capacity succeeds and changes
 * nothing. A text of n characters needs n + 2 bytes (NUL and sentinel).
 * A function that returns true without this layout breaks the writing of
 * error details; the library does not check it. */
typedef uint8_t (*qzStatusReallocate)(struct qzStatus* status, uint32_t capacity);

/* The status record shared with hosts: 24 bytes on 64-bit platforms. The
 * host owns the record; `text` (capacity bytes, or null when capacity is 0)
 * belongs to the record's reallocate function. A null reallocate (as in a
 * zero-initialised record) is allowed: the buffer then never changes size;
 * without a buffer the record stays without text, and a buffer the host gave
 * holds whole details when they fit, otherwise "{}". */
typedef struct qzStatus {
  int32_t code;
  uint32_t capacity;
  qzStatusReallocate reallocate;
  char* text;
} qzStatus;

#if defined(__cplusplus)
static_assert(sizeof(qzStatus) == 24, "status record is 24 bytes");
static_assert(offsetof(qzStatus, code) == 0, "code at 0");
static_assert(offsetof(qzStatus, capacity) == 4, "capacity at 4");
static_assert(offsetof(qzStatus, reallocate) == 8, "reallocate at 8");
static_assert(offsetof(qzStatus, text) == 16, "text at 16");
#else
_Static_assert(sizeof(qzStatus) == 24, "status record is 24 bytes");
_Static_assert(offsetof(qzStatus, code) == 0, "code at 0");
_Static_assert(offsetof(qzStatus, capacity) == 4, "capacity at 4");
_Static_assert(offsetof(qzStatus, reallocate) == 8, "reallocate at 8");
_Static_assert(offsetof(qzStatus, text) == 16, "text at 16");
#endif

/* Host text reallocator: returns a buffer of at least `size` bytes holding
 * the old buffer's bytes (the old one, null on the first call, is passed
 * in), or null, leaving the old buffer as it was. Called on the calling
 * thread, outside the session lock. */
typedef void* (*qzTextReallocate)(void* buffer, uint64_t size);

/* Demotion function of a session: called on the library's worker thread with
 * the host's context, the reason 101 and a status record (code 0, no text)
 * that the library releases after the call. It must not create or destroy
 * sessions, and it must return: it runs under the library's table lock. */
typedef void (*qzDemotionFunction)(void* context, uint32_t reason, qzStatus* status);

/* Status codes. Errors the library raises itself are -50000 - N (named in
 * "error_constant" as "(-N + -50000)"); the platform's lie at -52000 - N. */
#define QZKELRA_SUCCESS 0
/* The operation exists but does nothing yet (TerminalIterator_resetTerminal). */
#define QZKELRA_ERROR_NOT_IMPLEMENTED (-1)
/* A route operation in the wrong state (programming a route that is not
 * reserved, ...); a bus or device name that cannot be built; a
 * "qzkelUseIDevice" that is not a whole unsigned 32-bit number;
 * compareVersion's empty wanted range (newest older than oldest). -50000
 * also ends every calculation of a session that has handed out its last
 * ticket (4294967295): tickets are never reused, so the host needs a new
 * session. Nothing of such a calculation is left behind. */
#define QZKELRA_ERROR_WRONG_STATE (-50000)
/* An unacceptable request value; an unreadable bus or line name; an
 * iterator at its end; an unknown attribute name. */
#define QZKELRA_ERROR_BAD_VALUE (-50003)
/* Something that is not there: a null session or iterator, a null text
 * pointer, a bus the library does not list. */
#define QZKELRA_ERROR_NOT_FOUND (-50004)
/* A ticket that names no route of the session (never given, or destroyed). */
#define QZKELRA_ERROR_UNKNOWN_TICKET (-50020)
/* A terminal name the session does not know; a chassis without terminals. */
#define QZKELRA_ERROR_UNKNOWN_TERMINAL (-50101)
/* A standard C++ exception reached the boundary ("std_exception_what"). */
#define QZKELRA_ERROR_STD_EXCEPTION (-50150)
/* compareVersion: the caller's oldest wanted version is newer than this
 * library (the library is too old for the caller). */
#define QZKELRA_ERROR_VERSION_TOO_OLD (-50252)
/* compareVersion: the caller's newest wanted version is older than the
 * oldest one this library is compatible with (the library is too new). */
#define QZKELRA_ERROR_VERSION_TOO_NEW (-50253)
/* Memory ran out (the host's text reallocator returning null included). */
#define QZKELRA_ERROR_OUT_OF_MEMORY (-50352)
/* The platform ran out of memory (a lock, the bus manager, a text). */
#define QZKELRA_ERROR_PLATFORM_MEMORY_FULL (-52000)
/* A request field that is missing or has the wrong JSON type. */
#define QZKELRA_ERROR_INVALID_PARAMETER (-52005)
/* The demotion worker thread could not be started (createSessionWith-
 * DemotionFunc): it could not be created or its priority set (52008), its
 * priority was set before it started (52010), one was already running
 * (52016). The clearer names below are the same values. */
#define QZKELRA_ERROR_THREAD_START_52008 (-52008)
#define QZKELRA_ERROR_THREAD_START_52010 (-52010)
#define QZKELRA_ERROR_THREAD_START_52016 (-52016)
#define QZKELRA_ERROR_THREAD_CREATE_FAILED QZKELRA_ERROR_THREAD_START_52008
#define QZKELRA_ERROR_THREAD_NOT_STARTED QZKELRA_ERROR_THREAD_START_52010
#define QZKELRA_ERROR_THREAD_ALREADY_RUNNING QZKELRA_ERROR_THREAD_START_52016
/* A reservation would share a line with a route of another wired-OR group. */
#define QZKELRA_ERROR_WIRED_OR_CONFLICT (-54010)

/* Opaque handles. */
typedef struct qzkelraSession qzkelraSession;
typedef struct qzkelraTerminalIterator qzkelraTerminalIterator;

/* ---- sessions and routes ----------------------------------------------
 * Call order: create a session; any number of calculateRoute; for each
 * ticket: reserve, program, unprogram, unreserve, destroy (a step may be
 * left out where the route never reached the state it undoes); destroy the
 * routes, then the session. getHandledConstraints and getRouteTerminalPath
 * may be called at any time on a live session. */

/* Creates a session on one chassis: `name` is "PXIChassis<n>", the braced
 * name of a KRIX bus ("{B1}") or the name of a DRUX bus. `reallocate` hands
 * result texts back for the session's lifetime (with a null one every call
 * that answers with a text fails). Returns the handle, or null with the error in
 * `status`: -50101 when the chassis has no terminals, -50352 out of memory,
 * or the interconnect manager's failure. */
QZKELRA_API qzkelraSession* qzvesk_ra_qzkelra_createSession(const char* name,
                                                            qzTextReallocate reallocate,
                                                            qzStatus* status);
/* As createSession; a non-null `demotion` is called (with `context`, which
 * the library passes back unchanged and never reads) once per demotion
 * event on a bus of the session, until destroySession. Starting the worker
 * thread may fail with -52008, -52010 or -52016; the session is then not
 * created. */
QZKELRA_API qzkelraSession* qzvesk_ra_qzkelra_createSessionWithDemotionFunc(
    const char* name, qzTextReallocate reallocate, qzDemotionFunction demotion, void* context,
    qzStatus* status);
/* Ends a session: its demotion function is not called afterwards. Null does
 * nothing. Destroy the session's routes first (routes left over stay at the
 * interconnect manager). No other call on the session may be running. */
QZKELRA_API void qzvesk_ra_qzkelra_destroySession(qzkelraSession* session);
/* *text receives ["qzkelUseIDevice"], the seed constraints the library
 * understands. */
QZKELRA_API void qzvesk_ra_qzkelra_getHandledConstraints(qzkelraSession* session, char** text,
                                                         qzStatus* status);
/* Calculates the cheapest route to each destination and keeps each one under
 * a new ticket (tickets count up from 1 per session and are never reused).
 * seeds: [{"terminal","cost","srcDeviceToken"?,"constraints"}...];
 * destinations: ["terminal"...]; modifiers: {"required":{...},"optional":{...}}
 * (both members optional).
 * *text receives [{"ticket","destination","cost","indexOfStartingSeed",
 * "constraints"}...], one object per destination that got a route; a
 * destination without one is left out. On any failure (-52005 for a bad
 * request field, -50003 for a bad value, -50101 for an unknown terminal,
 * -50352 when the text reallocator refuses, -50000 once the session's
 * tickets are used up) no route of this call is kept.
 * Always returns 0. */
QZKELRA_API intptr_t qzvesk_ra_qzkelra_calculateRoute(qzkelraSession* session, const char* seeds,
                                                      const char* destinations,
                                                      const char* modifiers, char** text,
                                                      qzStatus* status);
/* Reserves the route's lines at the interconnect manager: -50020 for an
 * unknown ticket, -50000 when the route is not calculated-only, -54010 when
 * a line is held by another wired-OR group. `unused` is not read. */
QZKELRA_API void qzvesk_ra_qzkelra_reserveRoute(qzkelraSession* session, uint32_t ticket,
                                                void* unused, qzStatus* status);
/* Programs a reserved route: -50020 unknown ticket, -50000 not reserved. */
QZKELRA_API void qzvesk_ra_qzkelra_programRoute(qzkelraSession* session, uint32_t ticket,
                                                qzStatus* status);
/* The next three report nothing: an unknown ticket, a route in another state
 * or a manager failure leaves the route as it was. */
QZKELRA_API void qzvesk_ra_qzkelra_unprogramRoute(qzkelraSession* session, uint32_t ticket);
QZKELRA_API void qzvesk_ra_qzkelra_unreserveRoute(qzkelraSession* session, uint32_t ticket);
/* Frees the route and its ticket (in any state). */
QZKELRA_API void qzvesk_ra_qzkelra_destroyRoute(qzkelraSession* session, uint32_t ticket);
/* *text receives [source, destination], or [source] when they are one;
 * -50020 for an unknown ticket. */
QZKELRA_API void qzvesk_ra_qzkelra_getRouteTerminalPath(qzkelraSession* session, uint32_t ticket,
                                                        char** text, qzStatus* status);
/* Does nothing: reads nothing, changes nothing. */
QZKELRA_API void qzvesk_ra_qzkelra_beginExceptionalRouteDestruction(void);

/* ---- terminals ----------------------------------------------------------
 * Walk: getAllTerminals; while !isEnd: getters, next; destroy. Terminals come
 * in byte order of their names, each once. Attributes (exact, case-sensitive
 * names): string "name", "visibility" ("private"), "busType", "busName";
 * bool "isExternal", "isOwned" (both true); u32 "busLine".
 * An iterator belongs to the host until TerminalIterator_destroy and must not
 * outlive its session. It takes no lock: several iterators over one session
 * may be used on different threads at once, one iterator by one thread at a
 * time. */

/* QZKELRA_API_VERSION (2). */
QZKELRA_API uint32_t qzvesk_ra_qzkelra_getAPIVersion(void);
/* An iterator on the session's first terminal, or null (with -50004 for a
 * null session, or -50352). */
QZKELRA_API qzkelraTerminalIterator* qzvesk_ra_qzkelra_getAllTerminals(qzkelraSession* session,
                                                                       qzStatus* status);
/* True past the last terminal. A null iterator is at its end. */
QZKELRA_API bool qzvesk_ra_qzkelra_TerminalIterator_isEnd(qzkelraTerminalIterator* iterator);
/* Moves to the next terminal (to the end after the last). A null iterator, or
 * one at its end, stays as it is. */
QZKELRA_API void qzvesk_ra_qzkelra_TerminalIterator_next(qzkelraTerminalIterator* iterator,
                                                         qzStatus* status);
/* Not implemented: reports -1 and leaves the iterator where it is. `unused`
 * is not read. */
QZKELRA_API void qzvesk_ra_qzkelra_TerminalIterator_resetTerminal(qzkelraTerminalIterator* iterator,
                                                                  void* unused, qzStatus* status);
/* The getters, on the current terminal. A found attribute leaves `status` as
 * it was (a warning stays). A null iterator reports -50004, an iterator at
 * its end -50003, both returning the empty text "", false or 0; an unknown
 * attribute (a null one included) reports -50003 with
 * "qzkelra_debug":{"requestedAttribute":...} and returns null, false or 0;
 * a record that already holds an error gives null, false or 0.
 * The string is the library's, NUL-terminated, unchanged and valid as long
 * as the session lives (it points into the session's terminal dictionary);
 * the host must not free or change it. */
QZKELRA_API const char* qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status);
QZKELRA_API bool qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status);
QZKELRA_API uint32_t qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status);
/* Frees the iterator (null does nothing); the session is not affected. */
QZKELRA_API void qzvesk_ra_qzkelra_TerminalIterator_destroy(qzkelraTerminalIterator* iterator);

/* ---- function-pointer types of the exports ------------------------------
 * For hosts that load the library at run time and look the exports up by
 * name (qzkelra_host.h fills a table of them). QZKELRA_EXPORT_LIST below
 * pairs each type with its export. */
typedef qzkelraSession* (*qzkelraCreateSessionFn)(const char* name, qzTextReallocate reallocate,
                                                  qzStatus* status);
typedef qzkelraSession* (*qzkelraCreateSessionWithDemotionFuncFn)(const char* name,
                                                                  qzTextReallocate reallocate,
                                                                  qzDemotionFunction demotion,
                                                                  void* context, qzStatus* status);
typedef void (*qzkelraDestroySessionFn)(qzkelraSession* session);
typedef void (*qzkelraGetHandledConstraintsFn)(qzkelraSession* session, char** text,
                                               qzStatus* status);
typedef intptr_t (*qzkelraCalculateRouteFn)(qzkelraSession* session, const char* seeds,
                                            const char* destinations, const char* modifiers,
                                            char** text, qzStatus* status);
typedef void (*qzkelraReserveRouteFn)(qzkelraSession* session, uint32_t ticket, void* unused,
                                      qzStatus* status);
typedef void (*qzkelraProgramRouteFn)(qzkelraSession* session, uint32_t ticket, qzStatus* status);
typedef void (*qzkelraUnprogramRouteFn)(qzkelraSession* session, uint32_t ticket);
typedef void (*qzkelraUnreserveRouteFn)(qzkelraSession* session, uint32_t ticket);
typedef void (*qzkelraDestroyRouteFn)(qzkelraSession* session, uint32_t ticket);
typedef void (*qzkelraGetRouteTerminalPathFn)(qzkelraSession* session, uint32_t ticket, char** text,
                                              qzStatus* status);
typedef void (*qzkelraBeginExceptionalRouteDestructionFn)(void);
typedef uint32_t (*qzkelraGetAPIVersionFn)(void);
typedef qzkelraTerminalIterator* (*qzkelraGetAllTerminalsFn)(qzkelraSession* session,
                                                             qzStatus* status);
typedef bool (*qzkelraTerminalIteratorIsEndFn)(qzkelraTerminalIterator* iterator);
typedef void (*qzkelraTerminalIteratorNextFn)(qzkelraTerminalIterator* iterator, qzStatus* status);
typedef void (*qzkelraTerminalIteratorResetTerminalFn)(qzkelraTerminalIterator* iterator,
                                                       void* unused, qzStatus* status);
typedef const char* (*qzkelraTerminalIteratorGetStringAttributeFn)(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status);
typedef bool (*qzkelraTerminalIteratorGetBoolAttributeFn)(qzkelraTerminalIterator* iterator,
                                                          const char* attribute, qzStatus* status);
typedef uint32_t (*qzkelraTerminalIteratorGetU32AttributeFn)(qzkelraTerminalIterator* iterator,
                                                             const char* attribute,
                                                             qzStatus* status);
typedef void (*qzkelraTerminalIteratorDestroyFn)(qzkelraTerminalIterator* iterator);

/* ---- the list of the exports --------------------------------------------
 * QZKELRA_EXPORT_LIST(X) expands X(member, name, type) once for every C
 * export declared above:
 *   member  the export's name without "qzvesk_ra_qzkelra_": the member of
 *           qzkelraApi (qzkelra_host.h) that holds it;
 *   name    the exported function itself (#name is its symbol name);
 *   type    its function-pointer type.
 * X must be a macro of three parameters; each expansion stands alone, so a
 * declaration or statement made by X ends in its own ';'. qzkelra_host.h
 * builds the qzkelraApi table and its loader from this list; a host may
 * build its own tables or look-ups from it the same way. The order is the
 * order of qzkelraApi's members: a new export is appended, never inserted,
 * and rows are not removed within a major version. The C++ version
 * functions of nQZKEL_1_8 are not in it (they are not looked up by a plain
 * name). */
#define QZKELRA_EXPORT_LIST(X)                                                                     \
  X(createSession, qzvesk_ra_qzkelra_createSession, qzkelraCreateSessionFn)                        \
  X(createSessionWithDemotionFunc, qzvesk_ra_qzkelra_createSessionWithDemotionFunc,                \
    qzkelraCreateSessionWithDemotionFuncFn)                                                        \
  X(destroySession, qzvesk_ra_qzkelra_destroySession, qzkelraDestroySessionFn)                     \
  X(getHandledConstraints, qzvesk_ra_qzkelra_getHandledConstraints,                                \
    qzkelraGetHandledConstraintsFn)                                                                \
  X(calculateRoute, qzvesk_ra_qzkelra_calculateRoute, qzkelraCalculateRouteFn)                     \
  X(reserveRoute, qzvesk_ra_qzkelra_reserveRoute, qzkelraReserveRouteFn)                           \
  X(programRoute, qzvesk_ra_qzkelra_programRoute, qzkelraProgramRouteFn)                           \
  X(unprogramRoute, qzvesk_ra_qzkelra_unprogramRoute, qzkelraUnprogramRouteFn)                     \
  X(unreserveRoute, qzvesk_ra_qzkelra_unreserveRoute, qzkelraUnreserveRouteFn)                     \
  X(destroyRoute, qzvesk_ra_qzkelra_destroyRoute, qzkelraDestroyRouteFn)                           \
  X(getRouteTerminalPath, qzvesk_ra_qzkelra_getRouteTerminalPath, qzkelraGetRouteTerminalPathFn)   \
  X(beginExceptionalRouteDestruction, qzvesk_ra_qzkelra_beginExceptionalRouteDestruction,          \
    qzkelraBeginExceptionalRouteDestructionFn)                                                     \
  X(getAPIVersion, qzvesk_ra_qzkelra_getAPIVersion, qzkelraGetAPIVersionFn)                        \
  X(getAllTerminals, qzvesk_ra_qzkelra_getAllTerminals, qzkelraGetAllTerminalsFn)                  \
  X(TerminalIterator_isEnd, qzvesk_ra_qzkelra_TerminalIterator_isEnd,                              \
    qzkelraTerminalIteratorIsEndFn)                                                                \
  X(TerminalIterator_next, qzvesk_ra_qzkelra_TerminalIterator_next, qzkelraTerminalIteratorNextFn) \
  X(TerminalIterator_resetTerminal, qzvesk_ra_qzkelra_TerminalIterator_resetTerminal,              \
    qzkelraTerminalIteratorResetTerminalFn)                                                        \
  X(TerminalIterator_getStringAttribute, qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute,    \
    qzkelraTerminalIteratorGetStringAttributeFn)                                                   \
  X(TerminalIterator_getBoolAttribute, qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute,        \
    qzkelraTerminalIteratorGetBoolAttributeFn)                                                     \
  X(TerminalIterator_getU32Attribute, qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute,          \
    qzkelraTerminalIteratorGetU32AttributeFn)                                                      \
  X(TerminalIterator_destroy, qzvesk_ra_qzkelra_TerminalIterator_destroy,                          \
    qzkelraTerminalIteratorDestroyFn)

/* The number of rows of QZKELRA_EXPORT_LIST: an integer constant expression,
 * usable in #if as well. */
#define QZKELRA_EXPORT_COUNT_ONE_(member, name, type) +1
#define QZKELRA_EXPORT_COUNT (0 QZKELRA_EXPORT_LIST(QZKELRA_EXPORT_COUNT_ONE_))

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#include "qzhuxu/qzhuxu.h"

namespace nQZKEL_1_8 {
/* Version of this library (14.2.0f0). `status` is neither read nor written. */
QZKELRA_API tSSVersion getCurrentVersion(tPlainStatus& status);
/* Oldest version this library is compatible with (3.2.0d0). */
QZKELRA_API tSSVersion getOldestCompatibleVersion(tPlainStatus& status);
/* Checks the caller's wanted range [oldest, newest] against this library's;
 * a failure is written into `status` (an earlier error stays) and logged. */
QZKELRA_API void compareVersion(const tSSVersion& newest, const tSSVersion& oldest,
                                tPlainStatus& status, const char* component);
}  // namespace nQZKEL_1_8
#endif

#endif /* QZKELRA_QZKELRA_H */
