// A capture of the adaptor's calls (docs/capture.md) as kelra reads it: the
// header line, then the records in the order they were numbered. The reader
// works on a text and never ends the process, so that a fuzz target can
// drive it as well as kelra's commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tJson.h"

namespace kelra {

// The newest format version this reader knows.
constexpr int64_t kCaptureFormatVersion = 1;

struct tCaptureHeader {
  int64_t version = 0;
  std::string library, platform, program, start;
  int64_t pid = 0;
};

// One record: a call of an export, or a call of the host's demotion
// function ("demotion").
struct tCapturedCall {
  uint64_t n = 0;
  uint32_t thread = 0;
  std::string call;
  uint64_t start = 0;  // nanoseconds since the capture started
  uint64_t ns = 0;     // how long it took
  size_t line = 0;     // its line in the file, from 1
  tJson record;        // every member as written

  // A member, or null.
  const tJson* find(const char* name) const { return record.find(name); }
  // An integer member; `fallback` when missing or not an integer.
  int64_t number(const char* name, int64_t fallback = 0) const;
  // A text member; `fallback` when missing or null.
  std::string text(const char* name, const std::string& fallback = "") const;
  bool has(const char* name) const { return record.find(name) != nullptr; }
  // True when the call took a status record (not a null one).
  bool hasStatus() const { return has("codeIn"); }
};

struct tCaptureFile {
  tCaptureHeader header;
  std::vector<tCapturedCall> calls;  // by number
  uint64_t lost = 0;                 // records the capture could not write
  std::vector<std::string> warnings;
};

// Reads a whole capture. False with a message naming the line when the text
// is not a capture, its version is newer than kCaptureFormatVersion, or a
// line cannot be read; a last line cut short is left out with a warning.
bool readCapture(const std::string& text, tCaptureFile& out, std::string& error);
// The same for a file; `error` also says when it cannot be read.
bool readCaptureFile(const std::string& path, tCaptureFile& out, std::string& error);

// The status code's name for people: the library's, the manager's or "".
std::string codeName(int32_t code);

}  // namespace kelra
