#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Console.h"

namespace kelra {

bool isTerminal(int stream) { return isatty(stream == 2 ? STDERR_FILENO : STDOUT_FILENO) == 1; }

bool showsColour(int) { return true; }

size_t terminalWidth() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void removeEnvironment(const char* name) { unsetenv(name); }

void setEnvironment(const char* name, const char* value) { setenv(name, value, 1); }

void withoutStandardError(const std::function<void()>& f) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
  if (null >= 0) close(null);
  f();
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
}

}  // namespace kelra
