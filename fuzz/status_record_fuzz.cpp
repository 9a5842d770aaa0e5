// The status record operations and the translator, on records whose
// reallocate functions are the host's, the library's default or hostile:
// one that refuses, one that says yes without growing, one that grows too
// little. Buffers are exactly as large as their capacity says, so that
// AddressSanitizer sees any write past them. After every operation the
// code follows the precedence rule and a text, when there is one, ends
// inside its capacity.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "status/Exception.h"
#include "status/tFixedStatus.h"
#include "status/tStatus.h"
#include "status/tStatusTranslator.h"
#include "vesk/Json.h"

namespace {

// Gives a buffer back; every function below frees with this.
uint8_t giveBack(qzStatus* record) {
  std::free(record->text);
  record->text = nullptr;
  record->capacity = 0;
  return 1;
}

// A buffer of exactly `capacity` bytes holding as much of the old text (or
// "{}") as fits, the contract's layout when it fits whole.
uint8_t install(qzStatus* record, uint32_t capacity) {
  char* buffer = static_cast<char*>(std::calloc(capacity, 1));
  if (buffer == nullptr) return 0;
  const char* old = record->text != nullptr ? record->text : "{}";
  const size_t n = std::min<size_t>(std::strlen(old), capacity - 1);
  std::memcpy(buffer, old, n);
  if (capacity > n + 1) buffer[capacity - 1] = 0x4A;
  std::free(record->text);
  record->text = buffer;
  record->capacity = capacity;
  return 1;
}

uint8_t exact(qzStatus* record, uint32_t capacity) {
  if (capacity == 0) return giveBack(record);
  if (record->text != nullptr && capacity <= record->capacity) return 1;
  if (capacity > (1u << 20)) return 0;
  return install(record, capacity);
}
uint8_t refusing(qzStatus* record, uint32_t capacity) {
  return capacity == 0 ? giveBack(record) : 0;
}
uint8_t notGrowing(qzStatus* record, uint32_t capacity) {
  return capacity == 0 ? giveBack(record) : 1;
}
uint8_t growingTooLittle(qzStatus* record, uint32_t capacity) {
  if (capacity == 0) return giveBack(record);
  const uint32_t given = capacity / 2 + 1;
  if (record->text != nullptr && given <= record->capacity) return 1;
  return install(record, given);
}

qzStatusReallocate const kFunctions[] = {exact, defaultReallocate, refusing, notGrowing,
                                         growingTooLittle};

bool takes(int32_t old, int32_t code) { return (old == 0 && code != 0) || (old > 0 && code < 0); }

void expectSound(const qzStatus& r) {
  if (r.text == nullptr) return;
  if (r.capacity == 0 || std::memchr(r.text, 0, r.capacity) == nullptr) std::abort();
}

int32_t codeFrom(fuzzinput::tBytes& in) {
  const uint8_t b = in.byte();
  if (b < 64) return 0;
  if (b < 128) return b;  // a warning
  return -50000 - static_cast<int32_t>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::tBytes in(data, size);
  qzStatus records[2] = {{0, 0, in.pick(kFunctions), nullptr},
                         {0, 0, in.pick(kFunctions), nullptr}};
  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    const uint8_t op = in.byte();
    qzStatus& r = records[op & 1];
    qzStatus& other = records[(op & 1) ^ 1];
    const int32_t before = r.code;
    switch ((op >> 1) % 8) {
      case 0: {
        const int32_t code = codeFrom(in);
        if (takeCode(r, code) != takes(before, code)) std::abort();
        if (r.code != (takes(before, code) ? code : before)) std::abort();
        break;
      }
      case 1: {
        const std::string text = in.text(200);
        setText(r, in.byte() < 16 ? nullptr : text.c_str());
        break;
      }
      case 2: {
        const int32_t code = other.code;
        merge(r, other);
        if (r.code != (takes(before, code) ? code : before)) std::abort();
        break;
      }
      case 3:
        release(r);
        if (r.code != 0) std::abort();
        break;
      case 4: {
        tJsonWriter w = openDetailWriter(r, in.byte() & 1);
        const std::string key = in.text(16), value = in.text(120);
        jsonWriteString(w, key.c_str(), value.c_str());
        jsonWriteI32(w, "n", static_cast<int32_t>(in.u32()));
        if (in.byte() & 1) {
          jsonBeginObject(w, "inner");
          jsonWriteBoolean(w, "b", true);
          jsonEndObject(w);
        }
        break;
      }
      case 5: {
        const int32_t code = codeFrom(in);
        const std::string file = in.text(40), value = in.text(80);
        try {
          raise(code, "constant", file.c_str(), static_cast<int32_t>(in.byte()), "qzkelra",
                {{"what", value.c_str()}});
        } catch (qzerr::Exception& e) {
          if (e.status.code != code) std::abort();
          merge(r, e.status);
        }
        if (r.code != (takes(before, code) ? code : before)) std::abort();
        break;
      }
      case 6: {
        const int32_t code = codeFrom(in);
        const std::string component = in.text(16), file = in.text(140);
        {
          tStatusTranslator translator(r);
          recordError(translator.fixed(), code, component.c_str(), file.c_str(), in.u32());
        }
        if (r.code != before && r.code != code) std::abort();
        break;
      }
      default:
        r.reallocate = in.pick(kFunctions);
        if (r.text != nullptr) {
          // A record's buffer belongs to its function: give it back first.
          qzStatus keep = r;
          keep.reallocate = exact;
          giveBack(&keep);
          r.text = nullptr;
          r.capacity = 0;
        }
        break;
    }
    expectSound(records[0]);
    expectSound(records[1]);
  }
  for (qzStatus& r : records) {
    r.reallocate = r.reallocate == defaultReallocate ? defaultReallocate : exact;
    release(r);
  }
  return 0;
}
