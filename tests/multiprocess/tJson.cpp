/*
 * Reads JSON text into a tree of tJson values, looks values up in it and writes it back as text.
 * The reader goes through the text once by recursive descent: each parsing method starts with
 * `at_` on the first byte of its construct and leaves it just past the end, or records an error
 * and returns false, which every caller passes straight up. An object keeps its names and values
 * in two parallel lists, and a number keeps its source text, so `dump` preserves member order and
 * number spelling.
 */
#include "tJson.h"

#include <cstdio>
#include <cstdlib>

namespace nModel {

// Good for one `read` only, since `at_` is never rewound. It keeps a reference to the text, which
// must outlive it.
class tJsonReader {
 public:
  explicit tJsonReader(const std::string& text) : s_(text) {}

  bool read(tJson& out, std::string& error) {
    skipBlanks();
    if (!value(out, 0)) {
      // The offset is where reading stopped, which may be just past the offending byte. `out` may
      // be partly filled by then.
      error = error_ + " at offset " + std::to_string(at_);
      return false;
    }
    skipBlanks();
    // Only blanks may follow the value: "1 2" fails at offset 2.
    if (at_ != s_.size()) {
      error = "text after the value at offset " + std::to_string(at_);
      return false;
    }
    return true;
  }

 private:
  // Bounds the recursion, and so the stack used by hostile or broken input. The outermost value
  // has depth 0, so 65 nested arrays are read and a 66th is refused.
  static constexpr int kMaxDepth = 64;

  bool fail(const char* what) {
    error_ = what;
    return false;
  }
  void skipBlanks() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
      ++at_;
    }
  }
  bool literal(const char* word) {
    size_t n = 0;
    while (word[n] != '\0') ++n;
    // `compare` clamps to the text that is left, so a cut-off "tru" simply differs. Bytes after
    // the word are left for the caller, which refuses the x of "truex".
    if (s_.compare(at_, n, word) != 0) return fail("bad literal");
    at_ += n;
    return true;
  }
  // Chooses by the first byte alone. `out` must be a fresh value, because `array` and `object`
  // append to it without clearing.
  bool value(tJson& out, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    if (at_ >= s_.size()) return fail("missing value");
    const char c = s_[at_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.kind_ = tJson::kString;
      return string(out.text_);
    }
    if (c == 't' || c == 'f') {
      out.kind_ = tJson::kBool;
      out.bool_ = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out.kind_ = tJson::kNull;
      return literal("null");
    }
    // Any other byte lands here too, so a stray letter is reported as "bad value".
    return number(out);
  }
  bool number(tJson& out) {
    const size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    size_t digits = 0;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_, ++digits;
    // A digit is required before any point or exponent, so "-" and ".5" are refused.
    if (digits == 0) return fail("bad value");
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    }
    out.kind_ = tJson::kNumber;
    // Kept as text rather than converted, so large integers lose no digits to a double.
    out.text_ = s_.substr(start, at_ - start);
    return true;
  }
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool string(std::string& out) {
    ++at_;  // the opening quote
    out.clear();
    while (at_ < s_.size() && s_[at_] != '"') {
      char c = s_[at_++];
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
      // refused as control bytes.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control byte in a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_ >= s_.size()) return fail("unterminated escape");
      c = s_[at_++];
      switch (c) {
        case '"':
        case '\\':
        case '/':
          out.push_back(c);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // Checked once here because the loop below reads four bytes without testing for the end.
          if (at_ + 4 > s_.size()) return fail("short \\u escape");
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(s_[at_++]);
            if (d < 0) return fail("bad \\u escape");
            code = code * 16 + static_cast<unsigned>(d);
          }
          // The names compared here are ASCII; other code points are kept
          // as UTF-8 of the unit itself.
          if (code < 0x80) {
            out.push_back(static_cast<char>(code));
          } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          }
          break;
        }
        default:
          return fail("bad escape");
      }
    }
    if (at_ >= s_.size()) return fail("unterminated string");
    ++at_;  // the closing quote
    return true;
  }
  bool array(tJson& out, int depth) {
    out.kind_ = tJson::kArray;
    ++at_;
    skipBlanks();
    // The empty array is handled apart because the loop insists on a value after "[" and after
    // each comma; "[1,]" is therefore refused.
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skipBlanks();
      out.elements_.emplace_back();
      // The reference stays valid during the call, as nested values grow their own lists and not
      // this one.
      if (!value(out.elements_.back(), depth + 1)) return false;
      skipBlanks();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return true;
      }
      return fail("expected , or ] in an array");
    }
  }
  bool object(tJson& out, int depth) {
    out.kind_ = tJson::kObject;
    ++at_;
    skipBlanks();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skipBlanks();
      if (at_ >= s_.size() || s_[at_] != '"') return fail("expected a member name");
      std::string name;
      if (!string(name)) return false;
      skipBlanks();
      if (at_ >= s_.size() || s_[at_] != ':') return fail("expected : after a member name");
      ++at_;
      skipBlanks();
      // Name and value are appended together so that one index serves both lists. Repeated names
      // are all kept.
      out.names_.push_back(std::move(name));
      out.elements_.emplace_back();
      if (!value(out.elements_.back(), depth + 1)) return false;
      skipBlanks();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return true;
      }
      return fail("expected , or } in an object");
    }
  }

  const std::string& s_;
  size_t at_ = 0;
  std::string error_;
};

bool tJson::parse(const std::string& text, tJson& out, std::string& error) {
  // Clears what an earlier parse left, since the reader only appends.
  out = tJson();
  return tJsonReader(text).read(out, error);
}

int64_t tJson::integer() const {
  if (kind_ != kNumber) return 0;
  for (char c : text_) {
    // Fractions and exponents give 0 rather than a prefix: strtoll would read "1e3" as 1. As
    // non-numbers also give 0, a caller that must tell them from a real zero has to check the
    // kind.
    if (c == '.' || c == 'e' || c == 'E') return 0;
  }
  return std::strtoll(text_.c_str(), nullptr, 10);
}

const tJson* tJson::find(const std::string& name) const {
  if (kind_ != kObject) return nullptr;
  for (size_t i = 0; i < names_.size(); ++i) {
    // The first of repeated names wins.
    if (names_[i] == name) return &elements_[i];
  }
  return nullptr;
}

const tJson& tJson::operator[](const std::string& name) const {
  // One shared null value, so the returned reference stays valid and lookups can be chained
  // through absent members.
  static const tJson none;
  const tJson* found = find(name);
  return found != nullptr ? *found : none;
}

std::string tJson::dump() const {
  switch (kind_) {
    case kNull:
      return "null";
    case kBool:
      return bool_ ? "true" : "false";
    case kNumber:
      return text_;
    case kString:
      return jsonQuote(text_);
    case kArray: {
      std::string out = "[";
      for (size_t i = 0; i < elements_.size(); ++i) {
        if (i > 0) out += ',';
        out += elements_[i].dump();
      }
      return out + "]";
    }
    case kObject: {
      std::string out = "{";
      for (size_t i = 0; i < elements_.size(); ++i) {
        if (i > 0) out += ',';
        out += jsonQuote(names_[i]) + ":" + elements_[i].dump();
      }
      return out + "}";
    }
  }
  return "null";
}

std::string jsonQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      // The escape takes six characters and the terminator, seven of the eight bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      // Bytes from 0x80 up pass through unchanged, which keeps UTF-8 intact.
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace nModel
