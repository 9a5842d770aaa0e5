#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Console.h"

namespace kelra {

bool isTerminal(int stream) { return _isatty(_fileno(stream == 2 ? stderr : stdout)) != 0; }

bool showsColour(int stream) {
  HANDLE console = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

size_t terminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void removeEnvironment(const char* name) {
  _putenv((std::string(name) + "=").c_str());
  SetEnvironmentVariableA(name, nullptr);
}

void setEnvironment(const char* name, const char* value) {
  _putenv((std::string(name) + "=" + value).c_str());
  SetEnvironmentVariableA(name, value);
}

}  // namespace kelra
