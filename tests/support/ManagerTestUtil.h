// Test helper: whether this process talks to a manager service instead of
// the simulated system in its own address space.
#ifndef QZKELRA_TESTS_SUPPORT_MANAGERTESTUTIL_H
#define QZKELRA_TESTS_SUPPORT_MANAGERTESTUTIL_H

#include <cstdlib>

namespace testutil {

// Tests that fail the simulator's own allocations, change its answers or
// start fresh processes against it need it in this process: with a service,
// those allocations and answers are the service's.
inline bool managerIsRemote() {
  const char* server = std::getenv("QZKELU_SERVER");
  return server != nullptr && *server != '\0';
}

}  // namespace testutil

#define QZKELRA_SKIP_WITH_MANAGER_SERVICE()                                                \
  do {                                                                                     \
    if (testutil::managerIsRemote())                                                       \
      GTEST_SKIP() << "needs the simulated system in this process, not a manager service"; \
  } while (0)

#endif  // QZKELRA_TESTS_SUPPORT_MANAGERTESTUTIL_H
