// kelra's commands for a shared chassis: serve (the manager service in the
// foreground), watch (a live text view) and map (an SVG or HTML picture).
#pragma once

#include <CLI/CLI.hpp>

#include "Commands.h"

namespace kelra {

void addServeCommand(CLI::App& app, tCommandList& commands);
void addWatchCommand(CLI::App& app, tCommandList& commands);
void addMapCommand(CLI::App& app, tCommandList& commands);

}  // namespace kelra
