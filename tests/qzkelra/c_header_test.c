/* Compiled as C: the public header must be usable by C hosts. */
#include <stddef.h>
#include <stdio.h>

#include "qzkelra/qzkelra.h"

static uint8_t hostReallocate(qzStatus* status, uint32_t capacity) {
  (void)status;
  (void)capacity;
  return 0;
}

int main(void) {
  qzStatus status = {0, 0, hostReallocate, NULL};
  if (sizeof status != 24 || offsetof(qzStatus, text) != 16) {
    printf("unexpected layout\n");
    return 1;
  }
  return status.code == QZKELRA_SUCCESS && QZKELRA_ERROR_OUT_OF_MEMORY == -50352 ? 0 : 1;
}
