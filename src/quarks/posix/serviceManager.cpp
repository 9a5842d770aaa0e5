#include "quarks/serviceManager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace quarks {

namespace {

constexpr int kFirstHandedFd = 3;  // SD_LISTEN_FDS_START

// A decimal number without sign; false for anything else.
bool decimal(const char* text, unsigned long long& out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text, &end, 10);
  return *end == '\0' && errno == 0;
}

}  // namespace

tActivation takeActivatedSocket(int& fd, std::string& path, std::string& error) {
  fd = -1;
  path.clear();
  const char* pidText = std::getenv("LISTEN_PID");
  const char* fdsText = std::getenv("LISTEN_FDS");
  unsigned long long pid = 0, fds = 0;
  const bool mine = decimal(pidText, pid) && pid == static_cast<unsigned long long>(::getpid());
  const bool counted = decimal(fdsText, fds);
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!mine) return tActivation::kNone;
  if (!counted || fds != 1) {
    error = std::string("LISTEN_FDS=") + (fdsText != nullptr ? fdsText : "") +
            ": expected exactly one listening socket";
    return tActivation::kRefused;
  }
  const int handed = kFirstHandedFd;
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  sockaddr_un address{};
  socklen_t addressSize = sizeof address;
  if (::getsockopt(handed, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM ||
      (size = sizeof listening,
       ::getsockopt(handed, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0) ||
      listening == 0 ||
      ::getsockname(handed, reinterpret_cast<sockaddr*>(&address), &addressSize) != 0 ||
      address.sun_family != AF_UNIX) {
    error = "file descriptor 3 is not a listening Unix-domain stream socket";
    return tActivation::kRefused;
  }
  const int flags = ::fcntl(handed, F_GETFD);
  if (flags < 0 || ::fcntl(handed, F_SETFD, flags | FD_CLOEXEC) != 0) {
    error = std::string("file descriptor 3: ") + std::strerror(errno);
    return tActivation::kRefused;
  }
  // An abstract or unnamed socket has no path; a named one ends at its NUL.
  const size_t pathBytes = addressSize > offsetof(sockaddr_un, sun_path)
                               ? addressSize - offsetof(sockaddr_un, sun_path)
                               : 0;
  path.assign(address.sun_path, strnlen(address.sun_path, pathBytes));
  fd = handed;
  return tActivation::kSocket;
}

bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  const char* colon = std::strchr(stream, ':');
  if (colon == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  const std::string deviceText(stream, colon);
  if (!decimal(deviceText.c_str(), device) || !decimal(colon + 1, inode)) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace quarks
