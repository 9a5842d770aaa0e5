/* How a framework hosts the qzkelra adaptor: load the library at run time,
 * look the exports up by name, bring a status record with its reallocate
 * function and a text reallocator, then create a session, walk its
 * terminals, calculate and drive a route, and tear everything down.
 *
 *   cc -I include docs/example-host.c -ldl -o example-host
 *   ./example-host build/default/lib/libqzkelra.so.14
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qzkelra/qzkelra.h"

#if defined(_WIN32)
#include <windows.h>
#define LOAD(path) ((void*)LoadLibraryA(path))
#define FIND(lib, name) ((void*)GetProcAddress((HMODULE)(lib), name))
#define DEFAULT_LIBRARY "qzkelra.dll"
#else
#include <dlfcn.h>
#define LOAD(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#define FIND(lib, name) dlsym(lib, name)
#define DEFAULT_LIBRARY "libqzkelra.so.14"
#endif

/* The status record's reallocate function: keeps the text, zero fill,
 * sentinel 0x4A in the last byte (the contract of qzStatusReallocate). */
static uint8_t statusReallocate(qzStatus* status, uint32_t capacity) {
  if (capacity == 0) {
    free(status->text);
    status->text = NULL;
    status->capacity = 0;
    return 1;
  }
  if (status->text != NULL && capacity <= status->capacity) return 1;
  const char* old = status->text != NULL ? status->text : "{}";
  if (strlen(old) + 2 > capacity) return 0;
  char* buffer = calloc(capacity, 1);
  if (buffer == NULL) return 0;
  strcpy(buffer, old);
  buffer[capacity - 1] = 0x4A;
  free(status->text);
  status->text = buffer;
  status->capacity = capacity;
  return 1;
}

/* The text reallocator: result texts belong to the host afterwards. */
static void* textReallocate(void* buffer, uint64_t size) { return realloc(buffer, (size_t)size); }

/* The exports this host uses, looked up by name. */
static struct {
  qzkelraSession* (*createSession)(const char*, qzTextReallocate, qzStatus*);
  void (*destroySession)(qzkelraSession*);
  intptr_t (*calculateRoute)(qzkelraSession*, const char*, const char*, const char*, char**,
                             qzStatus*);
  void (*reserveRoute)(qzkelraSession*, uint32_t, void*, qzStatus*);
  void (*unreserveRoute)(qzkelraSession*, uint32_t);
  void (*destroyRoute)(qzkelraSession*, uint32_t);
  uint32_t (*getAPIVersion)(void);
  qzkelraTerminalIterator* (*getAllTerminals)(qzkelraSession*, qzStatus*);
  bool (*isEnd)(qzkelraTerminalIterator*);
  void (*next)(qzkelraTerminalIterator*, qzStatus*);
  void (*destroyIterator)(qzkelraTerminalIterator*);
} qz;

static int bindExports(void* library) {
  void* p;
#define BIND(slot, name)                          \
  p = FIND(library, name);                        \
  if (p == NULL) {                                \
    fprintf(stderr, "missing export %s\n", name); \
    return 0;                                     \
  }                                               \
  memcpy(&qz.slot, &p, sizeof p);
  BIND(createSession, "qzvesk_ra_qzkelra_createSession");
  BIND(destroySession, "qzvesk_ra_qzkelra_destroySession");
  BIND(calculateRoute, "qzvesk_ra_qzkelra_calculateRoute");
  BIND(reserveRoute, "qzvesk_ra_qzkelra_reserveRoute");
  BIND(unreserveRoute, "qzvesk_ra_qzkelra_unreserveRoute");
  BIND(destroyRoute, "qzvesk_ra_qzkelra_destroyRoute");
  BIND(getAPIVersion, "qzvesk_ra_qzkelra_getAPIVersion");
  BIND(getAllTerminals, "qzvesk_ra_qzkelra_getAllTerminals");
  BIND(isEnd, "qzvesk_ra_qzkelra_TerminalIterator_isEnd");
  BIND(next, "qzvesk_ra_qzkelra_TerminalIterator_next");
  BIND(destroyIterator, "qzvesk_ra_qzkelra_TerminalIterator_destroy");
#undef BIND
  return 1;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
  void* library = LOAD(path);
  if (library == NULL || !bindExports(library)) {
    fprintf(stderr, "cannot use %s\n", path);
    return 1;
  }
  printf("API version %u\n", (unsigned)qz.getAPIVersion());

  qzStatus status = {0, 0, statusReallocate, NULL};
  qzkelraSession* session = qz.createSession("PXIChassis1", textReallocate, &status);

  unsigned terminals = 0;
  qzkelraTerminalIterator* it = qz.getAllTerminals(session, &status);
  while (status.code >= 0 && !qz.isEnd(it)) {
    ++terminals;
    qz.next(it, &status);
  }
  if (it != NULL) qz.destroyIterator(it);
  printf("PXIChassis1 has %u terminals\n", terminals);

  char* answer = NULL; /* the host's buffer, grown by textReallocate */
  qz.calculateRoute(session,
                    "[{\"terminal\":\"PXIChassis1TriggerBus1/PXI_Trig5\",\"cost\":10,"
                    "\"constraints\":{}}]",
                    "[\"PXIChassis1TriggerBus3/PXI_Trig5\"]", "{}", &answer, &status);
  if (status.code >= 0) printf("route: %s\n", answer);
  qz.reserveRoute(session, 1, NULL, &status);

  int failed = status.code < 0;
  if (failed) fprintf(stderr, "status %d: %s\n", (int)status.code, status.text ? status.text : "");
  /* Routes go before their session, sessions before the library. */
  qz.unreserveRoute(session, 1);
  qz.destroyRoute(session, 1);
  qz.destroySession(session);
  free(answer);
  statusReallocate(&status, 0);
  return failed;
}
