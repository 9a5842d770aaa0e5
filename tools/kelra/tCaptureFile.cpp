#include "tCaptureFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tOutput.h"

namespace kelra {

namespace {

bool unsignedMember(const tJson& record, const char* name, uint64_t& out) {
  const tJson* value = record.find(name);
  int64_t n = 0;
  if (value == nullptr || !value->toInt64(n) || n < 0) return false;
  out = static_cast<uint64_t>(n);
  return true;
}

std::string textOf(const tJson& record, const char* name) {
  const tJson* value = record.find(name);
  return value != nullptr && value->isString() ? value->text() : "";
}

bool readHeader(const tJson& line, size_t number, tCaptureHeader& header, std::string& error) {
  const std::string at = "line " + std::to_string(number) + ": ";
  const tJson* format = line.find("format");
  if (!line.isObject() || format == nullptr || !format->isString() ||
      format->text() != "qzkelra-capture") {
    error = at + "not a qzkelra capture (its first line names no \"format\":\"qzkelra-capture\")";
    return false;
  }
  const tJson* version = line.find("version");
  if (version == nullptr || !version->toInt64(header.version) || header.version < 1) {
    error = at + "the capture's \"version\" must be a whole number from 1";
    return false;
  }
  if (header.version > kCaptureFormatVersion) {
    error = "the capture's format version " + std::to_string(header.version) +
            " is newer than this kelra reads (" + std::to_string(kCaptureFormatVersion) +
            "): replay it with a newer kelra";
    return false;
  }
  header.library = textOf(line, "library");
  header.platform = textOf(line, "platform");
  header.program = textOf(line, "program");
  header.start = textOf(line, "start");
  const tJson* pid = line.find("pid");
  if (pid != nullptr) pid->toInt64(header.pid);
  return true;
}

}  // namespace

int64_t tCapturedCall::number(const char* name, int64_t fallback) const {
  const tJson* value = record.find(name);
  int64_t n = 0;
  return value != nullptr && value->toInt64(n) ? n : fallback;
}

std::string tCapturedCall::text(const char* name, const std::string& fallback) const {
  const tJson* value = record.find(name);
  return value != nullptr && value->isString() ? value->text() : fallback;
}

bool readCapture(const std::string& text, tCaptureFile& out, std::string& error) {
  tCaptureFile capture;
  size_t at = 0;
  size_t number = 0;
  bool headed = false;  // the first line that is not blank was the header
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    const bool cut = end == std::string::npos;
    if (cut) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    tJson record;
    std::string why;
    if (!parseJson(line, record, why) || !record.isObject()) {
      if (!headed) {
        error = "line " + std::to_string(number) + ": not a qzkelra capture (" +
                (why.empty() ? "not an object" : why) + ")";
        return false;
      }
      if (cut) {
        capture.warnings.push_back("line " + std::to_string(number) + " is cut short and left out");
        break;
      }
      error = "line " + std::to_string(number) + ": " + (why.empty() ? "not an object" : why);
      return false;
    }
    if (!headed) {
      if (!readHeader(record, number, capture.header, error)) return false;
      headed = true;
      continue;
    }
    uint64_t lost = 0;
    if (unsignedMember(record, "lost", lost)) {
      capture.lost += lost;
      continue;
    }
    tCapturedCall call;
    uint64_t thread = 0;
    const tJson* name = record.find("call");
    if (!unsignedMember(record, "n", call.n) || !unsignedMember(record, "thread", thread) ||
        thread > 0xFFFFFFFFu || name == nullptr || !name->isString()) {
      error = "line " + std::to_string(number) + ": a record needs \"n\", \"thread\" and \"call\"";
      return false;
    }
    call.thread = static_cast<uint32_t>(thread);
    call.call = name->text();
    unsignedMember(record, "start", call.start);
    unsignedMember(record, "ns", call.ns);
    call.line = number;
    call.record = std::move(record);
    capture.calls.push_back(std::move(call));
  }
  if (!headed) {
    error = "the capture is empty";
    return false;
  }
  std::stable_sort(capture.calls.begin(), capture.calls.end(),
                   [](const tCapturedCall& a, const tCapturedCall& b) { return a.n < b.n; });
  out = std::move(capture);
  return true;
}

bool readCaptureFile(const std::string& path, tCaptureFile& out, std::string& error) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot read the capture " + path + ": " + std::strerror(errno != 0 ? errno : ENOENT);
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = "cannot read the capture " + path;
    return false;
  }
  if (!readCapture(text, out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::string codeName(int32_t code) {
  const char* name = statusName(code);
  return name != nullptr ? name : "";
}

}  // namespace kelra
