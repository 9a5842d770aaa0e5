// Test helpers over the simulated interconnect system: its state as the
// snapshot reports it, the debug lines written meanwhile, and the details of
// raised errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "quarks/debug.h"
#include "qzhuxu/tQzAllocator.h"
#include "qzkelu/qzkelu_sim.h"
#include "status/Exception.h"

namespace simtest {

inline std::string S(const tQzString& text) { return std::string(text.data(), text.size()); }

inline std::string snapshot() {
  std::string text(qzkelu_sim_snapshot(nullptr, 0) + 1, '\0');
  text.resize(qzkelu_sim_snapshot(&text[0], text.size()));
  return text;
}

struct tBusState {
  std::string name;
  std::string type;
  unsigned attached;
  bool createdByClient;
};

// The listed buses, in listing order.
inline std::vector<tBusState> buses() {
  static const std::regex kBus(
      R"re(\{"name":"([^"]*)","class":"[^"]*","type":"([^"]*)","lines":\[[^\]]*\],)re"
      R"re("attached":(\d+),"createdByClient":(true|false)[,}])re");
  std::vector<tBusState> out;
  const std::string text = snapshot();
  for (std::sregex_iterator it(text.begin(), text.end(), kBus), end; it != end; ++it) {
    out.push_back(
        {(*it)[1], (*it)[2], static_cast<unsigned>(std::stoul((*it)[3])), (*it)[4] == "true"});
  }
  return out;
}

// Names of the buses that clients created.
inline std::vector<std::string> createdBuses() {
  std::vector<std::string> names;
  for (const tBusState& bus : buses()) {
    if (bus.createdByClient) names.push_back(bus.name);
  }
  return names;
}

// Sum of the attachments still held.
inline unsigned attachedTotal() {
  unsigned total = 0;
  for (const tBusState& bus : buses()) total += bus.attached;
  return total;
}

// Calls of one counted operation since the last load or reset.
inline uint64_t calls(const char* operation) {
  const std::string text = snapshot();
  const std::regex pattern(std::string("\"") + operation + R"(":(\d+))");
  std::smatch m;
  if (!std::regex_search(text, m, pattern)) {
    ADD_FAILURE() << "no call count for " << operation;
    return 0;
  }
  return std::stoull(m[1]);
}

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
