// Views of a capture (tCaptureFile.h): the timeline of each session (its
// routes by ticket through their states, the failures with their code
// names, the demotions), and the Chrome trace event format for any trace
// viewer (a track per thread, a span per call, an instant per demotion).
#pragma once

#include <string>
#include <vector>

#include "tCaptureFile.h"
#include "tJson.h"

namespace kelra {

// The timelines as text lines for people.
std::vector<std::string> captureTimelineText(const tCaptureFile& capture);
// The same as one JSON value: {"sessions":[...]} (docs/capture.md).
tJson captureTimelineJson(const tCaptureFile& capture);
// The whole trace event document.
std::string captureTraceEvents(const tCaptureFile& capture);

}  // namespace kelra
