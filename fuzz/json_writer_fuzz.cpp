// The JSON writer: random sequences of adds into small buffers. After each
// add the buffer keeps its layout (text, NUL, zero bytes, the sentinel in the
// last byte), the text is one JSON value, and the writer stands on a bracket.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "vesk/Json.h"

namespace {

void check(const std::vector<char>& buffer, const tJsonWriter& w) {
  const size_t capacity = buffer.size();
  if (static_cast<unsigned char>(buffer[capacity - 1]) != kJsonSentinel) std::abort();
  const char* text = buffer.data();
  const size_t length = strnlen(text, capacity);
  if (length + 1 >= capacity) std::abort();
  for (size_t i = length; i + 1 < capacity; ++i) {
    if (buffer[i] != 0) std::abort();
  }
  tJsonValue v{};
  const char* end = jsonParseValue(text, &v);
  if (end != text + length) std::abort();
  if (w.position != nullptr) {
    if (w.position < text || w.position >= text + length) std::abort();
    if (std::strchr("[]{}", *w.position) == nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t capacity = 4 + data[0] % 120;
  const bool object = (data[1] & 1) != 0;
  std::vector<char> buffer(capacity, 0);
  if (jsonSetText(buffer.data(), capacity, object ? "{}" : "[]") == nullptr) return 0;
  tJsonWriter w{buffer.data(), nullptr, nullptr};
  std::vector<bool> inObject{object};  // the kinds of the open containers
  const std::vector<std::string> words = fuzzinput::split(data + 2, size - 2, 24);
  check(buffer, w);
  for (size_t i = 0; i < words.size() && w.position != nullptr; ++i) {
    const std::string& word = words[i];
    const unsigned op = word.empty() ? 0 : static_cast<unsigned char>(word[0]) % 6;
    const std::string rest = word.empty() ? std::string() : word.substr(1);
    const char* key = inObject.back() ? rest.c_str() : nullptr;
    int32_t number = 0;
    std::memcpy(&number, rest.data(), rest.size() < 4 ? rest.size() : 4);
    switch (op) {
      case 0:
        jsonWriteString(w, key, rest.c_str());
        break;
      case 1:
        jsonWriteBoolean(w, key, (number & 1) != 0);
        break;
      case 2:
        jsonWriteI32(w, key, number);
        break;
      case 3:
        jsonWriteU32(w, key, static_cast<uint32_t>(number));
        break;
      case 4:
        jsonBeginObject(w, key);
        if (w.position != nullptr) inObject.push_back(true);
        break;
      case 5:
        if (inObject.size() > 1) {
          jsonEndObject(w);
          inObject.pop_back();
        }
        break;
      default:
        break;
    }
    check(buffer, w);
  }
  return 0;
}
