// The terminal kelra writes to, one implementation per platform
// (Console_posix.cpp, Console_win32.cpp): terminals and their widths, the
// environment, the stop requests of a long-running command (Ctrl-C,
// SIGTERM), and the library's trace lines kept off kelra's standard error.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kelra {

// True when standard input (stream 0), output (1) or error (2) is a
// terminal.
bool isTerminal(int stream);
// True when the terminal on that stream shows SGR colour sequences (on
// Windows once virtual-terminal processing could be switched on).
bool showsColour(int stream);
// The width in columns of the terminal on standard output (1) or standard
// error (2), 0 when unknown.
size_t terminalWidth(int stream = 1);
// Removes a variable from the process environment, or sets one.
void removeEnvironment(const char* name);
void setEnvironment(const char* name, const char* value);

// From now on Ctrl-C and SIGTERM (Ctrl-Break, closing the console on
// Windows) do not end the process but set a flag that stopRequested()
// reads; any thread.
void catchStopRequests();
bool stopRequested();
// True once for each Ctrl-C since the last call; a Ctrl-C taken is no
// longer a stop request (the shell abandons its line on one).
bool takeInterrupt();

// The library's trace lines ("[   qzkelra|...|0197] ...") reach standard
// error unasked on POSIX. While captured, they are counted and written to
// `file` (none when empty); kelra's own lines, and any other line written to
// standard error, still arrive there (errorStream()). False with the reason
// when the platform's trace does not go to standard error (Windows: it goes
// to the debugger output). Main thread; start once, stop once.
bool startTraceCapture(const std::string& file, std::string& error);
// Ends the capture once every line written so far is handled; the trace
// lines seen.
size_t stopTraceCapture();
// Where kelra's own error lines go: standard error, also while captured.
std::FILE* errorStream();

}  // namespace kelra
