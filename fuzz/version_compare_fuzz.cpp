// nQZKEL_1_8::compareVersion on any two versions, any status on entry and
// any component name (null included). The status ends as the version rules
// say, and a failure writes exactly one line that carries the component's
// name as given, whatever characters it holds.
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "qzhuxu/qzhuxu.h"
#include "qzhuxu/qzhuxuTestHooks.h"
#include "qzkelra/qzkelra.h"

namespace {

constexpr uint32_t kCurrent = 0x0E20C000;
constexpr uint32_t kOldest = 0x03204000;

struct tLines {
  int count = 0;
  std::string last;
};

void capture(const char* text, void* context) {
  tLines* lines = static_cast<tLines*>(context);
  ++lines->count;
  lines->last = text;
}

int32_t expected(uint32_t newest, uint32_t oldest, int32_t status) {
  if (status < 0) return status;
  int32_t r = 0;
  if (newest < oldest) {
    r = -50000;
  } else if (newest < kOldest) {
    r = -50253;
  } else if (oldest > kCurrent) {
    r = -50252;
  }
  if (status == 0) return r;
  return r < 0 ? r : status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::tBytes in(data, size);
  // Near the bounds more often than not.
  const uint32_t near[] = {kCurrent, kOldest, kCurrent + 1, kOldest - 1, 0, 0xFFFFFFFFu};
  const uint8_t how = in.byte();
  const uint32_t newest = how & 1 ? in.u32() : near[in.byte() % 6] + (in.byte() % 3) - 1;
  const uint32_t oldest = how & 2 ? in.u32() : near[in.byte() % 6] + (in.byte() % 3) - 1;
  const uint8_t s = in.byte();
  tPlainStatus status = s < 128 ? 0 : s < 192 ? static_cast<tPlainStatus>(s) : -1 - (s & 7);
  const int32_t want = expected(newest, oldest, status);
  const bool named = (how & 4) != 0;
  const std::string component = in.text(200);
  tLines lines;
  qzhuxu_TEST_setOutputCapture(capture, &lines);
  const tSSVersion n(newest), o(oldest);
  const int32_t entry = status;
  nQZKEL_1_8::compareVersion(n, o, status, named ? component.c_str() : nullptr);
  qzhuxu_TEST_setOutputCapture(nullptr, nullptr);
  if (status != want) std::abort();
  const bool fails = entry >= 0 && status < 0;
  if (lines.count != (fails ? 1 : 0)) std::abort();
  if (fails) {
    if (lines.last.rfind("[qzkelra] version check failed with status = ", 0) != 0) std::abort();
    if (lines.last.back() != '\n') std::abort();
    if (named && lines.last.find("Component '" + component + "' desires") == std::string::npos) {
      std::abort();
    }
  }
  tPlainStatus ignored = 0;
  if (nQZKEL_1_8::getCurrentVersion(ignored).packed() != kCurrent) std::abort();
  if (nQZKEL_1_8::getOldestCompatibleVersion(ignored).packed() != kOldest) std::abort();
  return 0;
}
