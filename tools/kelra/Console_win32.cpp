#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Console.h"

namespace kelra {

bool isTerminal(int stream) { return _isatty(_fileno(stream == 2 ? stderr : stdout)) != 0; }

size_t terminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void removeEnvironment(const char* name) {
  _putenv((std::string(name) + "=").c_str());
  SetEnvironmentVariableA(name, nullptr);
}

}  // namespace kelra
