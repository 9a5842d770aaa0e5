#include <windows.h>

#include "quarks/native.h"

namespace quarks {

void nativeDebugOutput(const char* line) { OutputDebugStringA(line); }

// The library keeps no event source of its own on Windows: event-log lines go
// to the debugger output like the trace.
void nativeEventLog(const char* line) { OutputDebugStringA(line); }

}  // namespace quarks
