// A byte stream to a local service of the same user: a Unix-domain socket on
// POSIX, a named pipe on Windows. The endpoint is a socket path or a pipe
// name (\\.\pipe\NAME).
//
// One thread may read while another writes; each direction is used by one
// thread at a time. close() may be called from any thread and makes a
// blocked read return.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quarks {

class tLocalStream {
 public:
  virtual ~tLocalStream() = default;
  // Writes all bytes; false when the stream is broken.
  virtual bool writeAll(const char* data, size_t size) = 0;
  // Reads at least one byte (blocking); 0 at the end of the stream or on
  // failure.
  virtual size_t readSome(char* data, size_t capacity) = 0;
  // Whether the other side has ended the stream (or it was closed), without
  // waiting; not while another thread reads.
  virtual bool ended() = 0;
  // What a read would find now, told without waiting in one look: bytes, the
  // end of the stream, or nothing yet (a hint when another thread reads).
  enum class tReadable { kNothing, kBytes, kEnd };
  virtual tReadable readable() = 0;
  // Ends both directions; later and blocked calls fail.
  virtual void close() = 0;
};

// Connects to `endpoint`; null with the reason in `error` (the system's
// words, without the endpoint) when nothing serves there or the server runs
// as another user.
std::unique_ptr<tLocalStream> connectLocalStream(const std::string& endpoint, std::string& error);

// Where a user's manager service listens by default: on POSIX
// $XDG_RUNTIME_DIR/qzkelud.sock, else /tmp/qzkelud-UID/qzkelud.sock; on
// Windows \\.\pipe\qzkelud-USERNAME.
std::string defaultServiceEndpoint();

// The calling process's id and program name (for the service's log and its
// owner records).
unsigned long currentProcessId();
std::string currentProgramName();
// Bytes of the C heap in use by the process (every module's allocations); 0
// where the C library cannot tell.
size_t heapBytesInUse();

}  // namespace quarks
