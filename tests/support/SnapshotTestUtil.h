// Reading the simulated interconnect system's snapshot in tests.
#pragma once

#include <cstdlib>
#include <string>

#include "qzkelu/qzkelu_sim.h"

namespace snapshottest {

inline std::string snapshot() {
  size_t n = qzkelu_sim_snapshot(nullptr, 0);
  std::string text(n + 1, '\0');
  qzkelu_sim_snapshot(&text[0], text.size());
  text.resize(n);
  return text;
}

// How often the manager's `operation` was called since the last reset.
inline int calls(const std::string& text, const char* operation) {
  std::string key = std::string("\"") + operation + "\":";
  size_t at = text.find(key, text.find("\"calls\""));
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}
inline int calls(const char* operation) { return calls(snapshot(), operation); }

// True when some bus is still attached.
inline bool somethingAttached(const std::string& text) {
  const std::string key = "\"attached\":";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (text.compare(at + key.size(), 2, "0,") != 0) return true;
  }
  return false;
}

}  // namespace snapshottest
