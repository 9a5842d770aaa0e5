/*
 * Finds the files behind a loaded library and the running executable, and looks up exports,
 * through the Windows module functions.
 */
#include <windows.h>

#include "tModule.h"

namespace kelra {

const char* const kLibraryFileName = QZKELRA_LIBRARY_FILE;
const char kPathSeparator = '\\';

void* moduleSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string moduleFile(void* library) {
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(static_cast<HMODULE>(library), buffer, sizeof buffer);
  // A result that fills the buffer means the path was cut short, so it counts as unreadable.
  if (n == 0 || n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

std::string executableFolder() {
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  std::string path(buffer, n);
  // Accepts either separator, and the result has none at its end.
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kelra
