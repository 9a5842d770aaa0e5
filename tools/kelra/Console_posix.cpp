#include <sys/ioctl.h>
#include <unistd.h>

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

}  // namespace kelra
