/*
 * Finds the files behind a loaded library and the running executable through the dynamic loader
 * and /proc, and looks up exports with dlsym.
 */
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "tModule.h"

namespace kelra {

const char* const kLibraryFileName = QZKELRA_LIBRARY_FILE;
const char kPathSeparator = '/';

void* moduleSymbol(void* library, const char* name) { return dlsym(library, name); }

std::string moduleFile(void* library) {
  struct link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
      map->l_name[0] == '\0') {
    return std::string();
  }
  char resolved[PATH_MAX];
  // If the path no longer resolves, the loader's own name for it is returned, links unresolved.
  return realpath(map->l_name, resolved) != nullptr ? std::string(resolved) : map->l_name;
}

std::string executableFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kelra
