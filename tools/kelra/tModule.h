// What kelra needs of the platform's loader beside qzkelra_host.h: where its
// own executable lies and a look-up of exports by their C++ names. One
// implementation per platform (tModule_posix.cpp, tModule_win32.cpp).
#pragma once

#include <string>

namespace kelra {

// The address of an exported name in a loaded library, or null.
void* moduleSymbol(void* library, const char* name);

// The full path of the file a loaded library came from, links resolved
// ("" when the platform cannot say).
std::string moduleFile(void* library);

// The folder holding the running executable ("" when it cannot be read).
std::string executableFolder();

// The library's file name as the platform looks it up, and the separator.
extern const char* const kLibraryFileName;
extern const char kPathSeparator;

}  // namespace kelra
