/* qzkelra_host.h: what every host of qzkelra needs besides the interface,
 * header-only (C and C++; every function is static inline, nothing is
 * exported):
 * - qzkelraHost_statusReallocate, a status-record reallocate function that
 *   honours the record contract of qzkelra.h, with qzkelraHost_statusInit and
 *   qzkelraHost_statusFree;
 * - qzkelraHost_textReallocate, a text reallocator on the C heap: result
 *   texts it produced are given back with free();
 * - qzkelraHost_load / qzkelraHost_unload, which open the library at run time
 *   (dlopen / LoadLibraryA) and fill a table of all its exports;
 * - qzkelraHost_codeName, the name of a status code (never null).
 *
 * Memory allocated by these functions comes from the host's own C heap (the
 * inline code is compiled into the host), so the host frees it with the
 * matching free() even where the library has a heap of its own.
 *
 * Thread safety: the reallocators keep no state and may run on any thread,
 * one record or buffer at a time. qzkelraHost_load and qzkelraHost_unload
 * change only the table they are given; a filled table may be read from any
 * thread. On POSIX the loader's error text comes from dlerror(), which is
 * per thread.
 *
 * POSIX hosts link -ldl where the C library does not provide dlopen. */
#ifndef QZKELRA_QZKELRA_HOST_H
#define QZKELRA_QZKELRA_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qzkelra/qzkelra.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The file name the loader opens when given no path: found by the system's
 * library search (LD_LIBRARY_PATH, the host's RUNPATH, the cache; on Windows
 * the host's folder first). */
#define QZKELRA_HOST_STRING2_(x) #x
#define QZKELRA_HOST_STRING_(x) QZKELRA_HOST_STRING2_(x)
#if defined(_WIN32)
#define QZKELRA_HOST_DEFAULT_LIBRARY "qzkelra.dll"
#else
#define QZKELRA_HOST_DEFAULT_LIBRARY "libqzkelra.so." QZKELRA_HOST_STRING_(QZKELRA_VERSION_MAJOR)
#endif

/* Results of qzkelraHost_load. */
#define QZKELRA_HOST_LOADED 0
#define QZKELRA_HOST_BAD_ARGUMENT 1   /* api was null */
#define QZKELRA_HOST_CANNOT_OPEN 2    /* the loader refused the file */
#define QZKELRA_HOST_MISSING_EXPORT 3 /* the file lacks an export */

/* Largest buffer the status reallocator hands out: the library's text writer
 * never needs more. */
#define QZKELRA_HOST_STATUS_CAPACITY_MAX 2147483647u

/* Status-record reallocate function (qzStatusReallocate) on the C heap.
 * capacity 0 frees the buffer (capacity 0, text null) and returns 1.
 * capacity at or below the current capacity changes nothing and returns 1.
 * Otherwise the new buffer holds the old text ("{}" when there was none),
 * zero bytes and the sentinel 0x4A in its last byte; it is at least
 * `capacity` bytes and never too small for the text it keeps. Returns 0,
 * leaving the record exactly as it was, when the request is above
 * QZKELRA_HOST_STATUS_CAPACITY_MAX or memory runs out. The record's buffer
 * must have come from this function (or be null). */
static inline uint8_t qzkelraHost_statusReallocate(qzStatus* status, uint32_t capacity) {
  const char* old;
  size_t length = 0;
  size_t size;
  char* buffer;
  if (status == NULL) return 0;
  if (capacity == 0) {
    free(status->text);
    status->text = NULL;
    status->capacity = 0;
    return 1;
  }
  if (status->text != NULL && capacity <= status->capacity) return 1;
  if (capacity > QZKELRA_HOST_STATUS_CAPACITY_MAX) return 0;
  old = status->text != NULL ? status->text : "{}";
  /* The scan stops inside the old buffer even if its NUL went missing. */
  while ((status->text == NULL || length + 1 < status->capacity) && old[length] != '\0') ++length;
  size = capacity;
  if (size < length + 2) size = length + 2;
  if (size > QZKELRA_HOST_STATUS_CAPACITY_MAX) return 0;
  buffer = (char*)calloc(size, 1);
  if (buffer == NULL) return 0;
  memcpy(buffer, old, length);
  buffer[size - 1] = 0x4A;
  free(status->text);
  status->text = buffer;
  status->capacity = (uint32_t)size;
  return 1;
}

/* A record of the host's: code 0, no buffer, qzkelraHost_statusReallocate. */
static inline void qzkelraHost_statusInit(qzStatus* status) {
  if (status == NULL) return;
  status->code = 0;
  status->capacity = 0;
  status->reallocate = qzkelraHost_statusReallocate;
  status->text = NULL;
}

/* Gives the record's buffer back through its own reallocate function and
 * resets the code to 0; the record may be used again afterwards. */
static inline void qzkelraHost_statusFree(qzStatus* status) {
  if (status == NULL) return;
  if (status->reallocate != NULL) status->reallocate(status, 0);
  status->code = 0;
  status->capacity = 0;
  status->text = NULL;
}

/* Text reallocator (qzTextReallocate) on the C heap: realloc() of `buffer`
 * (null for a new one) to `size` bytes, or null with `buffer` untouched. A
 * size of 0 gives a 1-byte buffer, so that null always means refusal. The
 * host frees the final buffer with free(). */
static inline void* qzkelraHost_textReallocate(void* buffer, uint64_t size) {
  if (size > (uint64_t)(SIZE_MAX)) return NULL;
  return realloc(buffer, size == 0 ? 1 : (size_t)size);
}

/* The exports of a loaded library. `library` is the loader's handle (null
 * while nothing is loaded); then one member per row of QZKELRA_EXPORT_LIST
 * (qzkelra.h), in its order and under its member name
 * (api.createSession, ..., api.TerminalIterator_destroy). The members are
 * valid until qzkelraHost_unload. */
#define QZKELRA_HOST_MEMBER_(member, name, type) type member;
typedef struct qzkelraApi {
  void* library;
  QZKELRA_EXPORT_LIST(QZKELRA_HOST_MEMBER_)
} qzkelraApi;
#undef QZKELRA_HOST_MEMBER_

/* Copies `text` into error[0 .. capacity), cut short and NUL-terminated. */
static inline void qzkelraHost_appendError_(char* error, size_t capacity, const char* text) {
  size_t used;
  size_t length;
  if (error == NULL || capacity == 0) return;
  used = strlen(error);
  length = strlen(text);
  if (used + 1 >= capacity) return;
  if (length > capacity - 1 - used) length = capacity - 1 - used;
  memcpy(error + used, text, length);
  error[used + length] = '\0';
}

/* The loader's text for its last failure, appended to `error`. */
static inline void qzkelraHost_appendLoaderError_(char* error, size_t capacity) {
#if defined(_WIN32)
  char text[512];
  DWORD code = GetLastError();
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code,
                           0, text, (DWORD)sizeof text, NULL);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  text[n] = '\0';
  if (n == 0) {
    /* No system text for this code: its number at least. */
    char digits[16];
    int i = (int)sizeof digits - 1;
    digits[i] = '\0';
    do {
      digits[--i] = (char)('0' + code % 10);
      code /= 10;
    } while (code != 0 && i > 0);
    qzkelraHost_appendError_(error, capacity, "error ");
    qzkelraHost_appendError_(error, capacity, digits + i);
    return;
  }
  qzkelraHost_appendError_(error, capacity, text);
#else
  const char* text = dlerror();
  qzkelraHost_appendError_(error, capacity, text != NULL ? text : "unknown loader error");
#endif
}

