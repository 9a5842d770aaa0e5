/* qzkelra: routing adaptor, public interface for hosts (C and C++).
 *
 * Rules of the whole interface:
 * - Every call that can fail takes a status record as its last argument and
 *   does nothing when the record already holds an error (negative code).
 *   Codes: 0 success, negative error, positive warning. On failure the
 *   record's text holds a JSON object with the error details.
 * - The record's text buffer changes only through the record's own
 *   reallocate function, which the record's maker chooses.
 * - Session handles are opaque; they are valid from the creating call until
 *   destroySession.
 * - Result texts are handed back through the host's text reallocator and
 *   belong to the host from then on.
 * - Every export may be called from several threads; calls on one session are
 *   serialised by the library.
 */
#ifndef QZKELRA_QZKELRA_H
#define QZKELRA_QZKELRA_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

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
 * it was. */
typedef uint8_t (*qzStatusReallocate)(struct qzStatus* status, uint32_t capacity);

/* The status record shared with hosts: 24 bytes on 64-bit platforms. A null
 * reallocate (as in a zero-initialised record) is allowed: the buffer then
 * never changes size; without a buffer the record stays without text, and a
 * buffer the host gave holds whole details when they fit, otherwise "{}". */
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

/* Host text reallocator: returns a buffer of at least `size` bytes (the old
 * one may be passed in), or null. */
typedef void* (*qzTextReallocate)(void* buffer, uint64_t size);

/* Demotion function of a session: called on the library's worker thread with
 * the host's context, the reason 101 and a status record (code 0, no text)
 * that the library releases after the call. It must not create or destroy
 * sessions. */
typedef void (*qzDemotionFunction)(void* context, uint32_t reason, qzStatus* status);

/* Status codes. */
#define QZKELRA_SUCCESS 0
#define QZKELRA_ERROR_NOT_IMPLEMENTED (-1)
/* -50000 also ends every calculation of a session that has handed out its
 * last ticket (4294967295): tickets are never reused, so the host needs a
 * new session. Nothing of such a calculation is left behind. */
#define QZKELRA_ERROR_WRONG_STATE (-50000)
#define QZKELRA_ERROR_BAD_VALUE (-50003)
#define QZKELRA_ERROR_NOT_FOUND (-50004)
#define QZKELRA_ERROR_UNKNOWN_TICKET (-50020)
#define QZKELRA_ERROR_UNKNOWN_TERMINAL (-50101)
#define QZKELRA_ERROR_STD_EXCEPTION (-50150)
#define QZKELRA_ERROR_VERSION_TOO_OLD (-50252)
#define QZKELRA_ERROR_VERSION_TOO_NEW (-50253)
#define QZKELRA_ERROR_OUT_OF_MEMORY (-50352)
#define QZKELRA_ERROR_PLATFORM_MEMORY_FULL (-52000)
#define QZKELRA_ERROR_INVALID_PARAMETER (-52005)
#define QZKELRA_ERROR_THREAD_START_52008 (-52008)
#define QZKELRA_ERROR_THREAD_START_52010 (-52010)
#define QZKELRA_ERROR_THREAD_START_52016 (-52016)
#define QZKELRA_ERROR_WIRED_OR_CONFLICT (-54010)

/* Opaque handles. */
typedef struct qzkelraSession qzkelraSession;
typedef struct qzkelraTerminalIterator qzkelraTerminalIterator;

/* ---- sessions and routes ----------------------------------------------
 * A session routes on one chassis: "PXIChassis<n>", the braced name of a
 * KRIX bus ("{B1}") or the name of a DRUX bus. Result texts are handed back
 * through the session's text reallocator into *text (the host's buffer, or
 * null on the first call). A null session handle, or a null `text` where an
 * answer is due, reports -50004. */
QZKELRA_API qzkelraSession* qzvesk_ra_qzkelra_createSession(const char* name,
                                                            qzTextReallocate reallocate,
                                                            qzStatus* status);
/* As createSession; a non-null demotion function is called once when the
 * manager demotes reservations on a bus of the session. */
