#include "tService.h"

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quarks/localStream.h"
#include "quarks/serviceManager.h"
#include "quarks/tMutex.h"
#include "qzkelu/qzkelu_sim.h"
#include "qzkelu/remote/tRemoteOps.h"
#include "qzkelu/remote/tRemoteProtocol.h"
#include "tManagerHost.h"
#include "tServiceLog.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace nQzkelud {

namespace {

// The little-endian word at `at` of `bytes` (which holds at least at + 4).
uint32_t wordAt(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

#if defined(_WIN32)
using tStream = asio::windows::stream_handle;
#else
using tStream = asio::local::stream_protocol::socket;
#endif

// Connections call back into the server and the server holds connections, so the member functions
// that need both are defined below the two classes.
class tServer;

// Each connection lives on one I/O thread (its io_context): every handler
// and member function but post() runs there.
class tConnection final : public tClientLink, public std::enable_shared_from_this<tConnection> {
 public:
  tConnection(tServer& server, asio::io_context& io, tStream stream, uint64_t id, tPeer peer);

  void start();
  void send(std::string frame) override;
  void post(std::function<void()> task) override;
  void close(const std::string& reason);
  const tPeer& peer() const { return peer_; }
  asio::io_context& io() { return io_; }

 private:
  void read();
  void onRead(const asio::error_code& error, size_t size);
  void write();
  void armFrameTimer();
  void answerTooLarge(std::string& frame);
  // Runs `call` on the host. What it sends is written, and a close it causes
  // made, after it returns: nothing slow happens with the host held, and the
  // host is not entered again from inside.
  template <class tCall>
  auto inHost(tCall&& call);
  void fail(const std::string& reason);
  // Starts writing what send() queued while in the host, or closes.
  void flush();

  tServer& server_;
  asio::io_context& io_;
  tStream stream_;
  const uint64_t id_;
  tPeer peer_;
  bool closed_ = false;
  bool writing_ = false;
  bool inHost_ = false;
  std::string closeLater_;  // why to close once out of the host
  size_t outBytes_ = 0;
  std::deque<std::string> outbox_;
  nQzkeluRemote::tFrameReader frames_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  // Bytes of frames_ counted in the server's total of buffered input.
  size_t buffered_ = 0;
  // A frame has begun and frameTimer_ runs for it; frameSerial_ tells the
  // timer's completion whether it is still the frame's.
  bool framing_ = false;
  uint64_t frameSerial_ = 0;
  asio::steady_timer frameTimer_;
  // The operation of every request not yet answered, by request id, so that
  // a response too large to send can be replaced by a failure of its kind.
  std::unordered_map<uint32_t, uint8_t> inFlight_;
};

// Threads: the calling thread of run() accepts, handles signals and serves
// the connections of io_; each further I/O thread serves those of its own
// io_context (connections are dealt out in turn). The host is shared: one
// thread at a time is in it (hostMutex_), its calls being short next to the
// I/O around them. The totals of unread and buffered bytes are atomic;
// connections_ is guarded by connectionsMutex_, the log by logMutex_.
class tServer {
 public:
  explicit tServer(const tServiceOptions& options)
      : log_(options.log
                 ? [hook = options.log](tLogPriority, const std::string& line) { hook(line); }
                 : std::function<void(tLogPriority, const std::string&)>(
                       [this](tLogPriority priority, const std::string& line) {
                         sink_.write(priority, line);
                       })),
        maxUnread_(options.maxUnread),
        maxUnreadTotal_(options.maxUnreadTotal),
        maxBuffered_(options.maxBuffered),
        frameTimeout_(options.frameTimeout),
        maxResponse_(options.maxResponse < nQzkeluRemote::kMaxFrameSize
                         ? options.maxResponse
                         : nQzkeluRemote::kMaxFrameSize),
        host_([this](const std::string& line) { log(line); }),
        signals_(io_) {}

  int run(const tServiceOptions& options);

  // The host, held for one call; the connections and observer threads reach
  // it only through this.
  template <class tCall>
  auto withHost(tCall&& call) {
    // Held briefly: a short spin is cheaper than sleeping and being woken.
    std::unique_lock<std::mutex> hold(hostMutex_, std::try_to_lock);
    for (int spin = 0; !hold.owns_lock() && spin < 200; ++spin) hold.try_lock();
    if (!hold.owns_lock()) hold.lock();
    return call(host_);
  }
  void log(const std::string& line, tLogPriority priority = tLogPriority::kInfo) {
    quarks::tMutexLock hold(logMutex_);
    log_(priority, line);
  }
  void forget(uint64_t id) {
    quarks::tMutexLock hold(connectionsMutex_);
    connections_.erase(id);
  }
  size_t maxUnread() const { return maxUnread_; }
  size_t maxUnreadTotal() const { return maxUnreadTotal_; }
  size_t maxBuffered() const { return maxBuffered_; }
  unsigned frameTimeout() const { return frameTimeout_; }
  size_t maxResponse() const { return maxResponse_; }
  // The totals over all connections of unread responses and of buffered
  // input; each connection adds and takes back its own share.
  std::atomic<size_t> unread{0};
  std::atomic<size_t> buffered{0};

 private:
  bool listen(const std::string& endpoint);
  void accept();
  void acceptFailed(const asio::error_code& error);
  void admit(tStream stream, const tPeer& peer);
  void stop(const std::string& why);
  // The io_context of the next connection.
  asio::io_context& nextContext();

  tServiceLog sink_;
  quarks::tMutex logMutex_;
  std::function<void(tLogPriority, const std::string&)> log_ QUARKS_GUARDED_BY(logMutex_);
  const size_t maxUnread_;
  const size_t maxUnreadTotal_;
  const size_t maxBuffered_;
  const unsigned frameTimeout_;
  const size_t maxResponse_;
  asio::io_context io_;
  // The contexts of the further I/O threads, each kept running while idle.
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning_;
  size_t nextContext_ = 0;
  // A std::mutex for its try_lock; taken before logMutex_.
  std::mutex hostMutex_;
  tManagerHost host_;
  asio::signal_set signals_;
  quarks::tMutex connectionsMutex_;
  std::map<uint64_t, std::shared_ptr<tConnection>> connections_
      QUARKS_GUARDED_BY(connectionsMutex_);
  uint64_t nextId_ = 1;
  bool stopping_ = false;
  std::string endpoint_;
#if defined(_WIN32)
  bool offerPipe();
  void onPipeConnected(const asio::error_code& error);
  bool firstPipe_ = true;
  std::unique_ptr<tStream> pending_;  // the pipe instance waiting for a client
#else
  // Serves the socket systemd listens on (socket activation); the socket
  // file stays systemd's.
  bool adopt(int fd, const std::string& path);
  std::unique_ptr<asio::local::stream_protocol::acceptor> acceptor_;
  ino_t socketInode_ = 0;
  // After a failed accept (most often: no file descriptor left) the next
  // attempt waits acceptDelay_, doubled per failure from 10 ms up to 1 s; the
  // failures are logged at most once a second, with their count.
  asio::steady_timer acceptTimer_{io_};
  std::chrono::milliseconds acceptDelay_{0};
  std::chrono::steady_clock::time_point acceptLogged_;
  uint64_t acceptFailures_ = 0;  // since the last successful accept
  uint64_t acceptUnlogged_ = 0;  // failures since the last log line
#endif
};

// ---- connection ---------------------------------------------------------------

tConnection::tConnection(tServer& server, asio::io_context& io, tStream stream, uint64_t id,
                         tPeer peer)
    : server_(server),
      io_(io),
      stream_(std::move(stream)),
      id_(id),
      peer_(std::move(peer)),
      frameTimer_(io) {}

template <class tCall>
auto tConnection::inHost(tCall&& call) {
  inHost_ = true;
  struct tLeave {
    bool& flag;
    ~tLeave() { flag = false; }
  } leave{inHost_};
  return server_.withHost(call);
}

void tConnection::fail(const std::string& reason) {
  if (!inHost_) {
    close(reason);
  } else if (closeLater_.empty()) {
    closeLater_ = reason;
  }
}

void tConnection::flush() {
  if (!closeLater_.empty()) {
    close(closeLater_);
  } else if (!writing_ && !outbox_.empty()) {
    write();
  }
}

void tConnection::start() {
#if !defined(_WIN32)
  asio::error_code ignored;
  stream_.non_blocking(true, ignored);  // for write()'s direct sends
#endif
  inHost([&](tManagerHost& host) { host.connect(id_, *this, peer_); });
  flush();
  if (!closed_) read();
}

void tConnection::read() {
  auto self = shared_from_this();
  stream_.async_read_some(
      asio::buffer(buffer_),
      [self](const asio::error_code& error, size_t size) { self->onRead(error, size); });
}

void tConnection::onRead(const asio::error_code& error, size_t size) {
  if (closed_) return;
  if (error) {
    close(frames_.pending() > 0 ? "disconnected mid-frame" : "disconnected");
    return;
  }
  frames_.append(buffer_.data(), size);
  std::string payload;
  bool completed = false;
  for (;;) {
    const auto result = frames_.next(payload);
    if (result == nQzkeluRemote::tFrameReader::kNeedMore) break;
    if (result == nQzkeluRemote::tFrameReader::kBad) {
      close("bad frame length");
      return;
    }
    completed = true;
    if (payload.size() >= 5) {
      inFlight_[wordAt(payload, 0)] = static_cast<uint8_t>(payload[4]);
    }
    std::string reason;
    const bool wellFormed =
        inHost([&](tManagerHost& host) { return host.handle(id_, payload, reason); });
    if (!wellFormed && closeLater_.empty()) closeLater_ = "malformed request: " + reason;
    flush();
    if (closed_) return;
  }
  const size_t pending = frames_.pending();
  // Modular: a share that shrinks adds its (wrapped) negative difference.
  const size_t total = server_.buffered.fetch_add(pending - buffered_) + (pending - buffered_);
  buffered_ = pending;
  if (total > server_.maxBuffered()) {
    close("holds part of a request while the requests of all clients take more than " +
          std::to_string(server_.maxBuffered()) + " bytes");
    return;
  }
  if (pending == 0) {
    if (framing_) {
      framing_ = false;
      ++frameSerial_;
      frameTimer_.cancel();
    }
  } else if (!framing_ || completed) {
    armFrameTimer();  // a new frame has begun
  }
  read();
}

void tConnection::armFrameTimer() {
  framing_ = true;
  const uint64_t serial = ++frameSerial_;
  frameTimer_.expires_after(std::chrono::seconds(server_.frameTimeout()));
  std::weak_ptr<tConnection> weak = weak_from_this();
  frameTimer_.async_wait([weak, serial](const asio::error_code& error) {
    auto self = weak.lock();
    if (error || !self || self->closed_ || serial != self->frameSerial_) return;
    self->close("did not complete a request within " +
                std::to_string(self->server_.frameTimeout()) + " s");
  });
}

// A response longer than --max-response allows is not sent: the request is answered
// with QZKELU_STATUS_OUT_OF_MEMORY and the empty results of its operation.
void tConnection::answerTooLarge(std::string& frame) {
  const uint32_t request = wordAt(frame, 4);
  const size_t size = frame.size() - 4;
  const auto op = inFlight_.find(request);
  const uint8_t kind = op != inFlight_.end() ? op->second : 0;
  std::string answer;
  nQzkeluRemote::tAllOps::find(kind, [&](auto def) {
    using tOpDef = decltype(def);
    answer = nQzkeluRemote::encodeResponse<tOpDef>(request, QZKELU_STATUS_OUT_OF_MEMORY,
                                                   typename tOpDef::tResults{});
  });
  if (answer.empty())
    answer = nQzkeluRemote::beginResponse(request, QZKELU_STATUS_OUT_OF_MEMORY).frame();
  server_.log("client " + std::to_string(id_) + ": the response to " + nQzkeluRemote::opName(kind) +
                  " takes " + std::to_string(size) + " bytes, above the limit of " +
                  std::to_string(server_.maxResponse()) +
                  "; answered QZKELU_STATUS_OUT_OF_MEMORY instead",
              tLogPriority::kWarning);
  frame.swap(answer);
}

void tConnection::send(std::string frame) {
  if (closed_ || !closeLater_.empty()) return;
  if (frame.size() >= 8) {
    if (frame.size() - 4 > server_.maxResponse()) answerTooLarge(frame);
    inFlight_.erase(wordAt(frame, 4));  // the response's request id
  }
  outBytes_ += frame.size();
  const size_t unread = server_.unread.fetch_add(frame.size()) + frame.size();
  if (outBytes_ > server_.maxUnread()) {
    server_.unread -= frame.size();
    outBytes_ -= frame.size();
    fail("does not read its responses");
    return;
  }
  if (unread > server_.maxUnreadTotal()) {
    server_.unread -= frame.size();
    outBytes_ -= frame.size();
    fail("leaves responses unread while all clients leave more than " +
         std::to_string(server_.maxUnreadTotal()) + " bytes unread");
    return;
  }
  outbox_.push_back(std::move(frame));
  if (!writing_ && !inHost_) write();
}

// Called with no write in flight (the last one, if any, has completed).
void tConnection::write() {
  writing_ = false;
#if !defined(_WIN32)
  // A response mostly fits the socket's buffer: sent at once, it leaves no
  // completion to run, and the thread goes straight back to waiting.
  while (!outbox_.empty()) {
    std::string& front = outbox_.front();
    asio::error_code error;
    const size_t n = stream_.write_some(asio::buffer(front), error);
    outBytes_ -= n;
    server_.unread -= n;
    if (n == front.size()) {
      outbox_.pop_front();
      continue;
    }
    front.erase(0, n);
    if (error == asio::error::would_block || error == asio::error::try_again) break;
    if (error) {
      close("write failed: " + error.message());
      return;
    }
  }
  if (outbox_.empty()) return;
#endif
  writing_ = true;
  auto self = shared_from_this();
  asio::async_write(stream_, asio::buffer(outbox_.front()),
                    [self](const asio::error_code& error, size_t) {
                      if (self->closed_) return;
                      self->outBytes_ -= self->outbox_.front().size();
                      self->server_.unread -= self->outbox_.front().size();
                      self->outbox_.pop_front();
                      if (error) {
                        self->close("write failed: " + error.message());
                      } else if (!self->outbox_.empty()) {
                        self->write();
                      } else {
                        self->writing_ = false;
                      }
                    });
}

void tConnection::post(std::function<void()> task) {
  std::weak_ptr<tConnection> weak = weak_from_this();
  asio::post(io_, [weak, task = std::move(task)] {
    auto self = weak.lock();
    if (self && !self->closed_) task();
  });
}

void tConnection::close(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  auto self = shared_from_this();  // alive until the end of this call
  server_.withHost([&](tManagerHost& host) { host.disconnect(id_, reason); });
  asio::error_code ignored;
  stream_.close(ignored);
  frameTimer_.cancel();
  server_.unread -= outBytes_;
  outBytes_ = 0;
  server_.buffered -= buffered_;
  buffered_ = 0;
  outbox_.clear();
  inFlight_.clear();
  server_.forget(id_);
}

// ---- server -------------------------------------------------------------------

asio::io_context& tServer::nextContext() {
  const size_t n = nextContext_++ % (contexts_.size() + 1);
  return n == 0 ? io_ : *contexts_[n - 1];
}

void tServer::admit(tStream stream, const tPeer& given) {
  tPeer peer = given;
  peer.connection = nextId_++;
  asio::io_context& io = nextContext();
#if defined(_WIN32)
  tStream moved = std::move(stream);  // one I/O thread only
#else
  asio::error_code error;
  const auto native = stream.release(error);
  if (error) return;
  tStream moved(io, asio::local::stream_protocol(), native);
#endif
  auto connection =
      std::make_shared<tConnection>(*this, io, std::move(moved), peer.connection, peer);
  {
    quarks::tMutexLock hold(connectionsMutex_);
    connections_[peer.connection] = connection;
  }
  asio::post(io, [connection] { connection->start(); });
}

void tServer::stop(const std::string& why) {
  if (stopping_) return;
  stopping_ = true;
  std::map<uint64_t, std::shared_ptr<tConnection>> open;
  {
    quarks::tMutexLock hold(connectionsMutex_);
    open = connections_;
  }
  log("stopping (" + why + "), " + std::to_string(open.size()) + " clients");
  asio::error_code ignored;
#if defined(_WIN32)
  if (pending_) pending_->close(ignored);
#else
  if (acceptor_) acceptor_->close(ignored);
  acceptTimer_.cancel();
#endif
  // Each connection is closed on its own thread; each thread stops after
  // the closes queued to it.
  for (auto& entry : open) {
    std::shared_ptr<tConnection> connection = entry.second;
    asio::post(connection->io(), [connection] { connection->close("closed by the service"); });
  }
  keepRunning_.clear();
  for (auto& context : contexts_) asio::post(*context, [&io = *context] { io.stop(); });
  asio::post(io_, [this] { io_.stop(); });
}

#if defined(_WIN32)

bool tServer::listen(const std::string& endpoint) {
  if (endpoint.rfind("\\\\.\\pipe\\", 0) != 0) {
    log(endpoint + ": a pipe name begins with \\\\.\\pipe\\", tLogPriority::kError);
    return false;
  }
  return offerPipe();
}

// One pipe instance waits for the next client at any time. The pipe keeps
// its default security (the user, administrators and the system) and
// refuses remote clients.
bool tServer::offerPipe() {
  const DWORD open =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (firstPipe_ ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE pipe =
      CreateNamedPipeA(endpoint_.c_str(), open,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    log(endpoint_ + ": cannot create the pipe (error " + std::to_string(error) + ")" +
            (firstPipe_ && error == ERROR_ACCESS_DENIED ? ": another service already serves there"
                                                        : ""),
        tLogPriority::kError);
    return false;
  }
  firstPipe_ = false;
  pending_ = std::make_unique<tStream>(io_, pipe);
  asio::windows::overlapped_ptr wait(
      io_, [this](const asio::error_code& error, size_t) { onPipeConnected(error); });
  const BOOL done = ConnectNamedPipe(pipe, wait.get());
  const DWORD error = GetLastError();
  if (!done && error == ERROR_PIPE_CONNECTED) {
    wait.complete(asio::error_code(), 0);  // connected before the wait: no completion comes
  } else if (!done && error != ERROR_IO_PENDING) {
    wait.complete(asio::error_code(static_cast<int>(error), asio::system_category()), 0);
  } else {
    wait.release();
  }
  return true;
}

void tServer::onPipeConnected(const asio::error_code& error) {
  if (stopping_) return;
  // Taken out of pending_, so that offerPipe can put the next instance there while this client is
  // served.
  std::unique_ptr<tStream> stream = std::move(pending_);
  if (error) {
    log("pipe: " + error.message());
  } else {
    ULONG pid = 0;
    GetNamedPipeClientProcessId(stream->native_handle(), &pid);
    tPeer peer;
    peer.pid = pid;
    admit(std::move(*stream), peer);
  }
  // With no instance waiting, no new client could connect, so the service stops.
  if (!offerPipe()) stop("no pipe instance for the next client");
}

#else

bool tServer::listen(const std::string& endpoint) {
  int handed = -1;
  std::string path, why;
  switch (quarks::takeActivatedSocket(handed, path, why)) {
    case quarks::tActivation::kSocket:
      return adopt(handed, path);
    case quarks::tActivation::kRefused:
      log("socket activation: " + why, tLogPriority::kError);
      return false;
    case quarks::tActivation::kNone:
      break;
  }
  const size_t slash = endpoint.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : endpoint.substr(0, slash + 1);
  // The default place is checked as private to the user: nobody else may put
  // a socket there that the user's programs would take for the manager.
  if (endpoint == quarks::defaultServiceEndpoint()) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      log(dir + ": cannot make the directory: " + std::strerror(errno), tLogPriority::kError);
      return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
      log(dir + ": not a directory of this user with mode 0700", tLogPriority::kError);
      return false;
    }
  } else if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    log(dir + ": cannot make the directory: " + std::strerror(errno), tLogPriority::kError);
    return false;
  }
  struct stat st {};
  if (::lstat(endpoint.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      log(endpoint + ": exists and is not a socket", tLogPriority::kError);
      return false;
    }
    std::string ignored;
    if (quarks::connectLocalStream(endpoint, ignored) != nullptr) {
      log(endpoint + ": another service already serves there", tLogPriority::kError);
      return false;
    }
    ::unlink(endpoint.c_str());  // left behind by a service that died
  }
  asio::error_code error;
  acceptor_ = std::make_unique<asio::local::stream_protocol::acceptor>(io_);
  acceptor_->open(asio::local::stream_protocol(), error);
  if (!error) {
    const mode_t old = ::umask(077);
    acceptor_->bind(asio::local::stream_protocol::endpoint(endpoint), error);
    ::umask(old);
    // Read and write (what connecting needs) for the user alone.
    if (!error && ::chmod(endpoint.c_str(), 0600) != 0) {
      error = asio::error_code(errno, asio::system_category());
    }
  }
  if (!error) acceptor_->listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    log(endpoint + ": " + error.message(), tLogPriority::kError);
    return false;
  }
  if (::lstat(endpoint.c_str(), &st) == 0) socketInode_ = st.st_ino;
  accept();
  return true;
}

