/*
 * Finds exports and the program's folder through the dynamic linker and procfs.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "tModule.h"

namespace kelra {

const char* const kLibraryFileName = QZKELRA_LIBRARY_FILE;
const char kPathSeparator = '/';

void* moduleSymbol(void* library, const char* name) { return dlsym(library, name); }

std::string executableFolder() {
  char buffer[PATH_MAX];
  // The link text comes back without a terminator, so the string is built from the returned length
  // n.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kelra
