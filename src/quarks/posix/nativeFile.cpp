#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quarks/native.h"

namespace quarks {

unsigned long nativeProcessId() { return static_cast<unsigned long>(getpid()); }

bool nativeProgramFileName(char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  ssize_t n = readlink("/proc/self/exe", buffer, capacity - 1);
  if (n <= 0) return false;
  buffer[n] = '\0';
  return true;
}

bool nativeIsDirectory(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

long long nativeFileCreatePrivate(const char* path, char* reason, size_t capacity) {
  // The mode is given to open itself, so that no moment exists in which
  // another user could open the file.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (capacity > 0) {
      std::strncpy(reason, std::strerror(errno), capacity - 1);
      reason[capacity - 1] = '\0';
    }
    return -1;
  }
  // A file that existed keeps its mode through open: narrow it too.
  fchmod(fd, S_IRUSR | S_IWUSR);
  return fd;
}

bool nativeFileWrite(long long file, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(static_cast<int>(file), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void nativeFileClose(long long file) { close(static_cast<int>(file)); }

}  // namespace quarks

namespace quarks {
bool nativeMayJoinAtUnload() { return true; }
}  // namespace quarks
