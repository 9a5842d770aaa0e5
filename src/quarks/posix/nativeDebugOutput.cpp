#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quarks/native.h"

namespace quarks {

namespace {
// One write for the whole line; retried only for the part a signal cut off.
void writeAll(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(fd, text, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

void nativeDebugOutput(const char* line) { writeAll(STDERR_FILENO, line); }

void nativeEventLog(const char* line) {
  syslog(LOG_ERR, "%s", line);
  writeAll(STDERR_FILENO, line);
}

}  // namespace quarks
