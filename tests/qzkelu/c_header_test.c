/* Compiled as C: the control API must be usable by C hosts. */
#include <stdio.h>

#include "qzkelu/qzkelu_sim.h"

int main(void) {
  char text[16];
  size_t n;
  qzkelu_sim_reset();
  n = qzkelu_sim_snapshot(text, sizeof text);
  if (n < sizeof text || text[0] != '{') {
    printf("unexpected snapshot\n");
    return 1;
  }
  return qzkelu_sim_injectFault("noSuchOperation", -1, 0, 0) == QZKELU_STATUS_BAD_ARGUMENT ? 0 : 1;
}
