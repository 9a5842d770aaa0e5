// Child processes of the model test, the same on POSIX (posix_spawn, pipes,
// SIGKILL) and Windows (CreateProcess, anonymous pipes, TerminateProcess):
// tProcess_posix.cpp and tProcess_win32.cpp are the only files of the test
// that use the operating system's process interfaces.
//
// Threads: read() may block on one thread while write(), kill() and
// waitExit() run on another; each of them on one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace nModel {

class tProcess {
 public:
  // Exit results of waitExit besides a program's own exit code.
  static constexpr int kKilled = -1;   // ended by a signal or TerminateProcess
  static constexpr int kRunning = -2;  // still running when the time was up

  // Starts argv[0] with the arguments argv[1..] and this process's
  // environment, with the NAME=VALUE entries of `environment` added. With
  // `pipes` its standard input and output are pipes of this process
  // (write() and read()); otherwise it gets no input and its output goes
  // where this process's goes. Its standard error goes to `errorFile`
  // (appended) when that is not empty. Null with `error` set when it cannot
  // be started.
  static std::unique_ptr<tProcess> start(const std::vector<std::string>& argv, bool pipes,
                                         const std::string& errorFile,
                                         const std::vector<std::string>& environment,
                                         std::string& error);

  virtual ~tProcess() = default;  // kills a child that still runs, and reaps it

  // The child's process id, as the manager service sees it.
  virtual long pid() const = 0;
  // Writes all of `bytes` to the child's input; false when the child is gone.
  virtual bool write(const std::string& bytes) = 0;
  // Blocks for output; the number of bytes read, 0 at its end (the child
  // closed it or died).
  virtual size_t read(char* buffer, size_t capacity) = 0;
  // Closes the child's input (it reads end of file).
  virtual void closeInput() = 0;
  // Ends the child at once, as kill -9 does.
  virtual void kill() = 0;
  // Asks the child to end (SIGTERM; on Windows, as kill()).
  virtual void terminate() = 0;
#if defined(_WIN32)
  static constexpr bool kTerminateEndsAtOnce = true;
#else
  static constexpr bool kTerminateEndsAtOnce = false;
#endif
  // Waits up to `milliseconds` for the child to end: its exit code,
  // kKilled, or kRunning. Once it has ended, the same answer every time.
  virtual int waitExit(int milliseconds) = 0;
  // How it ended, in words ("exit code 3", "signal 11 (Segmentation
  // fault)", "exception 0xC0000005"); "running" while it runs.
  virtual std::string howItEnded() = 0;
};

// The folder of this program's executable, with a trailing separator.
std::string programFolder();
// The file name of an executable of this build ("x" on POSIX, "x.exe").
std::string executableName(const std::string& base);
// This process's id.
long currentPid();

// A manager service endpoint of this process's own: a socket path in a fresh
// private folder on POSIX, a pipe name on Windows. `tag` tells runs apart.
std::string privateEndpoint(const std::string& tag);
// Removes what privateEndpoint made (the folder and the socket).
void removePrivateEndpoint(const std::string& endpoint);
// A file for a child's standard error, beside the endpoint's folder (POSIX)
// or in the temporary folder (Windows).
std::string logFileFor(const std::string& endpoint, const std::string& name);

// Makes a write to a pipe whose reader is gone fail instead of ending this
// process (SIGPIPE), and the standard streams binary (Windows).
void prepareStandardStreams();

}  // namespace nModel
