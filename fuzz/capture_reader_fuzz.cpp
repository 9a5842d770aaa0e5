// kelra's capture reader on any text, and everything kelra makes of what it
// reads: the recorded chassis, the call descriptions, the timeline (text
// and JSON), the trace events and the script. It accepts or refuses, but
// never crashes; what it accepts is numbered in order, and every view of it
// is whole JSON where it says so.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tCaptureFile.h"
#include "tCaptureScript.h"
#include "tCaptureView.h"
#include "tReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kelra::tCaptureFile capture;
  std::string error;
  if (!kelra::readCapture(text, capture, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (capture.header.version < 1 || capture.header.version > kelra::kCaptureFormatVersion) {
    std::abort();
  }
  for (size_t i = 1; i < capture.calls.size(); ++i) {
    if (capture.calls[i - 1].n > capture.calls[i].n) std::abort();
  }
  for (const kelra::tCapturedCall& call : capture.calls) {
    kelra::describeCall(call);
    kelra::managerFailure(call);
    kelra::faultedOperation(call);
  }
  kelra::tJson parsed;
  const std::string system = kelra::recordedSystem(capture);
  if (!system.empty() && !kelra::parseJson(system, parsed, error)) std::abort();
  kelra::captureTimelineText(capture);
  if (!kelra::parseJson(kelra::captureTimelineJson(capture).write(), parsed, error)) std::abort();
  if (!kelra::parseJson(kelra::captureTraceEvents(capture), parsed, error)) std::abort();
  kelra::captureScript(capture);
  return 0;
}
