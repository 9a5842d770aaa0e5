// A host that uses the adaptor as a framework does: it loads the shared
// library at run time with the loader of qzkelra_host.h, which looks every
// export of QZKELRA_EXPORT_LIST up by name, and brings its own text
// reallocator and status-record reallocate function.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qzkelra/qzkelra.h"
#include "qzkelra/qzkelra_host.h"

namespace abihost {

// The host's status-record reallocate: the one of qzkelra_host.h, so that
// merges from the library's records copy text instead of moving buffers.
inline uint8_t hostReallocate(qzStatus* record, uint32_t capacity) {
  return qzkelraHost_statusReallocate(record, capacity);
}

// A status record of the host's, released at scope end.
struct tHostStatus {
  tHostStatus() : record{0, 0, hostReallocate, nullptr} {}
  explicit tHostStatus(int32_t code) : record{code, 0, hostReallocate, nullptr} {}
  ~tHostStatus() { hostReallocate(&record, 0); }
  tHostStatus(const tHostStatus&) = delete;
  tHostStatus& operator=(const tHostStatus&) = delete;
  qzStatus* operator->() { return &record; }
  qzStatus* get() { return &record; }
  std::string details() const { return record.text != nullptr ? record.text : ""; }
  qzStatus record;
};

// The host's text reallocator: counts its calls and fails on demand.
struct tTextAllocator {
  static inline std::atomic<int> calls{0};
  static inline std::atomic<bool> fail{false};
  static void* reallocate(void* buffer, uint64_t size) {
    ++calls;
    if (fail) return nullptr;
    return std::realloc(buffer, static_cast<size_t>(size));
  }
};

// The exports: the table that qzkelraHost_load fills. The iterator's
// functions can also be called by the shorter names these tests use
// (x.isEnd(it) is x.TerminalIterator_isEnd(it)).
struct tExports : qzkelraApi {
  bool isEnd(qzkelraTerminalIterator* it) const { return TerminalIterator_isEnd(it); }
  void next(qzkelraTerminalIterator* it, qzStatus* status) const {
    TerminalIterator_next(it, status);
  }
  void resetTerminal(qzkelraTerminalIterator* it, void* unused, qzStatus* status) const {
    TerminalIterator_resetTerminal(it, unused, status);
  }
  const char* getStringAttribute(qzkelraTerminalIterator* it, const char* attribute,
                                 qzStatus* status) const {
    return TerminalIterator_getStringAttribute(it, attribute, status);
  }
  bool getBoolAttribute(qzkelraTerminalIterator* it, const char* attribute,
                        qzStatus* status) const {
    return TerminalIterator_getBoolAttribute(it, attribute, status);
  }
  uint32_t getU32Attribute(qzkelraTerminalIterator* it, const char* attribute,
                           qzStatus* status) const {
    return TerminalIterator_getU32Attribute(it, attribute, status);
  }
  void destroyIterator(qzkelraTerminalIterator* it) const { TerminalIterator_destroy(it); }
};

// The library of a test program, loaded through qzkelraHost_load.
class tLibrary {
 public:
  // Fills `x` from the library at `path`; false with the loader's text in
  // `error` (which stays as it was on success). A failed load leaves
  // nothing loaded.
  bool load(const char* path, std::string& error) {
    char text[512];
    if (qzkelraHost_load(&x, path, text, sizeof text) != QZKELRA_HOST_LOADED) {
      error = text;
      return false;
    }
    return true;
  }

  // Unloads the library (its teardown runs when nothing else holds it) and
  // clears `x`.
  void unload() { qzkelraHost_unload(&x); }

  // Loaded until unload(), or for the process.
  tExports x{};
};

#if defined(QZKELRA_LIBRARY)
// The library of this test program (QZKELRA_LIBRARY), loaded on first use
// and kept for the life of the process.
inline tLibrary& loadedLibrary(std::string* error = nullptr) {
  static tLibrary library;
  static std::string loadError;
  static bool loaded = library.load(QZKELRA_LIBRARY, loadError);
  (void)loaded;
  if (error != nullptr) *error = loadError;
  return library;
}
#endif

}  // namespace abihost
