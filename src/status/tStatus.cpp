#include "status/tStatus.h"

#include <cstdlib>
#include <cstring>

#include "qzhuxu/qzhuxu.h"

namespace {

constexpr uint32_t kLargestText = 2147483645u;  // leaves room for NUL and sentinel

// Position of the last byte of the top-level object or array that starts the
// text, or null.
char* closingBracket(char* text) {
  if (text == nullptr || (text[0] != '{' && text[0] != '[')) return nullptr;
  const char* end = text[0] == '{' ? jsonParseObject(text, nullptr) : jsonParseArray(text, nullptr);
  if (end == nullptr) return nullptr;
  return text + (end - text) - 1;
}

// Asks the record's reallocate function (when it has one) for `capacity`
// bytes; true only when the buffer then really holds that many. A record
// without a function keeps the buffer it has, and a function that reports
// success without growing counts as a refusal.
bool reserveText(tStatus& record, uint32_t capacity) {
  if (record.reallocate != nullptr && !record.reallocate(&record, capacity)) return false;
  return record.text != nullptr && record.capacity >= capacity;
}

}  // namespace

bool takeCode(tStatus& record, int32_t code) {
  bool taken = (record.code == 0 && code != 0) || (record.code > 0 && code < 0);
  if (!taken) return false;
  record.code = code;
  if (record.text != nullptr) {
    if (record.capacity >= 4 || reserveText(record, 4)) {
      jsonSetText(record.text, record.capacity, "{}");
    }
  }
  return true;
}

bool setText(tStatus& record, const char* text) {
  if (text == nullptr) text = "{}";
  size_t length = std::strlen(text);
  if (length > kLargestText) return false;
  uint32_t needed = static_cast<uint32_t>(length) + 2;
  if (record.capacity < needed || record.text == nullptr) {
    if (!reserveText(record, needed)) return false;
  }
  return jsonSetText(record.text, record.capacity, text) != nullptr;
}

bool merge(tStatus& destination, tStatus& source) {
  if (!takeCode(destination, source.code)) return false;
  if (destination.reallocate == source.reallocate && destination.reallocate != nullptr) {
    destination.reallocate(&destination, 0);
    destination.capacity = source.capacity;
    destination.text = source.text;
    source.capacity = 0;
    source.text = nullptr;
  } else {
    setText(destination, source.text);
  }
  return true;
}

void release(tStatus& record) {
  record.code = 0;
  // Without a function the buffer is the maker's to give back.
  if (record.reallocate != nullptr) record.reallocate(&record, 0);
}

// Buffers come from the platform allocator (malloc underneath), so that its
// failure switch reaches status texts as well.
uint8_t defaultReallocate(qzStatus* record, uint32_t capacity) {
  if (capacity == 0) {
    _memDelete(record->text);
    record->text = nullptr;
    record->capacity = 0;
    return 1;
  }
  if (capacity > 2147483647u) return 0;
  if (record->text != nullptr && capacity <= record->capacity) return 1;
  uint32_t size = 512;
  while (size < capacity) size <<= 1;
  char* buffer = static_cast<char*>(_memNewUsingCRT(size));
  if (buffer == nullptr) return 0;
  jsonSetText(buffer, size, record->text != nullptr ? record->text : "{}");
  _memDelete(record->text);
  record->text = buffer;
  record->capacity = size;
  return 1;
}

char* growStatusText(char* position, void* context) {
  tStatus& record = *static_cast<tStatus*>(context);
  uint32_t k = record.capacity;
  if (static_cast<uint32_t>(2 * k - 4) > kLargestText) return nullptr;
  size_t offset = static_cast<size_t>(position - record.text);
  uint32_t wanted = 2 * k - 2;
  // Only real growth may go back to the writer, which retries at once.
  if (wanted <= k || !reserveText(record, wanted)) return nullptr;
  if (closingBracket(record.text) == nullptr) return nullptr;
  return record.text + offset;
}

tJsonWriter openDetailWriter(tStatus& record, bool growing) {
  tJsonWriter writer{nullptr, growing ? growStatusText : nullptr, &record};
  if (!reserveText(record, 4)) return writer;
  writer.position = closingBracket(record.text);
  return writer;
}
