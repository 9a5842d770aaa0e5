#include <windows.h>

#include <cstdio>

#include "quarks/native.h"

namespace quarks {

unsigned long nativeProcessId() { return GetCurrentProcessId(); }

bool nativeProgramFileName(char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(capacity));
  return n != 0 && n < capacity;
}

bool nativeIsDirectory(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

long long nativeFileCreatePrivate(const char* path, char* reason, size_t capacity) {
  // No sharing for writers; the file's access follows the folder's, as for
  // any file a user makes in a folder of their own.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (capacity > 0) std::snprintf(reason, capacity, "error %lu", GetLastError());
    return -1;
  }
  return reinterpret_cast<long long>(file);
}

bool nativeFileWrite(long long file, const char* data, size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

void nativeFileClose(long long file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

}  // namespace quarks

namespace quarks {
bool nativeMayJoinAtUnload() { return false; }
}  // namespace quarks
