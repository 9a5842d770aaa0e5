// A capture written as a kelra script (Script.h) to edit and run with
// `kelra run`: sessions named s<id>, tickets named by their destination,
// "expect" from the recorded codes, and the recorded manager failures
// injected before their calls.
#pragma once

#include <string>

#include "tCaptureFile.h"

namespace kelra {

// The script's text, one line per call (a terminal walk is one "terminals"
// line), with comments where a record has no op of its own.
std::string captureScript(const tCaptureFile& capture);

}  // namespace kelra