bool tServer::adopt(int fd, const std::string& path) {
  asio::error_code error;
  acceptor_ = std::make_unique<asio::local::stream_protocol::acceptor>(io_);
  acceptor_->assign(asio::local::stream_protocol(), fd, error);
  if (error) {
    ::close(fd);
    log("socket activation: " + error.message(), tLogPriority::kError);
    return false;
  }
  endpoint_ = path.empty() ? "the socket systemd passed" : path;
  accept();
  return true;
}

void tServer::accept() {
  acceptor_->async_accept([this](const asio::error_code& error, tStream socket) {
    if (error) {
      if (!stopping_) acceptFailed(error);
      return;
    }
    if (acceptFailures_ > 0) {
      log("accept: working again after " + std::to_string(acceptFailures_) + " failures");
      acceptFailures_ = acceptUnlogged_ = 0;
      // Connections closing on other I/O threads may give back their
      // descriptors after the next accepts: a failure soon after waits for
      // the next second's line too.
      acceptLogged_ = std::chrono::steady_clock::now();
    }
    acceptDelay_ = std::chrono::milliseconds(0);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known =
        ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (!known || peer.uid != ::geteuid()) {
      log("refused peer pid " + std::to_string(known ? peer.pid : 0) + " uid " +
              (known ? std::to_string(peer.uid) : std::string("unknown")) + ": not this user",
          tLogPriority::kWarning);
      asio::error_code ignored;
      socket.close(ignored);
    } else {
      tPeer p;
      p.pid = static_cast<unsigned long>(peer.pid);
      admit(std::move(socket), p);
    }
    accept();
  });
}

