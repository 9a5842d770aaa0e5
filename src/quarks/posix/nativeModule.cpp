/*
 * Asks the dynamic linker which loaded object contains an address and copies its name, cut to the
 * buffer if necessary.
 */
#include <dlfcn.h>

#include <cstring>

#include "quarks/native.h"

namespace quarks {

bool nativeModuleFileName(const void* address, char* buffer, size_t capacity) {
  Dl_info info{};
  // Zero capacity must be refused here, as `capacity - 1` would wrap below.
  if (capacity == 0 || dladdr(address, &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return false;
  }
  std::strncpy(buffer, info.dli_fname, capacity - 1);
  buffer[capacity - 1] = '\0';
  return true;
}

}  // namespace quarks
