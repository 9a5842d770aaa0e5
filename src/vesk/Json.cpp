// In-place JSON text reader and writer.
#include "vesk/Json.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qzhuxu/qzhuxu.h"

namespace {

// Nesting deeper than this fails instead of recursing further, so that no
// text can exhaust the stack of the reading thread.
constexpr unsigned kMaxDepth = 512;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skipBlanks(const char* p) {
  while (isBlank(*p)) ++p;
  return p;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* fail(tJsonValue* r, const char* at, uint32_t errorKind) {
  if (r) {
    r->kind = kJsonError;
    r->position = at;
    r->size = errorKind;
  }
  return nullptr;
}

const char* parseValue(const char* p, tJsonValue* r, unsigned depth);

// A nested value's error travels outward unchanged.
const char* nestedFailure(tJsonValue* r, const tJsonValue& inner) {
  if (r) *r = inner;
  return nullptr;
}

// Objects and arrays share one loop: `open`/`close` are the brackets,
// `endError` the error kind when the text ends inside, and `isObject` adds
// the key and colon before each value.
const char* parseContainer(const char* p, tJsonValue* r, unsigned depth, bool isObject) {
  const char open = isObject ? '{' : '[';
  const char close = isObject ? '}' : ']';
  const uint32_t endError = isObject ? kJsonBadObject : kJsonBadArray;
  if (r) r->kind = isObject ? kJsonObject : kJsonArray;
  if (*p != open) return fail(r, p, endError);
  const char* start = p;
  tJsonValue inner;
  tJsonValue* in = r ? &inner : nullptr;
  uint64_t count = 0;
  p = skipBlanks(p + 1);
  if (*p == '\0') return fail(r, p, endError);
  if (*p != close) {
    for (;;) {
      if (isObject) {
        p = jsonParseString(p, in);
        if (!p) return nestedFailure(r, inner);
        p = skipBlanks(p);
        if (*p != ':') return fail(r, p, kJsonMissingColon);
        p = skipBlanks(p + 1);
      }
      p = parseValue(p, in, depth + 1);
      if (!p) return nestedFailure(r, inner);
      ++count;
      p = skipBlanks(p);
      if (*p == ',') {
        p = skipBlanks(p + 1);
        if (*p == close) return fail(r, p, kJsonTrailingComma);
        continue;
      }
      if (*p == close) break;
      if (*p == '\0') return fail(r, p, endError);
      return fail(r, p, kJsonMissingSeparator);
    }
  }
  if (r) {
    r->kind = isObject ? kJsonObject : kJsonArray;
    r->position = start;
    if (!isObject) r->size = count;
  }
  return p + 1;
}

const char* parseValue(const char* p, tJsonValue* r, unsigned depth) {
  if (depth >= kMaxDepth && (*p == '{' || *p == '[')) {
    return fail(r, p, *p == '{' ? kJsonBadObject : kJsonBadArray);
  }
  if (!r) {
    const char* end = jsonParseString(p, nullptr);
    if (!end) end = jsonParseNumber(p, nullptr);
    if (!end) end = parseContainer(p, nullptr, depth, true);
    if (!end) end = parseContainer(p, nullptr, depth, false);
    if (!end) end = jsonParseBoolean(p, nullptr);
    if (!end) end = jsonParseNull(p, nullptr);
    return end;
  }
  // Try every parser in turn; keep the error that reached furthest, the
  // earlier parser's on a tie.
  tJsonValue kept{};
  bool haveError = false;
  for (int i = 0; i < 6; ++i) {
    tJsonValue v{};
    const char* end = nullptr;
    switch (i) {
      case 0:
        end = jsonParseString(p, &v);
        break;
      case 1:
        end = jsonParseNumber(p, &v);
        break;
      case 2:
        end = parseContainer(p, &v, depth, true);
        break;
      case 3:
        end = parseContainer(p, &v, depth, false);
        break;
      case 4:
        end = jsonParseBoolean(p, &v);
        break;
      default:
        end = jsonParseNull(p, &v);
        break;
    }
    if (end) {
      *r = v;
      return end;
    }
    if (v.kind == kJsonError && (!haveError || v.position > kept.position)) {
      kept = v;
      haveError = true;
    }
  }
  // The string parser always leaves an error, so one is kept here.
  *r = kept;
  return nullptr;
}

// Reads a key and its colon; returns the value's position or null.
const char* readKeyAndColon(const char* p, tJsonView* key) {
  tJsonValue k;
  p = jsonParseString(p, &k);
  if (!p) return nullptr;
  p = skipBlanks(p);
  if (*p != ':') return nullptr;
  if (key) {
    key->position = k.position;
    key->size = k.size;
  }
  return skipBlanks(p + 1);
}

// scanf-style "%i" (base 0) and "%u" (base 10) digits: optional blanks and
// sign, then the longest run of digits of the base. The magnitude saturates
// at `limit` + 1 so that no input overflows. False when no digit was read.
bool scanInteger(const char* p, bool automaticBase, uint64_t limit, bool* negative,
                 uint64_t* magnitude) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  *negative = false;
  if (*p == '+' || *p == '-') *negative = *p++ == '-';
  unsigned base = 10;
  if (automaticBase && *p == '0') {
    if ((p[1] == 'x' || p[1] == 'X') && hexValue(p[2]) >= 0) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  uint64_t value = 0;
  bool any = false;
  for (;; ++p) {
    const int d = hexValue(*p);
    if (d < 0 || static_cast<unsigned>(d) >= base) break;
    any = true;
    if (value <= limit) value = value * base + static_cast<unsigned>(d);
  }
  *magnitude = value > limit ? limit + 1 : value;
  return any;
}

// "%lg" on the number's text with the locale's decimal separator.
bool scanDouble(const tJsonValue& number, double* out) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
  const char* text = number.position;
  if (buffer[1] == ',') {
    size_t n = number.size < 63 ? static_cast<size_t>(number.size) : 63;
    std::memcpy(buffer, number.position, n);
    buffer[n] = '\0';
    for (char* c = buffer; *c != '\0' && *c != ','; ++c) {
      if (*c == '.') {
        *c = ',';
        break;
      }
    }
    text = buffer;
  }
  char* end = nullptr;
  const double d = std::strtod(text, &end);
  if (end == text) return false;
  *out = d;
  return true;
}

// Truncation toward zero that saturates out-of-range values; NaN gives 0.
int64_t truncateToI64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

int32_t truncateToI32(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483648.0) return INT32_MAX;
  if (d <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

}  // namespace

// ---- reader ---------------------------------------------------------------

const char* jsonParseValue(const char* p, tJsonValue* r) { return parseValue(p, r, 0); }

const char* jsonParseString(const char* p, tJsonValue* r) {
  if (r) r->kind = kJsonString;
  if (*p != '"') return fail(r, p, kJsonBadString);
  const char* start = p + 1;
  for (p = start;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c < 0x20 || c == 0x7F) return fail(r, p, kJsonBadString);
    if (c != '\\') continue;
    ++p;
    switch (*p) {
      case '"':
      case '/':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        for (int i = 0; i < 4; ++i) {
          if (hexValue(*++p) < 0) return fail(r, p, kJsonBadEscape);
        }
        break;
      default:
        return fail(r, p, kJsonBadEscape);
    }
  }
  if (r) {
    r->kind = kJsonString;
    r->position = start;
    r->size = static_cast<uint64_t>(p - start);
  }
  return p + 1;
}

