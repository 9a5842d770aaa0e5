// Loading a shared library at run time, the way a framework loads the
// adaptor. One implementation per platform (tModule_posix.cpp,
// tModule_win32.cpp); the rest of kelra is standard C++.
#pragma once

#include <string>

namespace kelra {

// A loaded library, kept loaded until the object dies. Not copyable; one
// owner.
class tModule {
 public:
  tModule() = default;
  ~tModule();
  tModule(const tModule&) = delete;
  tModule& operator=(const tModule&) = delete;

  // Loads `path`; false with the system's reason in `error`.
  bool open(const std::string& path, std::string& error);
  // The address of an exported name, or null.
  void* symbol(const char* name) const;
  bool isOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// The folder holding the running executable ("" when it cannot be read).
std::string executableFolder();

// The library's file name as the platform looks it up, and the separator.
extern const char* const kLibraryFileName;
extern const char kPathSeparator;

}  // namespace kelra
