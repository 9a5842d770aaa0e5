// Helpers of the fuzz targets: NUL-terminated copies and splitting of the
// input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzinput {

// The input as text: cut at its first NUL, always NUL-terminated.
inline std::string text(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  return s.substr(0, s.find('\0'));
}

// The input cut at NUL bytes into at most `parts` texts (missing ones empty).
inline std::vector<std::string> split(const uint8_t* data, size_t size, size_t parts) {
  std::vector<std::string> out(parts);
  size_t at = 0;
  for (size_t i = 0; i < size && at < parts; ++i) {
    if (data[i] == 0) {
      ++at;
    } else {
      out[at].push_back(static_cast<char>(data[i]));
    }
  }
  return out;
}

}  // namespace fuzzinput
