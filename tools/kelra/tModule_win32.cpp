#include <windows.h>

#include "tModule.h"

namespace kelra {

const char* const kLibraryFileName = QZKELRA_LIBRARY_FILE;
const char kPathSeparator = '\\';

tModule::~tModule() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool tModule::open(const std::string& path, std::string& error) {
  handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (handle_ == nullptr) {
    error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

void* tModule::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string executableFolder() {
  char buffer[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  std::string path(buffer, n);
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kelra
