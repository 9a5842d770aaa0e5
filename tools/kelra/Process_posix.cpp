/*
 * Starts a program through posix_spawnp() and waits until it ends, turning its wait status into a
 * shell-style exit status.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "Process.h"

extern char** environ;

namespace kelra {

int runProgram(const std::vector<std::string>& args, std::string& error) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int started = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (started != 0) {
    // posix_spawnp() returns the error number itself, so errno is not consulted.
    error = std::strerror(started);
    return -1;
  }
  int status = 0;
  // A caught signal can interrupt the wait; the child still has to be waited for.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::strerror(errno);
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

}  // namespace kelra
