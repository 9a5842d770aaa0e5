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

// The input read front to back as small numbers and texts; past its end
// every read gives 0 or an empty text.
class tBytes {
 public:
  tBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // A text of up to `max` bytes: its length byte first, no NUL inside.
  std::string text(size_t max = 64) {
    const size_t n = byte() % (max + 1);
    std::string s;
    for (size_t i = 0; i < n && !empty(); ++i) {
      const char c = static_cast<char>(byte());
      if (c != '\0') s.push_back(c);
    }
    return s;
  }
  template <class T, size_t N>
  const T& pick(const T (&table)[N]) {
    return table[byte() % N];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzzinput
