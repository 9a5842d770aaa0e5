// A host that uses the adaptor as a framework does: it loads the shared
// library at run time, looks its exports up by name, and brings its own text
// reallocator and status-record reallocate function.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qzkelra/qzkelra.h"
#include "qzkelra/qzkelra_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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

// The exports, looked up by name.
struct tExports {
  decltype(&qzvesk_ra_qzkelra_createSession) createSession;
  decltype(&qzvesk_ra_qzkelra_createSessionWithDemotionFunc) createSessionWithDemotionFunc;
  decltype(&qzvesk_ra_qzkelra_destroySession) destroySession;
  decltype(&qzvesk_ra_qzkelra_getHandledConstraints) getHandledConstraints;
  decltype(&qzvesk_ra_qzkelra_calculateRoute) calculateRoute;
  decltype(&qzvesk_ra_qzkelra_reserveRoute) reserveRoute;
  decltype(&qzvesk_ra_qzkelra_programRoute) programRoute;
  decltype(&qzvesk_ra_qzkelra_unprogramRoute) unprogramRoute;
  decltype(&qzvesk_ra_qzkelra_unreserveRoute) unreserveRoute;
  decltype(&qzvesk_ra_qzkelra_destroyRoute) destroyRoute;
  decltype(&qzvesk_ra_qzkelra_getRouteTerminalPath) getRouteTerminalPath;
  decltype(&qzvesk_ra_qzkelra_beginExceptionalRouteDestruction) beginExceptionalRouteDestruction;
  decltype(&qzvesk_ra_qzkelra_getAPIVersion) getAPIVersion;
  decltype(&qzvesk_ra_qzkelra_getAllTerminals) getAllTerminals;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_isEnd) isEnd;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_next) next;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_resetTerminal) resetTerminal;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute) getStringAttribute;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute) getBoolAttribute;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute) getU32Attribute;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_destroy) destroyIterator;
};

// Loads the library once per process; null with `error` set when it cannot.
class tLibrary {
 public:
  bool load(const char* path, std::string& error) {
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path));
#else
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    if (handle_ == nullptr) {
      error = std::string("cannot load ") + path;
      return false;
    }
    bool ok = true;
    auto find = [&](auto& slot, const char* name) {
#if defined(_WIN32)
      void* p = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
      void* p = dlsym(handle_, name);
#endif
      if (p == nullptr) {
        ok = false;
        error += std::string(" missing ") + name;
      }
      std::memcpy(&slot, &p, sizeof p);
    };
    find(x.createSession, "qzvesk_ra_qzkelra_createSession");
    find(x.createSessionWithDemotionFunc, "qzvesk_ra_qzkelra_createSessionWithDemotionFunc");
    find(x.destroySession, "qzvesk_ra_qzkelra_destroySession");
    find(x.getHandledConstraints, "qzvesk_ra_qzkelra_getHandledConstraints");
    find(x.calculateRoute, "qzvesk_ra_qzkelra_calculateRoute");
    find(x.reserveRoute, "qzvesk_ra_qzkelra_reserveRoute");
    find(x.programRoute, "qzvesk_ra_qzkelra_programRoute");
    find(x.unprogramRoute, "qzvesk_ra_qzkelra_unprogramRoute");
    find(x.unreserveRoute, "qzvesk_ra_qzkelra_unreserveRoute");
    find(x.destroyRoute, "qzvesk_ra_qzkelra_destroyRoute");
    find(x.getRouteTerminalPath, "qzvesk_ra_qzkelra_getRouteTerminalPath");
    find(x.beginExceptionalRouteDestruction, "qzvesk_ra_qzkelra_beginExceptionalRouteDestruction");
    find(x.getAPIVersion, "qzvesk_ra_qzkelra_getAPIVersion");
    find(x.getAllTerminals, "qzvesk_ra_qzkelra_getAllTerminals");
    find(x.isEnd, "qzvesk_ra_qzkelra_TerminalIterator_isEnd");
    find(x.next, "qzvesk_ra_qzkelra_TerminalIterator_next");
    find(x.resetTerminal, "qzvesk_ra_qzkelra_TerminalIterator_resetTerminal");
    find(x.getStringAttribute, "qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute");
    find(x.getBoolAttribute, "qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute");
    find(x.getU32Attribute, "qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute");
    find(x.destroyIterator, "qzvesk_ra_qzkelra_TerminalIterator_destroy");
    return ok;
  }

  tExports x{};

 private:
  void* handle_ = nullptr;  // kept loaded for the life of the process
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
