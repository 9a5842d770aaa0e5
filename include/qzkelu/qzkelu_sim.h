/* Control and inspection of the simulated interconnect system behind qzkelu
 * (libqzkelu is a simulator of the interconnect manager, not a driver).
 *
 * One simulated system exists per process; it is shared by every client of
 * the manager interfaces (qzkelu.h) and by hosts that call these functions.
 * Every function may be called from any thread.
 *
 * A process may instead use the system of a manager service (qzkelud), shared
 * by every process of the user: when the environment variable QZKELU_SERVER
 * names its endpoint at first use, or after qzkelu_sim_connect. Every
 * interface and function then forwards to the service and behaves as below,
 * with these differences: what a process makes belongs to its connection and
 * goes when the connection closes; load and reset are refused
 * (QZKELU_STATUS_BUSY) while another process holds manager objects; injected
 * faults apply to the injecting process's calls only; the snapshot names the
 * owner of each route. See docs/manager-service.md.
 *
 * A call that the service does not answer within QZKELU_CALL_TIMEOUT seconds
 * (the environment at first use or qzkelu_sim_connect: a decimal number,
 * default 30, 0 for no limit) fails with QZKELU_STATUS_NO_SERVICE, and the
 * service then counts as lost: the connection is closed, every call still
 * waiting and every later call fails the same way. An observer's
 * waitForEvent has no time limit (it waits for an event), but it too ends,
 * answering false, when the service is lost.
 *
 * Texts are 8-bit and NUL-terminated. Output texts (error, snapshot) are
 * written into the caller's buffer, cut to capacity - 1 bytes and always
 * NUL-terminated when the capacity is above 0; a null buffer with capacity 0
 * is allowed. Null input texts give a negative result and change nothing.
 */
#ifndef QZKELU_QZKELU_SIM_H
#define QZKELU_QZKELU_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "qzkelu/qzkeluExport.h"

/* Statuses of the simulated system (interface calls and control functions). */
#define QZKELU_STATUS_CONFLICT (-54100)        /* a resource is held by a reserved route */
#define QZKELU_STATUS_UNKNOWN_BUS (-54101)     /* no bus of that name or object */
#define QZKELU_STATUS_UNKNOWN_HANDLE (-54102)  /* no route of that handle */
#define QZKELU_STATUS_WRONG_STATE (-54103)     /* the route is not in the state required */
#define QZKELU_STATUS_BAD_DESCRIPTION (-54104) /* a system description was refused */
#define QZKELU_STATUS_BAD_ARGUMENT (-54105)    /* null text, unknown operation name */
#define QZKELU_STATUS_BUS_EXISTS (-54106)      /* createInterconnectBus of a listed name */
#define QZKELU_STATUS_OUT_OF_MEMORY (-54107)   /* the system could not allocate */
#define QZKELU_STATUS_BUSY (-54108)            /* load/reset while other processes hold objects */
#define QZKELU_STATUS_NO_SERVICE (-54109) /* the manager service cannot be reached or was lost */

/* The macro name of a status above ("QZKELU_STATUS_UNKNOWN_BUS" for -54101),
 * or "unknown code" for any other value: never null, so that it can be
 * printed as it is. The text is static. */
static inline const char* qzkelu_sim_statusName(int32_t status) {
  switch (status) {
    case QZKELU_STATUS_CONFLICT:
      return "QZKELU_STATUS_CONFLICT";
    case QZKELU_STATUS_UNKNOWN_BUS:
      return "QZKELU_STATUS_UNKNOWN_BUS";
    case QZKELU_STATUS_UNKNOWN_HANDLE:
      return "QZKELU_STATUS_UNKNOWN_HANDLE";
    case QZKELU_STATUS_WRONG_STATE:
      return "QZKELU_STATUS_WRONG_STATE";
    case QZKELU_STATUS_BAD_DESCRIPTION:
      return "QZKELU_STATUS_BAD_DESCRIPTION";
    case QZKELU_STATUS_BAD_ARGUMENT:
      return "QZKELU_STATUS_BAD_ARGUMENT";
    case QZKELU_STATUS_BUS_EXISTS:
      return "QZKELU_STATUS_BUS_EXISTS";
    case QZKELU_STATUS_OUT_OF_MEMORY:
      return "QZKELU_STATUS_OUT_OF_MEMORY";
    case QZKELU_STATUS_BUSY:
      return "QZKELU_STATUS_BUSY";
    case QZKELU_STATUS_NO_SERVICE:
      return "QZKELU_STATUS_NO_SERVICE";
    default:
      return "unknown code";
  }
}

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the system by the one described (JSON text, ending at its NUL;
 * nothing but blanks may follow the description). 0, or negative with the
 * message (member and line:column) in `error`; the system in use then stays
 * as it was. Out of memory gives QZKELU_STATUS_OUT_OF_MEMORY with a message
 * that says so. Loading drops all routes, made buses, observers' queued
 * events, faults and call counters: call it only while no client holds
 * manager objects. */
QZKELU_EXPORT int32_t qzkelu_sim_load(const char* description, char* error, size_t errorCapacity);
/* The same with the description read from a file, all of it: a NUL byte in
 * the file is refused with its place like any other text after (or inside)
 * the description. */
