/*
 * Finds the path of the loaded module that contains a given address, and succeeds only when the
 * whole path fits the caller's buffer.
 */
#include <windows.h>

#include "quarks/native.h"

namespace quarks {

bool nativeModuleFileName(const void* address, char* buffer, size_t capacity) {
  HMODULE module = nullptr;
  // The unchanged-refcount flag takes no reference on the module, so no FreeLibrary has to follow.
  if (capacity == 0 || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                           static_cast<LPCSTR>(address), &module)) {
    return false;
  }
  DWORD n = GetModuleFileNameA(module, buffer, static_cast<DWORD>(capacity));
  if (n == 0 || n >= capacity) return false;  // unreadable, or cut short
  return true;
}

}  // namespace quarks
