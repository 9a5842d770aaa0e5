#include "tJson.h"

#include <cerrno>
#include <cstdlib>

namespace kelra {

tJson tJson::string(std::string text) {
  tJson v(kString);
  v.text_ = std::move(text);
  return v;
}

tJson tJson::number(int64_t value) {
  tJson v(kNumber);
  v.text_ = std::to_string(value);
  return v;
}

tJson tJson::boolean(bool flag) {
  tJson v(kBool);
  v.flag_ = flag;
  return v;
}

bool tJson::toInt64(int64_t& out) const {
  if (kind_ != kNumber || text_.find_first_of(".eE") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text_.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  out = value;
  return true;
}

const tJson* tJson::find(const std::string& name) const {
  for (const auto& member : members_) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

std::string jsonQuote(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

std::string tJson::write() const {
  switch (kind_) {
    case kNull:
      return "null";
    case kBool:
      return flag_ ? "true" : "false";
    case kNumber:
      return text_;
    case kString:
      return jsonQuote(text_);
    case kArray: {
      std::string out = "[";
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += ',';
        out += items_[i].write();
      }
      return out + ']';
    }
    case kObject: {
      std::string out = "{";
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out += ',';
        out += jsonQuote(members_[i].first) + ':' + members_[i].second.write();
      }
      return out + '}';
    }
  }
  return "null";
}

// Recursive descent over one text; depth is bounded so that no script line
// can exhaust the stack.
class tJsonParser {
 public:
  explicit tJsonParser(const std::string& text) : s_(text) {}

  bool parseDocument(tJson& out, std::string& error) {
    blanks();
    if (!value(out, 0)) {
      error = error_ + " at column " + std::to_string(at_ + 1);
      return false;
    }
    blanks();
    if (at_ != s_.size()) {
      error = "unexpected text after the value at column " + std::to_string(at_ + 1);
      return false;
    }
    return true;
  }

 private:
  static constexpr int kMaxDepth = 256;

  bool fail(const char* message) {
    error_ = message;
    return false;
  }
  void blanks() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
      ++at_;
    }
  }
  bool literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(at_, n, word) != 0) return fail("invalid value");
    at_ += n;
    return true;
  }

  bool value(tJson& out, int depth) {
    if (depth > kMaxDepth) return fail("nested too deeply");
    if (at_ >= s_.size()) return fail("missing value");
    char c = s_[at_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out = tJson(tJson::kString);
      return string(out.text_);
    }
    if (c == 't') {
      out = tJson::boolean(true);
      return literal("true");
    }
    if (c == 'f') {
      out = tJson::boolean(false);
      return literal("false");
    }
    if (c == 'n') {
      out = tJson();
      return literal("null");
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    return fail("invalid value");
  }

  bool number(tJson& out) {
    size_t start = at_;
    if (s_[at_] == '-') ++at_;
    size_t digits = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    if (at_ == digits) return fail("invalid number");
    if (at_ < s_.size() && s_[at_] == '.') {
      size_t fraction = ++at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      if (at_ == fraction) return fail("invalid number");
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      size_t exponent = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      if (at_ == exponent) return fail("invalid number");
    }
    out = tJson(tJson::kNumber);
    out.text_ = s_.substr(start, at_ - start);
    return true;
  }

  static void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool hex4(uint32_t& code) {
    if (at_ + 4 > s_.size()) return fail("invalid escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid escape");
      }
    }
    return true;
  }

  bool string(std::string& out) {
    ++at_;  // opening quote
    while (true) {
      if (at_ >= s_.size()) return fail("unterminated string");
      char c = s_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return fail("invalid escape");
      char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && s_.compare(at_, 2, "\\u") == 0) {
            size_t back = at_;
            at_ += 2;
            uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              at_ = back;
            }
          }
          appendUtf8(out, code);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  bool array(tJson& out, int depth) {
    out = tJson(tJson::kArray);
    ++at_;
    blanks();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    while (true) {
      tJson item;
      blanks();
      if (!value(item, depth + 1)) return false;
      out.items_.push_back(std::move(item));
      blanks();
      if (at_ >= s_.size()) return fail("unterminated array");
      char c = s_[at_++];
      if (c == ']') return true;
      if (c != ',') {
        --at_;
        return fail("expected ',' or ']'");
      }
    }
  }

  bool object(tJson& out, int depth) {
    out = tJson(tJson::kObject);
    ++at_;
    blanks();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    while (true) {
      blanks();
      if (at_ >= s_.size() || s_[at_] != '"') return fail("expected a member name");
      std::string name;
      if (!string(name)) return false;
      blanks();
      if (at_ >= s_.size() || s_[at_] != ':') return fail("expected ':'");
      ++at_;
      blanks();
      tJson item;
      if (!value(item, depth + 1)) return false;
      out.members_.emplace_back(std::move(name), std::move(item));
      blanks();
      if (at_ >= s_.size()) return fail("unterminated object");
      char c = s_[at_++];
      if (c == '}') return true;
      if (c != ',') {
        --at_;
        return fail("expected ',' or '}'");
      }
    }
  }

  const std::string& s_;
  size_t at_ = 0;
  std::string error_;
};

bool parseJson(const std::string& text, tJson& out, std::string& error) {
  tJsonParser parser(text);
  return parser.parseDocument(out, error);
}

}  // namespace kelra
