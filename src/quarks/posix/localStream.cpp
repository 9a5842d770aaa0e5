#include "quarks/localStream.h"

#include <errno.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARKS_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUARKS_SANITIZED_HEAP 1
#endif
#endif
#ifndef QUARKS_SANITIZED_HEAP
#define QUARKS_SANITIZED_HEAP 0
#endif
#if QUARKS_SANITIZED_HEAP
// From the sanitizer runtime (not every compiler ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quarks {

namespace {

class tUnixStream final : public tLocalStream {
 public:
  explicit tUnixStream(int fd) : fd_(fd) {}
  ~tUnixStream() override {
    // Shutting down comes before the descriptor is given back; no other thread may still be inside
    // a call on this object by now.
    close();
    ::close(fd_);
  }

  bool writeAll(const char* data, size_t size) override {
    while (size > 0) {
      // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, which would
      // end the process by default. A send may take only part: of 100 bytes it may accept 60, and
      // the loop then sends the other 40.
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  size_t readSome(char* data, size_t capacity) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, data, capacity, 0);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  bool ended() override {
    if (closed_.load()) return true;
    char byte;
    for (;;) {
      const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }

  tReadable readable() override {
    if (closed_.load()) return tReadable::kEnd;
    char byte;
    ssize_t n;
    do {
      n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return tReadable::kBytes;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? tReadable::kEnd
                                                               : tReadable::kNothing;
  }

  // shutdown, not close: the descriptor stays ours until destruction, so a
  // blocked reader never sees it reused.
  void close() override {
    // The exchange lets just the first caller shut the socket down, so an explicit close followed
    // by the destructor is harmless.
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  const int fd_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<tLocalStream> connectLocalStream(const std::string& endpoint, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint.empty() || endpoint.size() >= sizeof address.sun_path) {
    error = "socket path empty or longer than " + std::to_string(sizeof address.sun_path - 1);
    return nullptr;
  }
  std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // Only a service of our own user may stand in for the manager.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    error = "served by another user, not this one";
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<tUnixStream>(fd);
}

std::string defaultServiceEndpoint() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to the /tmp path, which for user 1000 is
  // /tmp/qzkelud-1000/qzkelud.sock.
  if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/qzkelud.sock";
  return "/tmp/qzkelud-" + std::to_string(::geteuid()) + "/qzkelud.sock";
}

unsigned long currentProcessId() { return static_cast<unsigned long>(::getpid()); }

size_t heapBytesInUse() {
#if QUARKS_SANITIZED_HEAP
  // The sanitizers' allocator stands in for the C library's.
  return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return ::mallinfo2().uordblks;
#else
  return 0;
#endif
}

std::string currentProgramName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  if (comm) std::getline(comm, name);
  return name.empty() ? "?" : name;
}

}  // namespace quarks
