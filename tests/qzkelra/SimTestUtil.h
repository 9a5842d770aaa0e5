// Test helpers over the simulated interconnect system: loading a
// description, the debug lines written meanwhile, and the details of raised
// errors. Its state is read with SnapshotTestUtil.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "SnapshotTestUtil.h"
#include "quarks/debug.h"
#include "qzhuxu/tQzAllocator.h"
#include "qzkelu/qzkelu_sim.h"
#include "status/Exception.h"

namespace simtest {

inline std::string S(const tQzString& text) { return std::string(text.data(), text.size()); }

inline void load(const char* description) {
  char error[256] = {};
  ASSERT_EQ(qzkelu_sim_load(description, error, sizeof error), 0) << error;
}

// The details of a raised error with the line numbers blanked out.
inline std::string withoutLines(const char* json) {
  return std::regex_replace(json != nullptr ? json : "null", std::regex(R"("line":\d+)"),
                            "\"line\":#");
}

inline std::string detailsOf(const qzerr::ExceptionBase& e) { return withoutLines(e.json()); }

// The code and details (lines blanked) of what `body` raised.
struct tRaised {
  bool raised = false;
  int32_t code = 0;
  std::string details;
};

template <class Body>
tRaised raisedBy(Body&& body) {
  tRaised r;
  try {
    body();
  } catch (const qzerr::ExceptionBase& e) {
    r.raised = true;
    r.code = e.status.code;
    r.details = detailsOf(e);
  }
  return r;
}

// Error details as the library writes them, lines blanked.
inline std::string details(const char* constant, const char* file,
                           const std::string& further = "") {
  std::string text = "{";
  if (constant != nullptr) text += std::string(R"("error_constant":")") + constant + "\",";
  text += std::string(R"("file":")") + file + R"(","line":#,"component":"qzkelra")";
  return text + further + "}";
}

// Collects the messages of the debug lines written while it lives (the
// prefix up to "] " and the line feed removed).
class tTraceCapture {
 public:
  tTraceCapture() { quarks::TEST_setDebugCapture(&tTraceCapture::take, this); }
  ~tTraceCapture() { quarks::TEST_setDebugCapture(nullptr, nullptr); }
  tTraceCapture(const tTraceCapture&) = delete;
  tTraceCapture& operator=(const tTraceCapture&) = delete;

  std::vector<std::string> messages;
  std::vector<std::string> lines;  // whole lines

 private:
  static void take(const char* line, void* context) {
    auto* self = static_cast<tTraceCapture*>(context);
    std::string text(line);
    self->lines.push_back(text);
    const size_t at = text.find("] ");
    std::string message = at == std::string::npos ? text : text.substr(at + 2);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    self->messages.push_back(withoutLines(message.c_str()));
  }
};

}  // namespace simtest
