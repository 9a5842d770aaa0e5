// The adaptor as kelra hosts it: the library loaded at run time with its
// exports looked up by name, and the host's side of the interface (status
// records, the text reallocator, the demotion function).
//
// Threads: every member is used from kelra's main thread, except the demotion
// counters of tDemotionLog, which the adaptor's worker thread updates under
// their own mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qzkelra/qzkelra.h"
#include "tModule.h"

namespace kelra {

// Exit statuses of kelra.
constexpr int kExitCallFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoLibrary = 3;

// A status record of the host's; owns its text, released at scope end.
class tHostStatus {
 public:
  tHostStatus() : record_{0, 0, &reallocate, nullptr} {}
  ~tHostStatus() { reallocate(&record_, 0); }
  tHostStatus(const tHostStatus&) = delete;
  tHostStatus& operator=(const tHostStatus&) = delete;

  qzStatus* get() { return &record_; }
  int32_t code() const { return record_.code; }
  bool failed() const { return record_.code < 0; }
  // The details as JSON text ("{}" when the record holds none).
  std::string details() const;
  // Back to code 0 without details.
  void clear();

  // The record's reallocate function: calloc'ed buffers, text kept, zero
  // filled, sentinel 0x4A last.
  static uint8_t reallocate(qzStatus* record, uint32_t capacity);

 private:
  qzStatus record_;
};

// A result text handed back by the adaptor; the host frees it.
class tHostText {
 public:
  tHostText() = default;
  ~tHostText();
  tHostText(const tHostText&) = delete;
  tHostText& operator=(const tHostText&) = delete;
  char** slot() { return &text_; }
  std::string str() const { return text_ != nullptr ? text_ : ""; }

  // The session's text reallocator.
  static void* reallocate(void* buffer, uint64_t size);

 private:
  char* text_ = nullptr;
};

// Counts the demotion function's calls of one session and lets the main
// thread wait for them.
class tDemotionLog {
 public:
  static void onDemotion(void* context, uint32_t reason, qzStatus* status);
  // Waits until at least `count` calls were seen or `milliseconds` passed;
  // returns the calls seen.
  uint32_t waitFor(uint32_t count, uint32_t milliseconds);
  uint32_t calls();
  uint32_t lastReason();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t calls_ = 0;       // guarded by mutex_
  uint32_t lastReason_ = 0;  // guarded by mutex_
};

struct tExports {
  decltype(&qzvesk_ra_qzkelra_createSession) createSession = nullptr;
  decltype(&qzvesk_ra_qzkelra_createSessionWithDemotionFunc) createSessionWithDemotionFunc =
      nullptr;
  decltype(&qzvesk_ra_qzkelra_destroySession) destroySession = nullptr;
  decltype(&qzvesk_ra_qzkelra_getHandledConstraints) getHandledConstraints = nullptr;
  decltype(&qzvesk_ra_qzkelra_calculateRoute) calculateRoute = nullptr;
  decltype(&qzvesk_ra_qzkelra_reserveRoute) reserveRoute = nullptr;
  decltype(&qzvesk_ra_qzkelra_programRoute) programRoute = nullptr;
  decltype(&qzvesk_ra_qzkelra_unprogramRoute) unprogramRoute = nullptr;
  decltype(&qzvesk_ra_qzkelra_unreserveRoute) unreserveRoute = nullptr;
  decltype(&qzvesk_ra_qzkelra_destroyRoute) destroyRoute = nullptr;
  decltype(&qzvesk_ra_qzkelra_getRouteTerminalPath) getRouteTerminalPath = nullptr;
  decltype(&qzvesk_ra_qzkelra_getAPIVersion) getAPIVersion = nullptr;
  decltype(&qzvesk_ra_qzkelra_getAllTerminals) getAllTerminals = nullptr;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_isEnd) isEnd = nullptr;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_next) next = nullptr;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute) getStringAttribute = nullptr;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute) getBoolAttribute = nullptr;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute) getU32Attribute = nullptr;
  decltype(&qzvesk_ra_qzkelra_TerminalIterator_destroy) destroyIterator = nullptr;
  // Of namespace nQZKEL_1_8, under their C++ names.
  tSSVersion (*getCurrentVersion)(tPlainStatus&) = nullptr;
  tSSVersion (*getOldestCompatibleVersion)(tPlainStatus&) = nullptr;
};

// One terminal with every attribute the iterator offers.
struct tTerminalRow {
  std::string name, visibility, busType, busName;
  bool isExternal = false, isOwned = false;
  uint32_t busLine = 0;
};

// The loaded adaptor. Owns the library; unloading it (at destruction) runs
// the library's shutdown, so every session must be destroyed first.
class tAdaptor {
 public:
  // `path` empty: the library next to kelra, then the installed one. False
  // with every path tried and why in `error`.
  bool load(const std::string& path, std::string& error);
  const tExports& x() const { return x_; }
  const std::string& path() const { return path_; }

  // The whole terminal walk of a session; stops at the first failure.
  std::vector<tTerminalRow> terminals(qzkelraSession* session, tHostStatus& status) const;

 private:
  bool bind(std::string& missing);

  tModule module_;
  tExports x_;
  std::string path_;
};

// The error constant's symbolic name in qzkelra.h, or "" for other codes.
const char* codeName(int32_t code);

// Writes "kelra: <what> failed with status <code> (<name>)" and the detail
// members, one per line, to standard error.
void printError(const std::string& what, const tHostStatus& status);

}  // namespace kelra
