// Running another program and waiting for it, one implementation per
// platform (Process_posix.cpp, Process_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace kelra {

// Runs `args` (the program, searched on PATH, and its arguments) with
// kelra's environment and standard streams, and waits for it. Its exit
// status (128 + the signal for one ended by a signal), or -1 with the
// reason in `error` when it could not be started.
int runProgram(const std::vector<std::string>& args, std::string& error);

}  // namespace kelra
