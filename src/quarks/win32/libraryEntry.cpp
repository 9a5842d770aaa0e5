// The DLL entry point of the library that this file is built into: process
// attach runs its start-up and refuses the load when it fails; process detach
// undoes it; thread attach and detach do nothing.
#include <windows.h>

#include "quarks/native.h"

namespace {
bool gAttached = false;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      gAttached = qzkelraProcessAttach();
      return gAttached ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      if (gAttached) qzkelraProcessDetach();
      gAttached = false;
      return TRUE;
    default:
      return TRUE;
  }
}
