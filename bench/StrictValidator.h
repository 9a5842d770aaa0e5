// A strict JSON validator (RFC 8259 syntax, UTF-8 not checked, nesting
// bounded like ours): the comparison that does the same work as the
// library's validating read, no more. It converts no number, decodes no
// string and builds nothing; it only finds where a value ends.
#pragma once

#include <cstddef>

namespace bench {

class tStrictValidator {
 public:
  // The end of the value at `p` (after leading blanks), or null.
  static const char* value(const char* p) { return value(blanks(p), 0); }

 private:
  static constexpr unsigned kMaxDepth = 512;

  static const char* blanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  static const char* string(const char* p) {
    if (*p++ != '"') return nullptr;
    for (;;) {
      const unsigned char c = static_cast<unsigned char>(*p++);
      if (c == '"') return p;
      if (c < 0x20) return nullptr;  // control characters and the end of the text
      if (c != '\\') continue;
      switch (*p++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          for (int i = 0; i < 4; ++i) {
            if (!hex(*p++)) return nullptr;
          }
          break;
        default:
          return nullptr;
      }
    }
  }

  static const char* number(const char* p) {
    if (*p == '-') ++p;
    if (*p == '0') {
      ++p;
    } else if (digit(*p)) {
      while (digit(*p)) ++p;
    } else {
      return nullptr;
    }
    if (*p == '.') {
      if (!digit(*++p)) return nullptr;
      while (digit(*p)) ++p;
    }
    if (*p == 'e' || *p == 'E') {
      ++p;
      if (*p == '+' || *p == '-') ++p;
      if (!digit(*p)) return nullptr;
      while (digit(*p)) ++p;
    }
    return p;
  }

  static const char* literal(const char* p, const char* word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (p[i] != word[i]) return nullptr;
    }
    return p + n;
  }

  static const char* container(const char* p, unsigned depth, bool object) {
    const char close = object ? '}' : ']';
    p = blanks(p + 1);
    if (*p == close) return p + 1;
    for (;;) {
      if (object) {
        p = string(p);
        if (p == nullptr) return nullptr;
        p = blanks(p);
        if (*p++ != ':') return nullptr;
        p = blanks(p);
      }
      p = value(p, depth + 1);
      if (p == nullptr) return nullptr;
      p = blanks(p);
      if (*p == close) return p + 1;
      if (*p++ != ',') return nullptr;
      p = blanks(p);
    }
  }

  static const char* value(const char* p, unsigned depth) {
    switch (*p) {
      case '"':
        return string(p);
      case '{':
      case '[':
        return depth >= kMaxDepth ? nullptr : container(p, depth, *p == '{');
      case 't':
        return literal(p, "true", 4);
      case 'f':
        return literal(p, "false", 5);
      case 'n':
        return literal(p, "null", 4);
      default:
        return number(p);
    }
  }
};

}  // namespace bench
