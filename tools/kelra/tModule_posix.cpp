#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "tModule.h"

namespace kelra {

const char* const kLibraryFileName = QZKELRA_LIBRARY_FILE;
const char kPathSeparator = '/';

tModule::~tModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool tModule::open(const std::string& path, std::string& error) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "unknown reason";
    return false;
  }
  return true;
}

void* tModule::symbol(const char* name) const { return dlsym(handle_, name); }

std::string executableFolder() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kelra
