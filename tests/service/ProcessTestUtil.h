// What the tests that drive kelra as real processes share: a file read
// whole, a wait for a condition, a shell command's output, a child's exit
// status, kelra serve in the background.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether `done` holds within `milliseconds`, asked every 20 ms.
template <class F>
bool eventually(F done, int milliseconds = 10000) {
  for (int i = 0; i < milliseconds / 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Runs a shell command; its standard output.
inline std::string shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Waits for `pid` up to 20 s; its exit status, or -1 (killed, or a signal).
inline int waitExit(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// `kelra serve --endpoint E` in the background, its standard error in `log`;
// its pid once it says it serves, or 0 (the child stopped).
inline pid_t startKelraServe(const char* kelra, const std::string& endpoint,
                             const std::string& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::execl(kelra, kelra, "serve", "--endpoint", endpoint.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (eventually([&] { return readFile(log).find("serving on") != std::string::npos; })) {
    return pid;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return 0;
}

// Stops what startKelraServe started (SIGTERM, then waits); `pid` becomes 0.
inline void stopProcess(pid_t& pid) {
  if (pid > 0) ::kill(pid, SIGTERM), ::waitpid(pid, nullptr, 0);
  pid = 0;
}
