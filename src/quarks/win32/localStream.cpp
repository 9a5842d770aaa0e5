#include "quarks/localStream.h"

#include <malloc.h>
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace quarks {

namespace {

// The reason a pipe could not be opened, as a user reads it.
std::string pipeError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "no such pipe";
    case ERROR_ACCESS_DENIED:
      return "access denied (not this user's own)";
    case ERROR_PIPE_BUSY:
      return "every instance of the pipe is busy";
    default:
      return "cannot open the pipe (error " + std::to_string(code) + ")";
  }
}

// The SID of the user a process runs as, as its bytes, or an empty buffer.
// (A TOKEN_USER points into its own buffer: the SID is copied out of it.)
std::string processUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string info(size, '\0');
  const bool read =
      size > 0 && GetTokenInformation(token, TokenUser, &info[0], size, &size) && size > 0;
  CloseHandle(token);
  if (!read) return {};
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  return std::string(static_cast<const char*>(sid), GetLengthSid(sid));
}

// A SID as text ("S-1-5-..."), or "?".
std::string sidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string copy(text);
  LocalFree(text);
  return copy;
}

// Whether the process at the other end of `pipe` runs as this process's
// user: a pipe name can be taken by anyone, and a program must not hand its
// requests to a service of another user. A server whose user cannot be read
// counts as another's. When it is refused, `why` says why.
bool servedByThisUser(HANDLE pipe, std::string& why) {
  ULONG pid = 0;
  HANDLE server = nullptr;
  if (GetNamedPipeServerProcessId(pipe, &pid)) {
    server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  }
  if (server == nullptr) {
    why = "the pipe's server cannot be asked for its user (error " +
          std::to_string(GetLastError()) + ")";
    return false;
  }
  const std::string theirs = processUser(server);
  CloseHandle(server);
  const std::string ours = processUser(GetCurrentProcess());
  if (theirs.empty() || ours.empty()) {
    why = "the user of the pipe's server cannot be read";
    return false;
  }
  if (theirs == ours) return true;
  why = "the pipe is served by another user (" + sidText(const_cast<char*>(theirs.data())) +
        ", process " + std::to_string(pid) + "; this one is " +
        sidText(const_cast<char*>(ours.data())) + ")";
  return false;
}

// Overlapped I/O, so that a blocked read does not hold up a write.
class tPipeStream final : public tLocalStream {
 public:
  explicit tPipeStream(HANDLE pipe) : pipe_(pipe) {
    // Manual-reset events, initially unsignalled. Each direction has its own, so the end of a
    // write cannot wake a waiting read.
    readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~tPipeStream() override {
    close();
    CloseHandle(pipe_);
    if (readEvent_ != nullptr) CloseHandle(readEvent_);
    if (writeEvent_ != nullptr) CloseHandle(writeEvent_);
  }
  bool usable() const { return readEvent_ != nullptr && writeEvent_ != nullptr; }

  bool writeAll(const char* data, size_t size) override {
    while (size > 0) {
      // Chunks keep the size within a DWORD: 150000 bytes go out as 65536, 65536 and 18928 when
      // each transfer completes in full.
      const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
      const DWORD n = transfer(false, const_cast<char*>(data), chunk);
      if (n == 0) return false;
      data += n;
      size -= n;
    }
    return true;
  }

  size_t readSome(char* data, size_t capacity) override {
    const DWORD chunk = capacity > 65536 ? 65536 : static_cast<DWORD>(capacity);
    return transfer(true, data, chunk);
  }

  bool ended() override {
    if (closed_.load()) return true;
    DWORD available = 0;
    return !PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr);
  }

  tReadable readable() override {
    if (closed_.load()) return tReadable::kEnd;
    DWORD available = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return tReadable::kEnd;
    return available > 0 ? tReadable::kBytes : tReadable::kNothing;
  }

  void close() override {
    // CancelIoEx with a null OVERLAPPED reaches the pending operations of other threads too; their
    // wait then fails and transfer returns 0.
    if (!closed_.exchange(true)) CancelIoEx(pipe_, nullptr);
  }

 private:
  DWORD transfer(bool reading, char* data, DWORD size) {
    if (closed_.load()) return 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = reading ? readEvent_ : writeEvent_;
    ResetEvent(overlapped.hEvent);
    DWORD done = 0;
    const BOOL started = reading ? ReadFile(pipe_, data, size, nullptr, &overlapped)
                                 : WriteFile(pipe_, data, size, nullptr, &overlapped);
    // ERROR_IO_PENDING only means that the operation is still under way; another error means it
    // never started.
    if (!started && GetLastError() != ERROR_IO_PENDING) return 0;
    // Waiting here also keeps `overlapped` alive, since the system writes to this stack object
    // until the operation ends.
    if (!GetOverlappedResult(pipe_, &overlapped, &done, TRUE)) return 0;
    return done;
  }

  HANDLE pipe_;
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<tLocalStream> connectLocalStream(const std::string& endpoint, std::string& error) {
  for (int attempt = 0;; ++attempt) {
    HANDLE pipe = CreateFileA(endpoint.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      if (!servedByThisUser(pipe, error)) {
        CloseHandle(pipe);
        return nullptr;
      }
      auto stream = std::make_unique<tPipeStream>(pipe);
      if (!stream->usable()) {
        error = "no events for overlapped I/O";
        return nullptr;
      }
      return stream;
    }
    // Every instance busy: wait a little for the service to offer another.
    if (GetLastError() != ERROR_PIPE_BUSY || attempt == 20 ||
        !WaitNamedPipeA(endpoint.c_str(), 500)) {
      error = pipeError(GetLastError());
      return nullptr;
    }
  }
}

std::string defaultServiceEndpoint() {
  char user[256];
  DWORD size = sizeof user;
  const DWORD n = GetEnvironmentVariableA("USERNAME", user, size);
  // With too small a buffer the call returns the size it needs, so a result of 256 or more is
  // treated like a missing variable.
  const std::string name = n > 0 && n < size ? std::string(user, n) : std::string("user");
  return "\\\\.\\pipe\\qzkelud-" + name;
}

unsigned long currentProcessId() { return GetCurrentProcessId(); }

size_t heapBytesInUse() {
  size_t used = 0;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
}

std::string currentProgramName() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A result equal to MAX_PATH signals a truncated path, whose last part would not be the program
  // name.
  if (n == 0 || n >= MAX_PATH) return "?";
  std::string full(path, n);
  const size_t slash = full.find_last_of("\\/");
  // C:\tools\app.exe yields app.exe.
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace quarks
