/*
 * Provides the console functions on Windows: colour and width come from the console handles, and
 * stop requests from a control handler that sets flags for the command to poll. Trace capture is
 * refused with a reason, so stopTraceCapture() has nothing to count and errorStream() is plain
 * stderr.
 */
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Console.h"

namespace kelra {

bool isTerminal(int stream) {
  return _isatty(_fileno(stream == 0 ? stdin : stream == 2 ? stderr : stdout)) != 0;
}

bool showsColour(int stream) {
  HANDLE console = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Fails when the stream is redirected to a file or pipe, which then gets no colour.
  if (!GetConsoleMode(console, &mode)) return false;
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

size_t terminalWidth(int stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (!GetConsoleScreenBufferInfo(console, &info)) return 0;
  // Right is inclusive: a window from column 0 to 119 is 120 wide.
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void removeEnvironment(const char* name) {
  // The C runtime keeps its own copy of the environment, so both are changed; "NAME=" removes the
  // variable there.
  _putenv((std::string(name) + "=").c_str());
  SetEnvironmentVariableA(name, nullptr);
}

void setEnvironment(const char* name, const char* value) {
  _putenv((std::string(name) + "=" + value).c_str());
  SetEnvironmentVariableA(name, value);
}

namespace {

std::atomic<bool> interruptFlag{false};  // Ctrl-C
std::atomic<bool> stopFlag{false};       // Ctrl-Break, the console closed, logoff

// Windows calls this on a thread of its own, hence the atomic flags.
BOOL WINAPI onConsoleEvent(DWORD event) {
  (event == CTRL_C_EVENT ? interruptFlag : stopFlag).store(true);
  return TRUE;  // handled: the process goes on and gives everything back
}

}  // namespace

void catchStopRequests() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool stopRequested() { return stopFlag.load() || interruptFlag.load(); }

bool takeInterrupt() { return interruptFlag.exchange(false); }

bool startTraceCapture(const std::string&, std::string& error) {
  error = "the library's trace goes to the debugger output on Windows, not to standard error";
  return false;
}

size_t stopTraceCapture() { return 0; }

std::FILE* errorStream() { return stderr; }

}  // namespace kelra