/* Closes the library of `api` (if any) and clears the whole table. */
static inline void qzkelraHost_unload(qzkelraApi* api) {
  if (api == NULL) return;
  if (api->library != NULL) {
#if defined(_WIN32)
    FreeLibrary((HMODULE)api->library);
#else
    dlclose(api->library);
#endif
  }
  memset(api, 0, sizeof *api);
}

/* Looks `name` up in `library` and stores it in the function pointer at
 * `slot`; 0 when the library lacks it. Object and function pointers have one
 * size on every platform the library runs on; the copy avoids a cast that
 * ISO C does not allow. */
static inline int qzkelraHost_bind_(void* library, const char* name, void* slot, size_t size) {
#if defined(_WIN32)
  FARPROC p = GetProcAddress((HMODULE)library, name);
#else
  void* p = dlsym(library, name);
#endif
  if (p == NULL || size != sizeof p) return 0;
  memcpy(slot, &p, size);
  return 1;
}

/* Opens the library at `path` (null: QZKELRA_HOST_DEFAULT_LIBRARY) and fills
 * *api with all its exports. Returns QZKELRA_HOST_LOADED (0) on success.
 * On failure *api is cleared (nothing stays loaded), the result says why and
 * `error` (when not null and errorCapacity > 0) receives a NUL-terminated
 * text, cut to errorCapacity: the loader's own message (dlerror(), or
 * FormatMessage of GetLastError()) or the name of the missing export. Call
 * qzkelraHost_unload when done; load into a table that holds nothing. */
