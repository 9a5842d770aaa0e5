// The chassis view that watch and map draw, built from a fresh snapshot of
// the manager's state. Main thread only.
#pragma once

#include <string>

#include "tChassisView.h"
#include "tOutput.h"

namespace kelra {

// The view of `session` (every bus when empty) from a fresh snapshot; false
// with the reason when the snapshot cannot be read (a lost service gives
// none at all).
bool viewOf(const std::string& session, tChassisView& view, std::string& error);

// viewOf for a command that ends when it fails: reports why, except a lost
// service, which kelra reports as it ends (exit kExitNoService).
bool viewOrReport(const std::string& session, tChassisView& view, tOutput& out);

}  // namespace kelra
