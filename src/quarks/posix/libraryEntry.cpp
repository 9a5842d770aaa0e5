// Load and unload hooks of the shared library that this file is built into.
// A shared object cannot refuse to load from its constructor: a failed attach
// leaves the library refusing its exports instead.
#include "quarks/native.h"

namespace {

bool gAttached = false;

__attribute__((constructor)) void onLoad() { gAttached = qzkelraProcessAttach(); }

__attribute__((destructor)) void onUnload() {
  if (gAttached) qzkelraProcessDetach();
  gAttached = false;
}

}  // namespace
