// The JSON reader on arbitrary bytes: every parser, the member walks, the
// string decoder and the number reads. Every answer must stay inside the
// text; the reader must never read past its NUL.
#include <cstdlib>
#include <cstring>

#include "FuzzInput.h"
#include "vesk/Json.h"

namespace {

void inside(const char* p, const char* text, size_t length) {
  if (p != nullptr && (p < text || p > text + length)) std::abort();
}

void decodeAll(const tJsonValue& string) {
  tJsonDecoder d = jsonDecoderFor(string);
  for (uint64_t n = 0; n <= string.size + 4 && jsonNextChar(d) != 0; ++n) {
  }
}

void readValue(const char* p, const char* text, size_t length, int depth) {
  tJsonValue v{};
  const char* end = jsonParseValue(p, &v);
  inside(end, text, length);
  if (end == nullptr || depth > 8) return;
  switch (v.kind) {
    case kJsonString:
      decodeAll(v);
      break;
    case kJsonNumber: {
      int32_t i = 0;
      uint32_t u = 0;
      jsonReadI32(v, &i);
      jsonReadU32(v, &u);
      break;
    }
    case kJsonObject: {
      tJsonView key{};
      for (const char* m = jsonFirstMember(v.position, &key); m != nullptr;
           m = jsonNextMember(m, &key)) {
        inside(m, text, length);
        inside(key.position, text, length);
        readValue(m, text, length, depth + 1);
      }
      inside(jsonFindMember(v.position, "terminal"), text, length);
      inside(jsonFindMember(v.position, ""), text, length);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string copy = fuzzinput::text(data, size);
  const char* text = copy.c_str();
  const size_t length = copy.size();
  tJsonValue v{};
  for (auto parse : {jsonParseValue, jsonParseString, jsonParseNumber, jsonParseObject,
                     jsonParseArray, jsonParseBoolean, jsonParseNull}) {
    inside(parse(text, &v), text, length);
    inside(parse(text, nullptr), text, length);
  }
  readValue(text, text, length, 0);
  // Parsing from every position also reaches values inside broken texts.
  for (size_t i = 1; i < length && i < 64; ++i) readValue(text + i, text, length, 6);
  return 0;
}
