/*
 * Formats log lines and sends each to one sink. open() picks it: a named file wins, and the
 * journal is asked about only without one. write() then reads that choice under the same mutex,
 * and before open() it falls back to time-stamped standard error.
 */
#include "tServiceLog.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "quarks/serviceManager.h"

namespace nQzkelud {

std::string utcStamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
#if defined(_WIN32)
  utc = *std::gmtime(&t);  // the C runtime's result is per thread here
#else
  gmtime_r(&t, &utc);
#endif
  char stamp[32] = "";
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return stamp;
}

bool tServiceLog::open(const std::string& file, std::string& error) {
  quarks::tMutexLock lock(mutex_);
  if (!file.empty()) {
    file_.reset(std::fopen(file.c_str(), "a"));
    if (!file_) {
      error = file + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  journal_ = quarks::standardErrorIsJournal();
  return true;
}

void tServiceLog::write(tLogPriority priority, const std::string& line) {
  quarks::tMutexLock lock(mutex_);
  if (journal_) {
    // The journal stamps and tags each line itself.
    std::fprintf(stderr, "<%d>%s\n", static_cast<int>(priority), line.c_str());
    std::fflush(stderr);
    return;
  }
  const std::string stamp = utcStamp(std::chrono::system_clock::now());
  std::FILE* out = file_ ? file_.get() : stderr;
  std::fprintf(out, "%s qzkelud: %s\n", stamp.c_str(), line.c_str());
  // Flushed per line, since a file stream is normally buffered and its last lines would otherwise
  // be lost if the process died.
  std::fflush(out);
}

}  // namespace nQzkelud
