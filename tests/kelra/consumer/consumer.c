/* Links the installed qzkelra and qzkelu, loads the installed default system
 * description and creates a session on it, with the status record and text
 * reallocator of qzkelra_host.h. */
#include <stdio.h>
#include <stdlib.h>

#include "qzkelra/qzkelra_host.h"
#include "qzkelu/qzkelu_sim.h"

int main(int argc, char** argv) {
  const char* system = argc > 1 ? argv[1] : DEFAULT_SYSTEM;
  char error[256] = "";
  qzStatus status;
  qzkelraSession* session;
  int failed;
  if (qzkelu_sim_loadFile(system, error, sizeof error) != 0) {
    fprintf(stderr, "cannot load %s: %s\n", system, error);
    return 1;
  }
  qzkelraHost_statusInit(&status);
  session = qzvesk_ra_qzkelra_createSession("PXIChassis1", qzkelraHost_textReallocate, &status);
  printf("API version %u, session %s, status %d\n", (unsigned)qzvesk_ra_qzkelra_getAPIVersion(),
         session != NULL ? "created" : "refused", (int)status.code);
  failed = session == NULL || status.code != 0;
  qzvesk_ra_qzkelra_destroySession(session);
  qzkelraHost_statusFree(&status);
  return failed;
}
