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

// Bytes that end a run of plain string bytes: the quote, the backslash and
// the control bytes (NUL among them) and 0x7F.
struct tStringSpecial {
  bool special[256];
  constexpr tStringSpecial() : special() {
    for (int c = 0; c < 0x20; ++c) special[c] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('\\')] = true;
    special[0x7F] = true;
  }
  constexpr bool operator[](unsigned char c) const { return special[c]; }
};
constexpr tStringSpecial kStringSpecial;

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
const char* parseContainer(const char* p, tJsonValue* r, unsigned depth, bool isObject,
                           tJsonMemberVisitor visit = nullptr, void* context = nullptr,
                           tJsonNestedVisitor nested = nullptr) {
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
      tJsonValue key;
      if (isObject) {
        p = jsonParseString(p, in);
        if (!p) return nestedFailure(r, inner);
        if (visit) key = inner;
        p = skipBlanks(p);
        if (*p != ':') return fail(r, p, kJsonMissingColon);
        p = skipBlanks(p + 1);
      }
      tJsonMemberVisitor innerVisit = nullptr;
      void* innerContext = nullptr;
      if (nested != nullptr && *p == '{') innerVisit = nested(context, key, &innerContext);
      if (innerVisit != nullptr) {
        // parseValue's steps for an object, telling its members.
        if (depth + 1 >= kMaxDepth) {
          fail(&inner, p, kJsonBadObject);
          return nestedFailure(r, inner);
        }
        inner = tJsonValue{};
        p = parseContainer(p, &inner, depth + 1, true, innerVisit, innerContext);
      } else {
        p = parseValue(p, in, depth + 1);
      }
      if (!p) return nestedFailure(r, inner);
      if (visit) visit(context, key, inner);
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

// Only the parser for the value's first byte can succeed; the others fail
// at p itself. Of the errors, the string parser's at p comes first, and only
// a container's error lies further on, so the record is the one that trying
// every parser in turn and keeping the furthest error would leave.
const char* parseValue(const char* p, tJsonValue* r, unsigned depth) {
  if (depth >= kMaxDepth && (*p == '{' || *p == '[')) {
    return fail(r, p, *p == '{' ? kJsonBadObject : kJsonBadArray);
  }
  if (r) *r = tJsonValue{};
  const char* end = nullptr;
  switch (*p) {
    case '"':
      return jsonParseString(p, r);
    case '{':
      return parseContainer(p, r, depth, true);
    case '[':
      return parseContainer(p, r, depth, false);
    case 't':
    case 'f':
      end = jsonParseBoolean(p, r);
      break;
    case 'n':
      end = jsonParseNull(p, r);
      break;
    default:
      if (*p == '-' || isDigit(*p)) end = jsonParseNumber(p, r);
      break;
  }
  if (end) return end;
  if (r) *r = tJsonValue{};
  return fail(r, p, kJsonBadString);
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
    // Plain bytes first, four at a time; the NUL is special and ends a run.
    while (!kStringSpecial[static_cast<unsigned char>(p[0])]) {
      if (kStringSpecial[static_cast<unsigned char>(p[1])]) {
        p += 1;
        break;
      }
      if (kStringSpecial[static_cast<unsigned char>(p[2])]) {
        p += 2;
        break;
      }
      if (kStringSpecial[static_cast<unsigned char>(p[3])]) {
        p += 3;
        break;
      }
      p += 4;
    }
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

const char* jsonParseObjectMembers(const char* p, tJsonValue* r, tJsonMemberVisitor visit,
                                   void* context) {
  if (*p != '{') return jsonParseValue(p, r);
  *r = tJsonValue{};
  return parseContainer(p, r, 0, true, visit, context);
}

const char* jsonParseObjectMembersNested(const char* p, tJsonValue* r, tJsonMemberVisitor visit,
                                         tJsonNestedVisitor nested, void* context) {
  if (*p != '{') return jsonParseValue(p, r);
  *r = tJsonValue{};
  return parseContainer(p, r, 0, true, visit, context, nested);
}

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
  if (!number.isFloat && isDigit(number.position[0])) {
    // Up to nine digits and no sign need none of the scan's cases.
    uint32_t value = 0;
    const char* p = number.position;
    for (int i = 0; i < 9 && isDigit(*p); ++i, ++p)
      value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (!isDigit(*p)) {
      *out = value;
      return true;
    }
  }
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
  // Free room: the zero bytes after the NUL. Each byte is read only after
  // the one before it was zero, so the scan never passes the sentinel.
  const char* free = nul + 1;
  size_t room = 0;
  while (room + 4 <= n && free[room] == '\0' && free[room + 1] == '\0' && free[room + 2] == '\0' &&
         free[room + 3] == '\0') {
    room += 4;
  }
  while (room < n && free[room] == '\0') ++room;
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

namespace {

// Bytes written as themselves by the escaping writer (0 in the table), and
// the escape letter of the two-byte forms; 'u' marks the \u00XX form.
struct tEscapes {
  char letter[256];
  constexpr tEscapes() : letter() {
    for (int c = 0; c < 0x20; ++c) letter[c] = 'u';
    letter[0x7F] = 'u';
    letter[0x08] = 'b';
    letter[0x09] = 't';
    letter[0x0A] = 'n';
    letter[0x0C] = 'f';
    letter[0x0D] = 'r';
    letter[static_cast<unsigned char>('"')] = '"';
    letter[static_cast<unsigned char>('\\')] = '\\';
    letter[0] = 0;  // the NUL ends the text
  }
};
constexpr tEscapes kEscapes;

// Length of the run of bytes from `c` that are written unchanged.
size_t plainRun(const unsigned char* c) {
  const unsigned char* q = c;
  while (*q != 0 && kEscapes.letter[*q] == 0) ++q;
  return static_cast<size_t>(q - c);
}

}  // namespace

size_t jsonEscapedLength(const char* text) {
  size_t n = 0;
  if (!text) return 0;
  const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    const size_t run = plainRun(c);
    n += run;
    c += run;
    if (*c == 0) return n;
    n += kEscapes.letter[*c] == 'u' ? 6 : 2;
    ++c;
  }
}

char* jsonWriteEscaped(char* destination, const char* text) {
  if (!text) return destination;
  static const char kHex[] = "0123456789abcdef";
  const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
  for (;;) {
    const size_t run = plainRun(c);
    std::memcpy(destination, c, run);
    destination += run;
    c += run;
    if (*c == 0) return destination;
    const char letter = kEscapes.letter[*c];
    *destination++ = '\\';
    *destination++ = letter;
    if (letter == 'u') {
      *destination++ = '0';
      *destination++ = '0';
      *destination++ = kHex[*c >> 4];
      *destination++ = kHex[*c & 0xF];
    }
    ++c;
  }
}

namespace {

// The decimal digits of "%u" and "%i" (no locale touches either), without
// the formatted-output machinery; returns the length, no NUL written.
size_t formatU32(char* out, uint32_t value) {
  if (value < 10) {
    out[0] = static_cast<char>('0' + value);
    return 1;
  }
  char reversed[10];
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

size_t formatI32(char* out, int32_t value) {
  if (value >= 0) return formatU32(out, static_cast<uint32_t>(value));
  out[0] = '-';
  return 1 + formatU32(out + 1, 0u - static_cast<uint32_t>(value));
}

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
  char digits[16];
  const size_t n = formatI32(digits, value);
  return addLiteral(p, key, digits, n);
}

char* jsonAddU32(char* p, const char* key, uint32_t value) {
  char digits[16];
  const size_t n = formatU32(digits, value);
  return addLiteral(p, key, digits, n);
}

char* jsonAddObject(char* p, const char* key) { return addLiteral(p, key, "{}", 2); }

char* jsonAddRaw(char* p, const char* key, const char* text, size_t n) {
  return addLiteral(p, key, text, n);
}

size_t jsonFormatU32(char* out, uint32_t value) { return formatU32(out, value); }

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
  const size_t oldSize = b->size();
  if (!b->resize(oldSize * 2)) return nullptr;
  // Re-lay the free room: the old sentinel now lies inside it. The added
  // half is zero already, so only the old part after the NUL is cleared, as
  // jsonSetText would leave it.
  char* data = b->data();
  const void* nul = std::memchr(data, 0, oldSize);
  // Without a NUL in the old part the text ends at the added half's first
  // byte.
  const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : oldSize;
  if (b->size() - n <= 1) return nullptr;
  if (oldSize > n + 1) std::memset(data + n + 1, 0, oldSize - n - 1);
  data[b->size() - 1] = static_cast<char>(kJsonSentinel);
  return data + offset;
}
