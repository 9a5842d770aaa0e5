// The chassis view that watch, view and map draw, built from a fresh
// snapshot of the manager's state, and what the live ones share: a first
// picture or an exit, a service connected again once it is lost. Main
// thread only.
#pragma once

#include <chrono>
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

// The first view of `session` for a live command: 0, or after reporting why,
// kExitNoService (no service) or kExitCallFailed.
int firstView(const std::string& session, tChassisView& view, tOutput& out);

// Whether the manager service is there (`why` when not). Without it, at most
// once a second (`nextTry`), connects again: `retry` is why that failed,
// empty once it worked.
bool serviceOrRetry(std::string& why, std::string& retry,
                    std::chrono::steady_clock::time_point& nextTry);

// The local time of day, "HH:MM:SS" ("?" when unknown).
std::string clockTime();

}  // namespace kelra