void tServer::acceptFailed(const asio::error_code& error) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  ++acceptFailures_;
  ++acceptUnlogged_;
  if (now - acceptLogged_ >= seconds(1)) {
    log("accept: " + error.message() +
            (acceptUnlogged_ > 1
                 ? " (" + std::to_string(acceptUnlogged_) + " times since the last line)"
                 : std::string()) +
            "; trying again in up to 1 s",
        tLogPriority::kWarning);
    acceptLogged_ = now;
    acceptUnlogged_ = 0;
  }
  acceptDelay_ =
      acceptDelay_.count() == 0 ? milliseconds(10) : std::min(acceptDelay_ * 2, milliseconds(1000));
  acceptTimer_.expires_after(acceptDelay_);
  acceptTimer_.async_wait([this](const asio::error_code& waited) {
    if (!waited && !stopping_) accept();
  });
}

#endif

int tServer::run(const tServiceOptions& options) {
  std::string logError;
  if (!options.log && !sink_.open(options.logFile, logError)) {
    std::fprintf(stderr, "qzkelud: --log %s\n", logError.c_str());
    return 2;
  }
  endpoint_ = options.endpoint.empty() ? quarks::defaultServiceEndpoint() : options.endpoint;
  if (!options.system.empty()) {
    char error[1024] = "";
    if (qzkelu_sim_loadFile(options.system.c_str(), error, sizeof error) < 0) {
      log(std::string("--system: ") + error, tLogPriority::kError);
      return 2;
    }
  }
  const char* inherited = std::getenv("QZKELU_SYSTEM");
  host_.describeSystem(!options.system.empty()                   ? options.system
                       : inherited != nullptr && *inherited != 0 ? std::string(inherited)
                                                                 : "embedded default");
  if (!listen(endpoint_)) return 2;
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
  signals_.async_wait([this](const asio::error_code& error, int signal) {
    if (!error) stop(signal == SIGINT ? "SIGINT" : "SIGTERM");
  });
  log("serving on " + endpoint_);
  std::vector<std::thread> threads;
#if !defined(_WIN32)
  // Named pipes keep to one thread; sockets get one per core, up to 6 (more
  // only sleep and wake more often, each with a share of fewer clients).
  const unsigned cores = std::thread::hardware_concurrency();
  const size_t further = std::min(cores == 0 ? 0u : cores - 1, 5u);
  try {
    threads.reserve(further);
    contexts_.reserve(further);
    keepRunning_.reserve(further);
    for (size_t i = 0; i < further; ++i) {
      auto io = std::make_unique<asio::io_context>(1);
      auto guard = asio::make_work_guard(*io);
      threads.emplace_back([&io = *io] { io.run(); });
      contexts_.push_back(std::move(io));
      keepRunning_.push_back(std::move(guard));
    }
  } catch (const std::exception&) {
    // Fewer threads serve as well.
  }
#endif
  io_.run();
  // After whatever stop() queued to them.
  keepRunning_.clear();
  for (auto& context : contexts_) asio::post(*context, [&io = *context] { io.stop(); });
  for (std::thread& thread : threads) thread.join();
#if !defined(_WIN32)
  struct stat st {};
  if (::lstat(endpoint_.c_str(), &st) == 0 && st.st_ino == socketInode_)
    ::unlink(endpoint_.c_str());
#endif
  log("stopped");
  return 0;
}

}  // namespace

int runService(const tServiceOptions& options) {
#if defined(_WIN32)
  _putenv("QZKELU_SERVER=");
#else
  // The service is the system: its own calls never go to a service.
  ::unsetenv("QZKELU_SERVER");
#endif
  // Built only after the variable is gone, so that no manager call of the host can see it.
  tServer server(options);
  return server.run(options);
}

}  // namespace nQzkelud
