// The terminal kelra writes to, one implementation per platform
// (Console_posix.cpp, Console_win32.cpp).
#pragma once

#include <cstddef>
#include <functional>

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
// Runs `f` with standard error on the null device, then gives it back: for
// a call whose notice kelra gives itself, in its own form.
void withoutStandardError(const std::function<void()>& f);

}  // namespace kelra
