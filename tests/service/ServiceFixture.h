// The manager service with real processes, for the tests that drive it: a
// service of the test's own on a fresh socket, clients forked from the test,
// raw connections that speak the protocol as far as a test wants.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProtocolClient.h"
#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/remote/tRemoteOps.h"
#include "qzkelu/remote/tRemoteProtocol.h"

namespace servicetest {

using Clock = std::chrono::steady_clock;
using nQzkeluRemote::beginRequest;
using nQzkeluRemote::tWriter;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for `pid` up to `seconds`; its exit status, or -1 after killing it
// when it did not finish (or died of a signal).
inline int waitExit(pid_t pid, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A one-byte signal between processes, read with a time limit.
class tGate {
 public:
  tGate() { EXPECT_EQ(::pipe(fds_), 0); }
  ~tGate() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void open() { (void)!::write(fds_[1], "x", 1); }
  bool wait(int milliseconds = 10000) {
    pollfd p{fds_[0], POLLIN, 0};
    char c;
    return ::poll(&p, 1, milliseconds) == 1 && ::read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A service of the test's own, on a fresh socket.
class tService {
 public:
  // `inChild` runs in the service's process before it starts (to set its
  // resource limits, say).
  explicit tService(const std::vector<std::string>& extra = {}, std::function<void()> inChild = {})
      : inChild_(std::move(inChild)) {
    char dir[] = "/tmp/qzkelud-svc.XXXXXX";
    dir_ = ::mkdtemp(dir);
    endpoint_ = dir_ + "/s.sock";
    log_ = dir_ + "/log";
    start(extra);
  }
  ~tService() {
    stop();
    std::system(("rm -rf " + dir_).c_str());
  }
  void start(const std::vector<std::string>& extra) {
    const size_t logged = log().size();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 2);
      ::close(fd);
      if (inChild_) inChild_();
      std::vector<std::string> args = {QZKELUD, "--endpoint", endpoint_};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      ::execv(QZKELUD, argv.data());
      ::_exit(127);
    }
    // A restart appends to the log: its own line comes after the earlier.
    for (int i = 0; i < 1000 && log().find("serving on", logged) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(log().find("serving on", logged), std::string::npos) << log();
  }
  // SIGTERM, then the exit status (-1 when it did not stop in time).
  int stop() {
    if (pid_ <= 0) return 0;
    ::kill(pid_, SIGTERM);
    const int status = waitExit(pid_, 10);
    pid_ = 0;
    return status;
  }
  // SIGKILL: the service dies without a word, leaving its socket behind.
  void kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitExit(pid_, 10);
    pid_ = 0;
  }
  bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
  // The service's threads now.
  int threads() const {
    DIR* tasks = ::opendir(("/proc/" + std::to_string(pid_) + "/task").c_str());
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
    return count;
  }
  pid_t pid() const { return pid_; }
  std::string log() const { return readFile(log_); }
  const std::string& endpoint() const { return endpoint_; }
  const std::string& dir() const { return dir_; }

  // Runs `body` in a child connected to the service; the child's pid.
  pid_t spawn(std::function<int()> body) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (qzkelu_sim_connect(endpoint_.c_str()) != 0) ::_exit(90);
      ::_exit(body());
    }
    return pid;
  }
  // Runs `body` in a connected child and gives its exit status.
  int run(std::function<int()> body, double seconds = 20) const {
    return waitExit(spawn(std::move(body)), seconds);
  }
  // The snapshot, taken by a child.
  std::string snapshot() const {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    const pid_t pid = spawn([&] {
      const std::string text = snapshottest::snapshot();
      const bool ok =
          ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      return ok ? 0 : 1;
    });
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fds[0]);
    EXPECT_EQ(waitExit(pid, 10), 0);
    return text;
  }
  // A raw connection that speaks the protocol only as far as a test wants.
  int raw() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  // Waits until the log holds `text`.
  bool logs(const std::string& text, int milliseconds = 5000) const {
    for (int i = 0; i < milliseconds / 5; ++i) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return log().find(text) != std::string::npos;
  }

 private:
  std::function<void()> inChild_;
  std::string dir_, endpoint_, log_;
  pid_t pid_ = 0;
};

// Kills and reaps a child left running when a test stops early, so that no
// child outlives its test (holding ctest's output open).
struct tChildGuard {
  pid_t pid;
  ~tChildGuard() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

inline iKelManager2& routes() {
  tPlainStatus status = 0;
  return *iKelManager2::getInstance(status);
}

inline tInterconnectRouteRequest lineOf(const char* bus, uint32_t line, const char* token) {
  tInterconnectRouteRequest r;
  r.sourceBus.assign(bus);
  r.destinationBus.assign(bus);
  r.deviceToken.assign(token);
  r.sourceLine = r.destinationLine = line;
  return r;
}

// A reserved route on `line` of B1, or 0.
inline tKelRouteHandle reserveLine(uint32_t line, const char* token, tPlainStatus& status) {
  tKelRouteHandle handle = 0;
  routes().createRoute(lineOf("B1", line, token), handle, status);
  if (handle != 0) routes().reserve(handle, status);
  return handle;
}

inline bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

inline std::string hello() {
  tWriter w = beginRequest(1, nQzkeluRemote::kOpHello);
  w.u32(nQzkeluRemote::kProtocolVersion).text("raw");
  return w.frame();
}

// The processor time a process has used so far (user and system), in seconds.
inline double cpuSeconds(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  double ticks = 0;
  // Fields 3 to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A connection that does not wait when the service's backlog is full: its
// descriptor, or -1.
inline int connectNow(const std::string& endpoint) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::string helloAs(const char* program) {
  tWriter w = beginRequest(1, nQzkeluRemote::kOpHello);
  w.u32(nQzkeluRemote::kProtocolVersion).text(program);
  return w.frame();
}

// The head of a request frame of the largest size: its length and `bytes`
// bytes of its payload.
inline std::string halfFrame(size_t bytes) {
  std::string head("\x00\x00\x00\x01", 4);  // 16 MiB
  return head + std::string(bytes, '\x01');
}

// Whether the service closed `fd`: reads (and drops) what it was sent until
// the end of the stream, or until `milliseconds` pass with nothing new.
inline bool closedByService(int fd, int milliseconds) {
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) != 1) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
}

// The next frame's payload read from `fd` within `milliseconds` ("" when
// none comes whole); no byte past it is read.
inline std::string readFrame(int fd, int milliseconds) {
  std::string bytes;
  size_t want = 4;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (bytes.size() < want) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return "";
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - bytes.size()), 0);
    if (n <= 0) return "";
    bytes.append(buffer, static_cast<size_t>(n));
    if (want == 4 && bytes.size() == 4) {
      uint32_t size = 0;
      for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[i]);
      want += size;
    }
  }
  return bytes.substr(4);
}

// A raw connection of the test's own: reads give up after 20 s.
class tSocketLink {
 public:
  explicit tSocketLink(int fd) : fd_(fd) {}
  tSocketLink(tSocketLink&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  tSocketLink& operator=(tSocketLink&&) = delete;
  ~tSocketLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool sendAll(const std::string& bytes) { return servicetest::sendAll(fd_, bytes); }
  bool readAll(char* out, size_t size) {
    while (size > 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) return false;
      const ssize_t n = ::read(fd_, out, size);
      if (n <= 0) return false;
      out += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

class tProtocolClient : public tProtocolClientOn<tSocketLink> {
 public:
  explicit tProtocolClient(const tService& service)
      : tProtocolClientOn<tSocketLink>(tSocketLink(service.raw())) {}
};

}  // namespace servicetest
