#include "tServiceLog.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "quarks/serviceManager.h"

namespace nQzkelud {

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
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  utc = *std::gmtime(&now);  // the C runtime's result is per thread here
#else
  gmtime_r(&now, &utc);
#endif
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::FILE* out = file_ ? file_.get() : stderr;
  std::fprintf(out, "%s qzkelud: %s\n", stamp, line.c_str());
  std::fflush(out);
}

}  // namespace nQzkelud