static inline int qzkelraHost_load(qzkelraApi* api, const char* path, char* error,
                                   size_t errorCapacity) {
  const char* file = path != NULL ? path : QZKELRA_HOST_DEFAULT_LIBRARY;
  if (error != NULL && errorCapacity > 0) error[0] = '\0';
  if (api == NULL) {
    qzkelraHost_appendError_(error, errorCapacity, "no table to fill");
    return QZKELRA_HOST_BAD_ARGUMENT;
  }
  memset(api, 0, sizeof *api);
#if defined(_WIN32)
  api->library = (void*)LoadLibraryA(file);
#else
  api->library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
#endif
  if (api->library == NULL) {
    qzkelraHost_appendError_(error, errorCapacity, "cannot load ");
    qzkelraHost_appendError_(error, errorCapacity, file);
    qzkelraHost_appendError_(error, errorCapacity, ": ");
    qzkelraHost_appendLoaderError_(error, errorCapacity);
    return QZKELRA_HOST_CANNOT_OPEN;
  }
  /* Every row of QZKELRA_EXPORT_LIST, in its order: the first one missing
   * is named. */
#define QZKELRA_HOST_BIND_(member, name, type)                                     \
  if (!qzkelraHost_bind_(api->library, #name, &api->member, sizeof api->member)) { \
    qzkelraHost_appendError_(error, errorCapacity, file);                          \
    qzkelraHost_appendError_(error, errorCapacity, ": missing export ");           \
    qzkelraHost_appendError_(error, errorCapacity, #name);                         \
    qzkelraHost_unload(api);                                                       \
    return QZKELRA_HOST_MISSING_EXPORT;                                            \
  }
  QZKELRA_EXPORT_LIST(QZKELRA_HOST_BIND_)
#undef QZKELRA_HOST_BIND_
  return QZKELRA_HOST_LOADED;
}

/* The macro name of a status code of qzkelra.h ("QZKELRA_ERROR_UNKNOWN_TICKET"
 * for -50020; an alias gets the name of the code it stands for), or
 * "unknown code" for any other value (the interconnect manager's codes
 * included): never null, so that it can be printed with %s as it is. The
 * text is static. */
static inline const char* qzkelraHost_codeName(int32_t code) {
  switch (code) {
    case QZKELRA_SUCCESS:
      return "QZKELRA_SUCCESS";
    case QZKELRA_ERROR_NOT_IMPLEMENTED:
      return "QZKELRA_ERROR_NOT_IMPLEMENTED";
    case QZKELRA_ERROR_WRONG_STATE:
      return "QZKELRA_ERROR_WRONG_STATE";
    case QZKELRA_ERROR_BAD_VALUE:
      return "QZKELRA_ERROR_BAD_VALUE";
    case QZKELRA_ERROR_NOT_FOUND:
      return "QZKELRA_ERROR_NOT_FOUND";
    case QZKELRA_ERROR_UNKNOWN_TICKET:
      return "QZKELRA_ERROR_UNKNOWN_TICKET";
    case QZKELRA_ERROR_UNKNOWN_TERMINAL:
      return "QZKELRA_ERROR_UNKNOWN_TERMINAL";
    case QZKELRA_ERROR_STD_EXCEPTION:
      return "QZKELRA_ERROR_STD_EXCEPTION";
    case QZKELRA_ERROR_VERSION_TOO_OLD:
      return "QZKELRA_ERROR_VERSION_TOO_OLD";
    case QZKELRA_ERROR_VERSION_TOO_NEW:
      return "QZKELRA_ERROR_VERSION_TOO_NEW";
    case QZKELRA_ERROR_OUT_OF_MEMORY:
      return "QZKELRA_ERROR_OUT_OF_MEMORY";
    case QZKELRA_ERROR_PLATFORM_MEMORY_FULL:
      return "QZKELRA_ERROR_PLATFORM_MEMORY_FULL";
    case QZKELRA_ERROR_INVALID_PARAMETER:
      return "QZKELRA_ERROR_INVALID_PARAMETER";
    case QZKELRA_ERROR_THREAD_START_52008:
      return "QZKELRA_ERROR_THREAD_START_52008";
    case QZKELRA_ERROR_THREAD_START_52010:
      return "QZKELRA_ERROR_THREAD_START_52010";
    case QZKELRA_ERROR_THREAD_START_52016:
      return "QZKELRA_ERROR_THREAD_START_52016";
    case QZKELRA_ERROR_WIRED_OR_CONFLICT:
      return "QZKELRA_ERROR_WIRED_OR_CONFLICT";
    default:
      return "unknown code";
  }
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKELRA_QZKELRA_HOST_H */
