// The simulated system's snapshot as the fuzz targets read it: one call into
// a buffer kept across inputs (a second only when the snapshot has outgrown
// it), searched with memmem. The snapshot is the whole state, as exact as a
// fresh read; the searches avoid std::string::find, whose memcmp at every
// quote of the JSON the fuzzer's comparison hooks would each record.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "qzkelu/qzkelu_sim.h"

namespace fuzzsnapshot {

// Valid until the next call.
inline const std::string& snapshot() {
  static std::string text;
  text.resize(text.capacity() > 4096 ? text.capacity() : 4096);
  size_t n = qzkelu_sim_snapshot(&text[0], text.size());
  if (n + 1 > text.size()) {
    text.resize(n + 1);
    n = qzkelu_sim_snapshot(&text[0], text.size());
  }
  text.resize(n);
  return text;
}

// Where `needle` first occurs in text from `from` on, or nullptr.
inline const char* find(const std::string& text, const char* needle, const char* from = nullptr) {
  const char* start = from != nullptr ? from : text.data();
#ifdef _WIN32
  // No memmem; the Windows builds only replay the corpora.
  const size_t at = text.find(needle, static_cast<size_t>(start - text.data()));
  return at == std::string::npos ? nullptr : text.data() + at;
#else
  const size_t left = static_cast<size_t>(text.data() + text.size() - start);
  return static_cast<const char*>(memmem(start, left, needle, std::strlen(needle)));
#endif
}

inline bool noRoutes(const std::string& text) { return find(text, "\"routes\":[]") != nullptr; }

// True when some bus is still attached.
inline bool somethingAttached(const std::string& text) {
  const char key[] = "\"attached\":";
  for (const char* at = find(text, key); at != nullptr; at = find(text, key, at + 1)) {
    if (at[sizeof key - 1] != '0') return true;
  }
  return false;
}

}  // namespace fuzzsnapshot