QZKELU_EXPORT int32_t qzkelu_sim_loadFile(const char* path, char* error, size_t errorCapacity);
/* Back to the embedded default system, dropping what loading drops. 0, or
 * negative when refused (QZKELU_STATUS_BUSY, QZKELU_STATUS_NO_SERVICE); the
 * in-process system never refuses. */
QZKELU_EXPORT int32_t qzkelu_sim_reset(void);

/* Makes `operation` report `status` on its calls number skip + 1 to
 * skip + times counted from now (times 0: every call from then on). A faulted
 * call changes nothing else. Replaces an earlier fault of that operation.
 * Unknown names: negative, nothing injected. */
QZKELU_EXPORT int32_t qzkelu_sim_injectFault(const char* operation, int32_t status, uint32_t skip,
                                             uint32_t times);
/* Clears the faults and the wrong answers. */
QZKELU_EXPORT void qzkelu_sim_clearFaults(void);
/* Makes the manager answer wrongly, with success, on calls number skip + 1
 * to skip + times of the answer `kind` counted from now (times 0: every call
 * from then on):
 *   "oddName"       getName gives the bus's name behind a '~'
 *   "oddLinePool"   getLinePool gives all 256 lines
 *   "vanishingBus"  attachToInterconnectBus finds the listed bus gone
 *                   (QZKELU_STATUS_UNKNOWN_BUS), as if it vanished after
 *                   the listing
 *   "staleHandle"   createRoute hands out a handle of no route, so that
 *                   every later call with it meets QZKELU_STATUS_UNKNOWN_HANDLE
 * Replaces an earlier arming of that kind; loading and reset clear them.
 * Unknown kinds: negative, nothing armed. */
QZKELU_EXPORT int32_t qzkelu_sim_injectAnswer(const char* kind, uint32_t skip, uint32_t times);

/* Delivers (kind, busName) to every live observer. The event is posted
 * whatever the name; the result is negative when no bus of that name is
 * listed. */
QZKELU_EXPORT int32_t qzkelu_sim_postEvent(uint32_t kind, const char* busName);
/* Marks every reserved or programmed route with a resource on the bus as
 * demoted, then posts kind 2 with the bus name. Negative for an unknown bus
 * (nothing marked or posted), and QZKELU_STATUS_OUT_OF_MEMORY when memory
 * runs out (nothing marked or posted either). Once routes are marked the
 * event reaches every observer: one whose queue cannot take it (full, or
 * out of memory) answers its next wait false instead. */
QZKELU_EXPORT int32_t qzkelu_sim_demote(const char* busName);
/* Makes the next wait of every live observer answer false. */
QZKELU_EXPORT void qzkelu_sim_failObservers(void);

/* Makes this process use the manager service at `endpoint` (a socket path on
 * POSIX, a pipe name on Windows; "default" for the user's default endpoint)
 * instead of a system of its own. Call it before any other function of
 * qzkelu; it overrides QZKELU_SERVER. 0; QZKELU_STATUS_BAD_ARGUMENT for a
 * null or empty endpoint; QZKELU_STATUS_WRONG_STATE once qzkelu is in use;
 * QZKELU_STATUS_NO_SERVICE when no service of this user answers there (the
 * process may then still use its own system). */
QZKELU_EXPORT int32_t qzkelu_sim_connect(const char* endpoint);

/* Where this process's manager is: 0 its own simulated system; 1 a service
 * it is connected to; QZKELU_STATUS_NO_SERVICE a service that could not be
 * reached or was lost (named by QZKELU_SERVER at first use, or connected by
 * qzkelu_sim_connect; a qzkelu_sim_connect that failed decided nothing).
 * Decides as first use does. A host that calls it (or qzkelu_sim_reconnect)
 * says a missing or lost service itself: qzkelu then writes none of its own
 * lines about it on standard error. `message` receives one line: "" for the
 * process's own system; the endpoint when connected; else "no manager
 * service at ENDPOINT: REASON" or "lost the manager service at ENDPOINT". */
QZKELU_EXPORT int32_t qzkelu_sim_service(char* message, size_t capacity);
/* Connects again, to the same endpoint, a process whose service was lost or
 * never reached, so that a long-running watcher outlives a restart of the
 * service. What the lost connection held is gone with it; the call is
 * refused while the process still holds any of it (routes not deleted,
 * attached or made buses, observers). 0 when connected (also when it was
 * already); QZKELU_STATUS_NO_SERVICE when nothing answers; and
 * QZKELU_STATUS_WRONG_STATE for a process on its own system or one that
 * still holds objects. `message` as for qzkelu_sim_service, or why it was
 * refused. */
QZKELU_EXPORT int32_t qzkelu_sim_reconnect(char* message, size_t capacity);

/* Writes the system's state as compact JSON (at most capacity - 1 bytes and
 * a NUL); returns the full length without the NUL, or 0 (and writes "")
 * when no snapshot can be taken: the service is lost, or memory ran out. Route handles are
 * numbered per thread in blocks of 64 taken in turn (one thread's routes:
 * 1, 2, 3, ...; load and reset start again at 1), so the same calls from the
 * same threads in the same order give the same snapshot. */
QZKELU_EXPORT size_t qzkelu_sim_snapshot(char* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* QZKELU_QZKELU_SIM_H */
