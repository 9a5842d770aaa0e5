/*
 * Talks to the terminal and catches stop signals on POSIX, and can separate the library's trace
 * lines from everything else written to standard error. For the capture, file descriptor 2 is
 * replaced by a pipe, and a reader thread sorts each line into the trace file or back to a saved
 * copy of the original descriptor. errorFd and errors name that copy while the capture runs, so
 * the terminal queries and kelra's own messages bypass the pipe. Signal handlers only set flags,
 * which the running command has to poll.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Console.h"

namespace kelra {

namespace {

// Standard error as kelra's own lines reach it: fd 2, or its copy while the
// trace is captured (fd 2 is then the capture's pipe).
int errorFd = STDERR_FILENO;
std::FILE* errors = nullptr;             // over errorFd while captured
std::atomic<bool> interruptFlag{false};  // Ctrl-C (SIGINT)
std::atomic<bool> stopFlag{false};       // SIGTERM, SIGHUP

// State shared by the main thread and the reader. The descriptors are set before the thread
// starts; -1 means none is open.
struct tCapture {
  int read = -1;
  int file = -1;
  size_t lines = 0;  // written by the reader until it is joined
  std::thread reader;
};
tCapture capture;

// write() may take only part of the text or be interrupted by a signal, so it is repeated until
// nothing is left. Any other error drops the rest silently.
void writeAll(int fd, const char* text, size_t left) {
  while (left > 0) {
    ssize_t n = ::write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// "[" component(10) "|" file(32) "|" line(4 digits) "] ": the library's
// trace prefix.
bool isTraceLine(const std::string& line) {
  // Fixed positions: '[' at 0, the component at 1 to 10, '|' at 11, the file at 12 to 43, '|' at
  // 44, four digits at 45 to 48 and ']' at 49. The length test comes first, so the indexing stays
  // in bounds.
  if (line.size() < 50 || line[0] != '[' || line[11] != '|' || line[44] != '|') return false;
  for (size_t i = 45; i < 49; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return line[49] == ']';
}

void readTrace() {
  std::string line;
  char buffer[4096];
  auto handle = [&] {
    if (isTraceLine(line)) {
      ++capture.lines;
      if (capture.file >= 0) writeAll(capture.file, line.data(), line.size());
    } else {
      writeAll(errorFd, line.data(), line.size());
    }
    line.clear();
  };
  // A read may end in the middle of a line, so line carries over between reads and is sorted only
  // at its newline.
  for (;;) {
    ssize_t n = ::read(capture.read, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      line.push_back(buffer[i]);
      if (buffer[i] == '\n') handle();
    }
  }
  // The pipe has ended; a last line without a newline is still passed on.
  if (!line.empty()) handle();
}

// Runs as a signal handler, where little is allowed, so it does no more than store to an atomic
// flag.
void onStop(int signal) { (signal == SIGINT ? interruptFlag : stopFlag).store(true); }

}  // namespace

bool isTerminal(int stream) {
  // While captured, fd 2 is a pipe and would never count as a terminal; errorFd still leads to the
  // real one.
  return isatty(stream == 0 ? STDIN_FILENO : stream == 2 ? errorFd : STDOUT_FILENO) == 1;
}

bool showsColour(int) { return true; }

size_t terminalWidth(int stream) {
  struct winsize size {};
  if (ioctl(stream == 2 ? errorFd : STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void removeEnvironment(const char* name) { unsetenv(name); }

void setEnvironment(const char* name, const char* value) { setenv(name, value, 1); }

void catchStopRequests() {
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool stopRequested() { return stopFlag.load() || interruptFlag.load(); }

// Reads and clears in one step, so a Ctrl-C arriving in between is not lost.
bool takeInterrupt() { return interruptFlag.exchange(false); }

bool startTraceCapture(const std::string& file, std::string& error) {
  if (!file.empty()) {
    capture.file = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (capture.file < 0) {
      error = "cannot write the trace to " + file + ": " + std::strerror(errno);
      return false;
    }
  }
  int ends[2];
  int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
    error = std::string("cannot capture the trace: ") + std::strerror(errno);
    if (saved >= 0) ::close(saved);
    return false;
  }
  // Sends text still buffered in stderr to the real standard error before fd 2 becomes the pipe.
  std::fflush(stderr);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  errorFd = saved;
  errors = ::fdopen(saved, "w");
  if (errors != nullptr) std::setvbuf(errors, nullptr, _IONBF, 0);
  capture.read = ends[0];
  // Started last, since the reader uses errorFd and the capture's descriptors from its first line
  // on.
  capture.reader = std::thread(readTrace);
  return true;
}

size_t stopTraceCapture() {
  if (!capture.reader.joinable()) return 0;
  std::fflush(stderr);
  ::dup2(errorFd, STDERR_FILENO);  // the pipe's last writer goes: the reader ends
  // Waiting for the reader comes before closing its descriptors, and makes its line count final.
  capture.reader.join();
  ::close(capture.read);
  if (capture.file >= 0) ::close(capture.file);
  if (errors != nullptr) std::fclose(errors);  // closes the copy
  errors = nullptr;
  errorFd = STDERR_FILENO;
  return capture.lines;
}

std::FILE* errorStream() { return errors != nullptr ? errors : stderr; }

}  // namespace kelra
