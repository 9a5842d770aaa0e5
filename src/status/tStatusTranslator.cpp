#include "status/tStatusTranslator.h"

#include <cstring>

namespace {

// The last `limit` characters of a string member as written in the JSON,
// then unescaped, into `out` (which holds limit + 1 bytes).
void tailOfMember(const char* text, const char* name, size_t limit, char* out) {
  out[0] = '\0';
  const char* at = jsonFindMember(text, name);
  tJsonValue value{};
  if (at == nullptr || jsonParseValue(at, &value) == nullptr || value.kind != kJsonString) return;
  if (value.size > limit) {
    value.position += value.size - limit;
    value.size = limit;
  }
  tJsonDecoder decoder = jsonDecoderFor(value);
  size_t n = 0;
  while (n < limit) {
    unsigned char c = jsonNextChar(decoder);
    if (c == 0) break;
    out[n++] = static_cast<char>(c);
  }
  out[n] = '\0';
}

uint32_t lineMember(const char* text) {
  const char* at = jsonFindMember(text, "line");
  tJsonValue value{};
  uint32_t line = 0;
  if (at == nullptr || jsonParseValue(at, &value) == nullptr || value.kind != kJsonNumber) return 0;
  return jsonReadU32(value, &line) ? line : 0;
}

}  // namespace

tStatusTranslator::tStatusTranslator(tStatus& record) : record_(&record) {
  if (record.code == 0 || fixed_.code < 0) return;
  char component[10];
  char file[101];
  uint32_t line = 0;
  if (record.text != nullptr) {
    tailOfMember(record.text, "component", 9, component);
    tailOfMember(record.text, "file", 100, file);
    line = lineMember(record.text);
  } else {
    component[0] = '\0';
    file[0] = '\0';
  }
  recordError(fixed_, record.code, component, file, line);
}

tStatusTranslator::~tStatusTranslator() {
  tStatus& record = *record_;
  if (fixed_.code == 0 || !takeCode(record, fixed_.code)) return;
  if (fixed_.structureSize < sizeof(tFixedStatus)) return;
  // No grow function: whatever does not fit in 258 bytes is dropped. A
  // record without a reallocate function keeps the buffer it has.
  if (fixed_.file[0] != '\0') {
    if (record.reallocate != nullptr) record.reallocate(&record, 258);
    tJsonWriter writer = openDetailWriter(record, false);
    jsonWriteString(writer, "file", fixed_.file);
    jsonWriteU32(writer, "line", fixed_.line);
  }
  if (fixed_.component[0] != '\0') {
    if (record.reallocate != nullptr) record.reallocate(&record, 258);
    tJsonWriter writer = openDetailWriter(record, false);
    jsonWriteString(writer, "component", fixed_.component);
  }
}