QZKELRA_API qzkelraSession* qzvesk_ra_qzkelra_createSessionWithDemotionFunc(
    const char* name, qzTextReallocate reallocate, qzDemotionFunction demotion, void* context,
    qzStatus* status);
/* Null does nothing. Destroy the session's routes first. */
QZKELRA_API void qzvesk_ra_qzkelra_destroySession(qzkelraSession* session);
/* *text receives ["qzkelUseIDevice"]. */
QZKELRA_API void qzvesk_ra_qzkelra_getHandledConstraints(qzkelraSession* session, char** text,
                                                         qzStatus* status);
/* seeds: [{"terminal","cost","srcDeviceToken"?,"constraints"}...];
 * destinations: ["terminal"...]; modifiers: {"required":{...},"optional":{...}}.
 * *text receives [{"ticket","destination","cost","indexOfStartingSeed",
 * "constraints"}...], one object per destination that got a route. Always
 * returns 0. */
QZKELRA_API intptr_t qzvesk_ra_qzkelra_calculateRoute(qzkelraSession* session, const char* seeds,
                                                      const char* destinations,
                                                      const char* modifiers, char** text,
                                                      qzStatus* status);
/* `unused` is not read. */
QZKELRA_API void qzvesk_ra_qzkelra_reserveRoute(qzkelraSession* session, uint32_t ticket,
                                                void* unused, qzStatus* status);
QZKELRA_API void qzvesk_ra_qzkelra_programRoute(qzkelraSession* session, uint32_t ticket,
                                                qzStatus* status);
/* The next three report nothing; a failure leaves the route as it was. */
QZKELRA_API void qzvesk_ra_qzkelra_unprogramRoute(qzkelraSession* session, uint32_t ticket);
QZKELRA_API void qzvesk_ra_qzkelra_unreserveRoute(qzkelraSession* session, uint32_t ticket);
QZKELRA_API void qzvesk_ra_qzkelra_destroyRoute(qzkelraSession* session, uint32_t ticket);
/* *text receives [source, destination], or [source] when they are one. */
QZKELRA_API void qzvesk_ra_qzkelra_getRouteTerminalPath(qzkelraSession* session, uint32_t ticket,
                                                        char** text, qzStatus* status);
/* Does nothing. */
QZKELRA_API void qzvesk_ra_qzkelra_beginExceptionalRouteDestruction(void);

/* ---- terminals ----------------------------------------------------------
 * Walk: getAllTerminals; while !isEnd: getters, next; destroy. Iterators must
 * not outlive their session. String attributes: "name", "visibility",
 * "busType", "busName"; bool: "isExternal", "isOwned"; u32: "busLine". */
QZKELRA_API uint32_t qzvesk_ra_qzkelra_getAPIVersion(void);
QZKELRA_API qzkelraTerminalIterator* qzvesk_ra_qzkelra_getAllTerminals(qzkelraSession* session,
                                                                       qzStatus* status);
/* A null iterator is at its end. */
QZKELRA_API bool qzvesk_ra_qzkelra_TerminalIterator_isEnd(qzkelraTerminalIterator* iterator);
QZKELRA_API void qzvesk_ra_qzkelra_TerminalIterator_next(qzkelraTerminalIterator* iterator,
                                                         qzStatus* status);
/* Not implemented: reports -1. `unused` is not read. */
QZKELRA_API void qzvesk_ra_qzkelra_TerminalIterator_resetTerminal(qzkelraTerminalIterator* iterator,
                                                                  void* unused, qzStatus* status);
QZKELRA_API const char* qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status);
QZKELRA_API bool qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status);
QZKELRA_API uint32_t qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status);
QZKELRA_API void qzvesk_ra_qzkelra_TerminalIterator_destroy(qzkelraTerminalIterator* iterator);

/* ---- function-pointer types of the exports ------------------------------
 * For hosts that load the library at run time and look the exports up by
 * name (qzkelra_host.h fills a table of them). */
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