const char* jsonParseNumber(const char* p, tJsonValue* r) {
  if (r) r->kind = kJsonNumber;
  const char* start = p;
  if (*p != '-' && !isDigit(*p)) return nullptr;
  ++p;
  while (isDigit(*p)) ++p;
  bool isFloat = false;
  if (*p == '.') {
    isFloat = true;
    ++p;
    while (isDigit(*p)) ++p;
  }
  if (*p == 'e' || *p == 'E') {
    if (p[1] != '+' && p[1] != '-' && !isDigit(p[1])) return nullptr;
    isFloat = true;
    p += 2;
    while (isDigit(*p)) ++p;
  }
  if (r) {
    r->position = start;
    r->size = static_cast<uint64_t>(p - start);
    r->isFloat = isFloat;
  }
  return p;
}

const char* jsonParseObject(const char* p, tJsonValue* r) { return parseContainer(p, r, 0, true); }

const char* jsonParseArray(const char* p, tJsonValue* r) { return parseContainer(p, r, 0, false); }

const char* jsonParseBoolean(const char* p, tJsonValue* r) {
  if (r) r->kind = kJsonBoolean;
  // strncmp stops at the text's NUL, which never matches.
  uint8_t flag;
  size_t n;
  if (std::strncmp(p, "true", 4) == 0) {
    flag = 1;
    n = 4;
  } else if (std::strncmp(p, "false", 5) == 0) {
    flag = 0;
    n = 5;
  } else {
    return nullptr;
  }
  if (r) r->flag = flag;
  return p + n;
}

