// Where the service's log lines go: the journal when systemd started it
// (standard error is the stream JOURNAL_STREAM names: each line with its
// syslog priority as "<N>" and no time stamp of its own), the file of --log
// (appended, time-stamped), else standard error, time-stamped.
//
// Threads: write() may be called from any thread; `mutex_` keeps each line
// whole. Ownership: the log owns the file it opened.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "quarks/tMutex.h"

namespace nQzkelud {

// `when` as the log writes it, "2027-01-04T05:20:26Z" (UTC).
std::string utcStamp(std::chrono::system_clock::time_point when);

// The syslog priorities the service's lines use.
enum class tLogPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

class tServiceLog {
 public:
  // Chooses the sink; false with the reason when `file` (not empty) cannot
  // be opened for appending.
  bool open(const std::string& file, std::string& error);
  void write(tLogPriority priority, const std::string& line);

 private:
  struct tClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  quarks::tMutex mutex_;
  bool journal_ QUARKS_GUARDED_BY(mutex_) = false;
  std::unique_ptr<std::FILE, tClose> file_ QUARKS_GUARDED_BY(mutex_);
};

}  // namespace nQzkelud
