// The capture's ring between calling threads and its writer, driven
// directly: its file is a pipe that the test reads, so that the writer can
// be held up for as long as the test wants, and the callers with it.
#include "qzkelra/tCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using RoutingAdaptor::kCaptureBufferBytes;
using RoutingAdaptor::tCapture;
using RoutingAdaptor::tCaptureField;

// The text of a thread's call number `i`: its length and letter follow
// from both, so that a record overwritten or cut shows. Every 997th is
// larger than a record may be in a ring of `ring` bytes.
std::string textOf(size_t ring, uint32_t thread, uint32_t i) {
  const size_t most = ring / 5 < 3000 ? ring / 5 : 3000;
  const size_t size = i % 997 == 5 ? ring / 4 + 1000 : 1 + (i * 7919u + thread) % most;
  return std::string(size, static_cast<char>('a' + (i + thread) % 26));
}

tCaptureField number(const char* key, int64_t value) {
  tCaptureField f;
  f.key = key;
  f.kind = tCaptureField::kNumber;
  f.number = value;
  return f;
}

tCaptureField text(const char* key, const std::string& value) {
  tCaptureField f;
  f.key = key;
  f.kind = tCaptureField::kText;
  f.text = value.data();
  f.size = static_cast<uint32_t>(value.size());
  return f;
}

long long numberAfter(const std::string& line, const char* key) {
  const std::string wanted = std::string("\"") + key + "\":";
  const size_t at = line.find(wanted);
  return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + wanted.size());
}

std::string textAfter(const std::string& line, const char* key) {
  const std::string wanted = std::string("\"") + key + "\":\"";
  const size_t at = line.find(wanted);
  if (at == std::string::npos) return "?";
  const size_t from = at + wanted.size();
  return line.substr(from, line.find('"', from) - from);
}

// The library's ring, and small ones, where records wrap, skip the ring's
// end and go to memory of their own all the time.
class CaptureRing : public ::testing::TestWithParam<size_t> {};

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureRing, ::testing::Values(kCaptureBufferBytes, 65536, 1024));

TEST_P(CaptureRing, AFullRingHoldsItsCallersAndLosesNothing) {
  const size_t ring = GetParam();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kCalls = 3000;  // some 18 MiB in all: the ring fills and wraps often
  auto capture = std::make_unique<tCapture>("a pipe", ends[1], "{\"header\":1}", ring);
  std::atomic<uint32_t> submitted{0};
  std::vector<std::thread> callers;
  for (uint32_t t = 0; t < kThreads; ++t) {
    callers.emplace_back([&capture, &submitted, ring, t] {
      for (uint32_t i = 0; i < kCalls; ++i) {
        const std::string body = textOf(ring, t, i);
        const tCaptureField fields[] = {number("t", t), number("i", i), text("text", body)};
        capture->submit(fields, 3);
        ++submitted;
      }
    });
  }
  // Nobody reads the pipe: the writer stops in its write, and the callers
  // once the ring is full.
  uint32_t held = 0;
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t now = submitted.load();
    if (now == held && now > 0) break;
    held = now;
  }
  EXPECT_LT(held, kThreads * kCalls) << "the callers were not held";
  std::string read;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      read.append(buffer, static_cast<size_t>(n));
    }
  });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(capture->TEST_lost(), 0u);
  capture.reset();  // writes the rest and closes the pipe's end
  reader.join();
  close(ends[0]);

  // Every record once, numbered in the order written, each thread's in the
  // order of its calls, each text whole.
  std::vector<uint32_t> next(kThreads, 0);
  size_t at = read.find('\n') + 1;
  ASSERT_EQ(read.substr(0, at), "{\"header\":1}\n");
  long long n = 0;
  for (size_t end; (end = read.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = read.substr(at, end - at);
    ASSERT_EQ(numberAfter(line, "n"), ++n) << line.substr(0, 100);
    const long long t = numberAfter(line, "t");
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 100);
    const uint32_t i = next[t]++;
    ASSERT_EQ(numberAfter(line, "i"), i) << line.substr(0, 100);
    ASSERT_EQ(textAfter(line, "text"), textOf(ring, static_cast<uint32_t>(t), i))
        << "thread " << t << " call " << i;
  }
  EXPECT_EQ(at, read.size());
  EXPECT_EQ(n, kThreads * kCalls);
}

}  // namespace
