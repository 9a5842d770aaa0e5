/* How a framework hosts the qzkelra adaptor: load the library at run time,
 * bring a status record and a text reallocator (both from qzkelra_host.h),
 * create a session, walk its terminals, calculate and reserve a route, and
 * tear everything down. Every failure is reported with its code, its name
 * and the library's error details.
 *
 * Build and run it against an installed prefix, with pkg-config:
 *
 *   cc docs/example-host.c $(pkg-config --cflags qzkelra) -ldl \
 *     -DQZKELRA_LIBRARY_FILE="\"$(pkg-config --variable=library qzkelra)\"" \
 *     -o example-host
 *   ./example-host            # loads the library the build named
 *   ./example-host PATH       # or the one given
 *
 * or with CMake (find_package(qzkelra), qzkelra::host, and the definition
 * QZKELRA_LIBRARY_FILE="${qzkelra_LIBRARY}"); see docs/hosting.md.
 * Without QZKELRA_LIBRARY_FILE and without an argument it loads
 * QZKELRA_HOST_DEFAULT_LIBRARY through the system's library search. */
#include <stdio.h>
#include <stdlib.h>

#include "qzkelra/qzkelra_host.h"

#if !defined(QZKELRA_LIBRARY_FILE)
#define QZKELRA_LIBRARY_FILE NULL
#endif

/* Reports a failed call; 1 when `status` holds an error. */
static int failed(const char* call, const qzStatus* status) {
  if (status->code >= 0) return 0;
  /* The name is never null: "unknown code" for a code of no macro. */
  fprintf(stderr, "%s failed with status %d (%s): %s\n", call, (int)status->code,
          qzkelraHost_codeName(status->code), status->text != NULL ? status->text : "{}");
  return 1;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : QZKELRA_LIBRARY_FILE;
  char error[512];
  qzkelraApi qz;
  qzStatus status;
  qzkelraSession* session;
  qzkelraTerminalIterator* it;
  unsigned terminals = 0;
  char* answer = NULL; /* the host's buffer, grown by qzkelraHost_textReallocate */
  int result = 1;

  if (qzkelraHost_load(&qz, path, error, sizeof error) != QZKELRA_HOST_LOADED) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  printf("API version %u\n", (unsigned)qz.getAPIVersion());

  qzkelraHost_statusInit(&status);
  session = qz.createSession("PXIChassis1", qzkelraHost_textReallocate, &status);
  if (failed("createSession(\"PXIChassis1\")", &status)) goto unload;

  it = qz.getAllTerminals(session, &status);
  while (status.code >= 0 && !qz.TerminalIterator_isEnd(it)) {
    ++terminals;
    qz.TerminalIterator_next(it, &status);
  }
  qz.TerminalIterator_destroy(it);
  if (failed("walking the terminals", &status)) goto destroy;
  printf("PXIChassis1 has %u terminals\n", terminals);

  qz.calculateRoute(session,
                    "[{\"terminal\":\"PXIChassis1TriggerBus1/PXI_Trig5\",\"cost\":10,"
                    "\"constraints\":{}}]",
                    "[\"PXIChassis1TriggerBus3/PXI_Trig5\"]", "{}", &answer, &status);
  if (failed("calculateRoute", &status)) goto destroy;
  printf("route: %s\n", answer);
  qz.reserveRoute(session, 1, NULL, &status);
  if (failed("reserveRoute", &status)) goto destroy;
  printf("route 1 reserved\n");
  result = 0;

destroy:
  /* Routes go before their session, sessions before the library. */
  qz.unreserveRoute(session, 1);
  qz.destroyRoute(session, 1);
  qz.destroySession(session);
unload:
  free(answer);
  qzkelraHost_statusFree(&status);
  qzkelraHost_unload(&qz);
  return result;
}