const char* jsonParseNull(const char* p, tJsonValue* r) {
  if (r) r->kind = kJsonNull;
  if (std::strncmp(p, "null", 4) != 0) return nullptr;
  return p + 4;
}

const char* jsonFirstMember(const char* text, tJsonView* key) {
  const char* p = skipBlanks(text);
  if (*p != '{') return nullptr;
  p = skipBlanks(p + 1);
  if (*p == '}') return nullptr;
  return readKeyAndColon(p, key);
}

const char* jsonNextMember(const char* p, tJsonView* key) {
  p = skipBlanks(p);
  if (*p != ',') return nullptr;
  return readKeyAndColon(skipBlanks(p + 1), key);
}

const char* jsonFindMember(const char* text, const char* name) {
  const char* p = skipBlanks(text);
  if (*p != '{') return nullptr;
  p = skipBlanks(p + 1);
  for (;;) {
    tJsonValue key;
    p = jsonParseString(p, &key);
    if (!p) return nullptr;
    p = skipBlanks(p);
    if (*p != ':') return nullptr;
    p = skipBlanks(p + 1);
    tJsonDecoder d = jsonDecoderFor(key);
    for (const char* n = name;; ++n) {
      const unsigned char c = jsonNextChar(d);
      if (c != static_cast<unsigned char>(*n)) break;
      if (c == 0) return p;
    }
    p = jsonParseValue(p, nullptr);
    if (!p) return nullptr;
    p = skipBlanks(p);
    if (*p != ',') return nullptr;
    p = skipBlanks(p + 1);
    if (*p == '}') return nullptr;
  }
}

tJsonDecoder jsonDecoderFor(const tJsonValue& string) {
  tJsonDecoder d;
  d.pending = 0;
  d.remaining = string.size;
  d.position = string.position;
  return d;
}

namespace {

// Reads "XXXX" (four hexadecimal digits) from the decoder; -1 when fewer
// than four raw bytes remain or one is no digit.
long takeHex4(tJsonDecoder& d) {
  if (d.remaining < 4) return -1;
  long code = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hexValue(d.position[i]);
    if (v < 0) return -1;
    code = code * 16 + v;
  }
  d.position += 4;
  d.remaining -= 4;
  return code;
}

}  // namespace

