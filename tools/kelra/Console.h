// The terminal kelra writes to, one implementation per platform
// (Console_posix.cpp, Console_win32.cpp).
#pragma once

#include <cstddef>

namespace kelra {

// True when standard output (stream 1) or standard error (stream 2) is a
// terminal.
bool isTerminal(int stream);
// True when the terminal on that stream shows SGR colour sequences (on
// Windows once virtual-terminal processing could be switched on).
bool showsColour(int stream);
// The width of the terminal on standard output in columns, 0 when unknown.
size_t terminalWidth();
// Removes a variable from the process environment, or sets one.
void removeEnvironment(const char* name);
void setEnvironment(const char* name, const char* value);

}  // namespace kelra
