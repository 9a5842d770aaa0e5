#include <fcntl.h>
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

void withoutStandardError(const std::function<void()>& f) {
  std::fflush(stderr);
  const int saved = _dup(2);
  const int null = _open("NUL", _O_WRONLY);
  if (saved >= 0 && null >= 0) _dup2(null, 2);
  if (null >= 0) _close(null);
  f();
  std::fflush(stderr);
  if (saved >= 0) {
    _dup2(saved, 2);
    _close(saved);
  }
}

}  // namespace kelra