unsigned char jsonNextChar(tJsonDecoder& d) {
  if (d.pending != 0) {
    const unsigned char c = static_cast<unsigned char>(d.pending & 0xFFu);
    d.pending >>= 8;
    return c;
  }
  if (d.remaining == 0) return 0;
  const unsigned char c = static_cast<unsigned char>(*d.position++);
  --d.remaining;
  if (c != '\\') return c;
  if (d.remaining == 0) return 0;
  const char letter = *d.position++;
  --d.remaining;
  switch (letter) {
    case '"':
    case '/':
    case '\\':
      return static_cast<unsigned char>(letter);
    case 'b':
      return 0x08;
    case 'f':
      return 0x0C;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 't':
      return 0x09;
    case 'u':
      break;
    default:
      return 0;
  }
  long first = takeHex4(d);
  if (first < 0) return 0;
  uint32_t cp = static_cast<uint32_t>(first);
  if (cp >= 0xD800 && cp < 0xE000) {
    if (d.remaining < 2 || d.position[0] != '\\' || d.position[1] != 'u') return 0;
    d.position += 2;
    d.remaining -= 2;
    const long second = takeHex4(d);
    if (second < 0) return 0;
    cp = ((cp + 0x2800u) % 0x10000u) * 0x400u +
         ((static_cast<uint32_t>(second) + 0x2400u) % 0x10000u) + 0x10000u;
  }
  if ((cp >= 0xD800 && cp < 0xE000) || cp >= 0x200000) return 0;
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  if (cp < 0x800) {
    d.pending = 0x80u | (cp & 0x3Fu);
    return static_cast<unsigned char>(0xC0u | (cp >> 6));
  }
  if (cp < 0x10000) {
    d.pending = (0x80u | ((cp >> 6) & 0x3Fu)) | ((0x80u | (cp & 0x3Fu)) << 8);
    return static_cast<unsigned char>(0xE0u | (cp >> 12));
  }
  d.pending = (0x80u | ((cp >> 12) & 0x3Fu)) | ((0x80u | ((cp >> 6) & 0x3Fu)) << 8) |
              ((0x80u | (cp & 0x3Fu)) << 16);
  return static_cast<unsigned char>(0xF0u | (cp >> 18));
}

bool jsonReadI32(const tJsonValue& number, int32_t* out) {
  if (!number.isFloat) {
    bool negative;
    uint64_t magnitude;
    // Saturates like strtol: beyond the range gives INT32_MIN or INT32_MAX.
    if (!scanInteger(number.position, true, 0x80000000u, &negative, &magnitude)) return false;
    if (negative) {
      *out = magnitude >= 0x80000000u ? INT32_MIN : -static_cast<int32_t>(magnitude);
    } else {
      *out = magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
    }
    return true;
  }
  double d;
  if (!scanDouble(number, &d)) return false;
  *out = truncateToI32(d);
  return true;
}

bool jsonReadU32(const tJsonValue& number, uint32_t* out) {
  if (!number.isFloat) {
    bool negative;
    uint64_t magnitude;
    // Like strtoul: a minus sign negates modulo 2^32; a magnitude beyond
    // UINT32_MAX gives UINT32_MAX whatever the sign.
    if (!scanInteger(number.position, false, UINT32_MAX, &negative, &magnitude)) return false;
    if (magnitude > UINT32_MAX) {
      *out = UINT32_MAX;
    } else {
      const uint32_t m = static_cast<uint32_t>(magnitude);
      *out = negative ? 0u - m : m;
    }
    return true;
  }
  double d;
  if (!scanDouble(number, &d)) return false;
  *out = static_cast<uint32_t>(static_cast<uint64_t>(truncateToI64(d)) & 0xFFFFFFFFu);
  return true;
}

// ---- writer ---------------------------------------------------------------

char* jsonSetText(char* buffer, size_t capacity, const char* text) {
  if (!buffer) return nullptr;
  size_t n;
  if (text) {
    n = std::strlen(text);
  } else {
    // A buffer without a NUL inside its capacity holds no text that fits.
    const void* nul = std::memchr(buffer, 0, capacity);
    n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : capacity;
  }
  if (capacity <= n || capacity - n <= 1) return nullptr;
  if (text) std::memmove(buffer, text, n + 1);
  std::memset(buffer + n + 1, 0, capacity - n - 2);
  buffer[capacity - 1] = static_cast<char>(kJsonSentinel);
  // An empty text has no last byte; its NUL is where items go.
  return n == 0 ? buffer : buffer + n - 1;
}

