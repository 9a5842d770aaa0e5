// At most one log line a second for a condition a client can repeat at will
// (connections that never greet, waits refused for want of a thread), with
// the number of times it was left unsaid since the last line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace nQzkelud {

class tLogLimiter {
 public:
  // Logs `line` through `log` unless a line went out less than a second ago;
  // then only counts it. Not thread-safe: its owner calls it one thread at a
  // time.
  void say(const std::function<void(const std::string&)>& log, const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    if (said_ && now - last_ < std::chrono::seconds(1)) {
      ++unsaid_;
      return;
    }
    log(unsaid_ == 0 ? line
                     : line + " (and " + std::to_string(unsaid_) + " more since the last line)");
    said_ = true;
    last_ = now;
    unsaid_ = 0;
  }

 private:
  bool said_ = false;
  std::chrono::steady_clock::time_point last_;
  uint64_t unsaid_ = 0;
};

}  // namespace nQzkelud
