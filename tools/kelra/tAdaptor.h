// The adaptor as kelra hosts it: the library loaded at run time with the
// loader of qzkelra_host.h, and the host's side of the interface (status
// records and the text reallocator of that header, the demotion function).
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
#include "qzkelra/qzkelra_host.h"

namespace kelra {

// A status record of the host's (qzkelraHost_statusReallocate); owns its
// text, released at scope end.
class tHostStatus {
 public:
  tHostStatus() { qzkelraHost_statusInit(&record_); }
  ~tHostStatus() { qzkelraHost_statusFree(&record_); }
  tHostStatus(const tHostStatus&) = delete;
  tHostStatus& operator=(const tHostStatus&) = delete;

  qzStatus* get() { return &record_; }
  int32_t code() const { return record_.code; }
  bool failed() const { return record_.code < 0; }
  // The details as JSON text ("{}" when the record holds none).
  std::string details() const;
  // Back to code 0 without details.
  void clear() { qzkelraHost_statusFree(&record_); }

 private:
  qzStatus record_;
};

// A result text handed back by the adaptor through qzkelraHost_textReallocate;
// the host frees it.
class tHostText {
 public:
  tHostText() = default;
  ~tHostText() { std::free(text_); }
  tHostText(const tHostText&) = delete;
  tHostText& operator=(const tHostText&) = delete;
  char** slot() { return &text_; }
  std::string str() const { return text_ != nullptr ? text_ : ""; }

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

// Every export of the C interface, and the two version functions of
// namespace nQZKEL_1_8 under their C++ names.
struct tExports : qzkelraApi {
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
  tAdaptor() : x_() {}
  ~tAdaptor() { qzkelraHost_unload(&x_); }
  tAdaptor(const tAdaptor&) = delete;
  tAdaptor& operator=(const tAdaptor&) = delete;

  // `path` empty: the library next to kelra, then the installed one, then
  // the system's search. False with every path tried and why in `error`.
  bool load(const std::string& path, std::string& error);
  const tExports& x() const { return x_; }
  // The full path of the file loaded (the candidate itself when the platform
  // cannot say).
  const std::string& path() const { return path_; }

  // The whole terminal walk of a session; stops at the first failure.
  std::vector<tTerminalRow> terminals(qzkelraSession* session, tHostStatus& status) const;

 private:
  tExports x_;
  std::string path_;
};

}  // namespace kelra
