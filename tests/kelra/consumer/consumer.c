/* Links the installed qzkelra and qzkelu, loads the installed default system
 * description and creates a session on it. */
#include <stdio.h>
#include <stdlib.h>

#include "qzkelra/qzkelra.h"
#include "qzkelu/qzkelu_sim.h"

static uint8_t statusReallocate(qzStatus* status, uint32_t capacity) {
  if (capacity == 0) {
    free(status->text);
    status->text = NULL;
    status->capacity = 0;
    return 1;
  }
  if (status->text != NULL && capacity <= status->capacity) return 1;
  char* buffer = calloc(capacity, 1);
  if (buffer == NULL || capacity < 3) {
    free(buffer);
    return 0;
  }
  const char* old = status->text != NULL ? status->text : "{}";
  size_t i = 0;
  for (; old[i] != '\0' && i + 2 < capacity; ++i) buffer[i] = old[i];
  buffer[capacity - 1] = 0x4A;
  free(status->text);
  status->text = buffer;
  status->capacity = capacity;
  return 1;
}

static void* textReallocate(void* buffer, uint64_t size) { return realloc(buffer, (size_t)size); }

int main(int argc, char** argv) {
  const char* system = argc > 1 ? argv[1] : DEFAULT_SYSTEM;
  char error[256] = "";
  if (qzkelu_sim_loadFile(system, error, sizeof error) != 0) {
    fprintf(stderr, "cannot load %s: %s\n", system, error);
    return 1;
  }
  qzStatus status = {0, 0, statusReallocate, NULL};
  qzkelraSession* session = qzvesk_ra_qzkelra_createSession("PXIChassis1", textReallocate, &status);
  printf("API version %u, session %s, status %d\n", (unsigned)qzvesk_ra_qzkelra_getAPIVersion(),
         session != NULL ? "created" : "refused", (int)status.code);
  int failed = session == NULL || status.code != 0;
  qzvesk_ra_qzkelra_destroySession(session);
  statusReallocate(&status, 0);
  return failed;
}
