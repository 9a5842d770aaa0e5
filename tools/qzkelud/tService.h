// The manager service: one simulated system (this process's own, see
// tManagerHost) served to the processes of the same user on a local
// endpoint — a Unix-domain socket on POSIX, a named pipe on Windows.
//
// Threads: run() accepts on the calling thread and serves each connection
// on one of up to six I/O threads (the calling thread among them; one
// thread for named pipes); a client's requests are answered in their order.
// Waits of observers run on threads of the host.
//
// Ownership: the service owns its connections; each connection owns its
// socket or pipe and its outgoing frames, and is kept alive by the I/O in
// flight on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nQzkelud {

struct tServiceOptions {
  std::string endpoint;  // empty: the user's default endpoint
  std::string system;    // a system description file, or empty
  // Responses a client may leave unread before the service closes its
  // connection.
  size_t maxUnread = 64u << 20;
  // Responses all clients together may leave unread; the client whose
  // response takes them past it is closed.
  size_t maxUnreadTotal = size_t{512} << 20;
  // Bytes of requests not yet complete that all connections together may
  // hold; the connection whose input takes them past it is closed.
  size_t maxBuffered = size_t{256} << 20;
  // Seconds within which a request frame that has begun must be complete.
  unsigned frameTimeout = 10;
  // The largest response payload sent (at most the protocol's frame limit);
  // a longer response is replaced by a QZKELU_STATUS_OUT_OF_MEMORY answer.
  size_t maxResponse = 16u << 20;
  // The file the log is appended to; empty: the journal when systemd
  // started the service with its journal on standard error, else standard
  // error (tServiceLog).
  std::string logFile;
  // Receives every log line instead (tests).
  std::function<void(const std::string&)> log;
};

// Serves until SIGINT or SIGTERM (console control on Windows), then gives
// back what every client held. On POSIX it serves the listening socket that
// systemd hands over (socket activation) when there is one, else it makes
// its own. 0 after a clean stop; 2 when the system file, the log file or the
// endpoint cannot be used (with a log line saying why).
int runService(const tServiceOptions& options);

// The command line of qzkelud, the options of serviceOptions()
// (tServiceOption.h). Parses argv[first..]; false with a message when they
// are not understood.
bool parseServiceOptions(int argc, char** argv, int first, tServiceOptions& options,
                         std::string& error);

}  // namespace nQzkelud