bool jsonIsEmptyContainer(const char* p) {
  if (*p == '{' || *p == '[') {
    const char close = *p == '{' ? '}' : ']';
    return *skipBlanks(p + 1) == close;
  }
  if (*p == '}' || *p == ']') {
    const char open = *p == '}' ? '{' : '[';
    const char* q = p - 1;
    while (isBlank(*q)) --q;
    return *q == open;
  }
  return false;
}

char* jsonOpenGap(char* p, size_t n) {
  const bool afterOpening = *p == '{' || *p == '[';
  char* q = afterOpening ? p + 1 : p;
  const bool comma = *q != '\0' && !jsonIsEmptyContainer(q);
  if (comma) {
    if (n == SIZE_MAX) return nullptr;
    ++n;
  }
  char* nul = q + std::strlen(q);
  size_t room = 0;
  while (room < n && nul[room + 1] == '\0') ++room;
  if (room < n) return nullptr;
  // One move of the tail, its NUL included.
  std::memmove(q + n, q, static_cast<size_t>(nul - q) + 1);
  if (!comma) return q;
  if (afterOpening) {
    q[n - 1] = ',';
    return q;
  }
  *q = ',';
  return q + 1;
}

size_t jsonEscapedLength(const char* text) {
  size_t n = 0;
  if (!text) return 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    switch (*c) {
      case 0x08:
      case 0x09:
      case 0x0A:
      case 0x0C:
      case 0x0D:
      case '"':
      case '\\':
        n += 2;
        break;
      default:
        n += (*c < 0x20 || *c == 0x7F) ? 6 : 1;
        break;
    }
  }
  return n;
}

char* jsonWriteEscaped(char* destination, const char* text) {
  if (!text) return destination;
  static const char kHex[] = "0123456789abcdef";
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    char letter = 0;
    switch (*c) {
      case 0x08:
        letter = 'b';
        break;
      case 0x09:
        letter = 't';
        break;
      case 0x0A:
        letter = 'n';
        break;
      case 0x0C:
        letter = 'f';
        break;
      case 0x0D:
        letter = 'r';
        break;
      case '"':
        letter = '"';
        break;
      case '\\':
        letter = '\\';
        break;
      default:
        break;
    }
    if (letter != 0) {
      *destination++ = '\\';
      *destination++ = letter;
    } else if (*c < 0x20 || *c == 0x7F) {
      *destination++ = '\\';
      *destination++ = 'u';
      *destination++ = '0';
      *destination++ = '0';
      *destination++ = kHex[*c >> 4];
      *destination++ = kHex[*c & 0xF];
    } else {
      *destination++ = static_cast<char>(*c);
    }
  }
  return destination;
}

namespace {

size_t keyPartLength(const char* key) { return key ? jsonEscapedLength(key) + 3 : 0; }

char* writeKeyPart(char* at, const char* key) {
  if (!key) return at;
  *at++ = '"';
  at = jsonWriteEscaped(at, key);
  *at++ = '"';
  *at++ = ':';
  return at;
}

// Adds the key part followed by the `n` bytes of `literal`.
char* addLiteral(char* p, const char* key, const char* literal, size_t n) {
  char* at = jsonOpenGap(p, keyPartLength(key) + n);
  if (!at) return nullptr;
  at = writeKeyPart(at, key);
  std::memcpy(at, literal, n);
  return at + n;
}

// The writer loop: try the add, grow and retry until it fits; a failure
// nulls the writer, and a null writer does nothing.
template <class Add>
void writeLoop(tJsonWriter& w, Add add) {
  if (!w.position) return;
  for (;;) {
    char* end = add(w.position);
    if (end) {
      w.position = end;
      return;
    }
    w.position = w.grow ? w.grow(w.position, w.context) : nullptr;
    if (!w.position) return;
  }
}

}  // namespace

char* jsonAddString(char* p, const char* key, const char* value) {
  char* at = jsonOpenGap(p, keyPartLength(key) + jsonEscapedLength(value) + 2);
  if (!at) return nullptr;
  at = writeKeyPart(at, key);
  *at++ = '"';
  at = jsonWriteEscaped(at, value);
  *at++ = '"';
  return at;
}

char* jsonAddBoolean(char* p, const char* key, bool flag) {
  return flag ? addLiteral(p, key, "true", 4) : addLiteral(p, key, "false", 5);
}

char* jsonAddI32(char* p, const char* key, int32_t value) {
  char digits[64];
  const int n = std::snprintf(digits, sizeof digits, "%i", static_cast<int>(value));
  return addLiteral(p, key, digits, static_cast<size_t>(n));
}

char* jsonAddU32(char* p, const char* key, uint32_t value) {
  char digits[64];
  const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
  return addLiteral(p, key, digits, static_cast<size_t>(n));
}

char* jsonAddObject(char* p, const char* key) { return addLiteral(p, key, "{}", 2); }

char* jsonAddObjectGrowing(char* p, const char* key, tJsonGrow grow, void* context) {
  tJsonWriter w{p, grow, context};
  writeLoop(w, [key](char* at) { return jsonAddObject(at, key); });
  return w.position;
}

void jsonWriteString(tJsonWriter& w, const char* key, const char* value) {
  writeLoop(w, [key, value](char* at) { return jsonAddString(at, key, value); });
}

void jsonWriteBoolean(tJsonWriter& w, const char* key, bool flag) {
  writeLoop(w, [key, flag](char* at) { return jsonAddBoolean(at, key, flag); });
}

void jsonWriteI32(tJsonWriter& w, const char* key, int32_t value) {
  writeLoop(w, [key, value](char* at) { return jsonAddI32(at, key, value); });
}

void jsonWriteU32(tJsonWriter& w, const char* key, uint32_t value) {
  writeLoop(w, [key, value](char* at) { return jsonAddU32(at, key, value); });
}

void jsonBeginObject(tJsonWriter& w, const char* key) {
  writeLoop(w, [key](char* at) { return jsonAddObject(at, key); });
  if (w.position) --w.position;  // onto the new object's right brace
}

void jsonEndObject(tJsonWriter& w) {
  if (w.position) ++w.position;
}

// ---- document buffers -----------------------------------------------------

tJsonDocumentBuffer::~tJsonDocumentBuffer() { _memDelete(data_); }

bool tJsonDocumentBuffer::resize(size_t n) {
  if (n == size_) return true;
  if (n == 0) {
    _memDelete(data_);
    data_ = nullptr;
    size_ = 0;
    return true;
  }
  char* fresh = static_cast<char*>(_memNewUsingCRT(n));
  if (!fresh) {
    allocFailed_ = true;
    return false;
  }
  const size_t kept = n < size_ ? n : size_;
  if (kept != 0) std::memcpy(fresh, data_, kept);
  std::memset(fresh + kept, 0, n - kept);
  _memDelete(data_);
  data_ = fresh;
  size_ = n;
  return true;
}

tJsonWriter jsonBeginArrayDocument(tJsonDocumentBuffer& buffer) {
  tJsonWriter w{nullptr, growDocumentBuffer, &buffer};
  if (!buffer.resize(256)) return w;
  jsonSetText(buffer.data(), buffer.size(), "[]");
  w.position = buffer.data();
  return w;
}

char* growDocumentBuffer(char* position, void* buffer) {
  auto* b = static_cast<tJsonDocumentBuffer*>(buffer);
  if (!position || !b || !b->data() || b->size() > SIZE_MAX / 2) return nullptr;
  const size_t offset = static_cast<size_t>(position - b->data());
  if (!b->resize(b->size() * 2)) return nullptr;
  // Re-lay the free room: the old sentinel now lies inside it.
  if (!jsonSetText(b->data(), b->size(), nullptr)) return nullptr;
  return b->data() + offset;
}
