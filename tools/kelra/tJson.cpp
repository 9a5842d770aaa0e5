#include "tJson.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "vesk/Json.h"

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

// Scripts carry int64-wide decimal values (status codes, counts up to
// UINT32_MAX that must be told apart from larger ones), which the library's
// int32 reader neither covers nor reads in base 10 alone ("010" is octal
// there), so the token the library delimited is converted here.
bool tJson::toInt64(int64_t& out) const {
  if (kind_ != kNumber || text_.find_first_of(".eE") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text_.c_str(), &end, 10);
  if (errno != 0 || end == text_.c_str() || *end != '\0') return false;
  out = value;
  return true;
}

const tJson* tJson::find(const std::string& name) const {
  for (const auto& member : members_) {
    if (member.first == name) return &member.second;
  }
  return nullptr;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipBlanks(const char* p) {
  while (isBlank(*p)) ++p;
  return p;
}

// The bytes of a string value or key with its escapes resolved.
std::string decoded(const char* position, uint64_t size) {
  tJsonValue raw{};
  raw.kind = kJsonString;
  raw.position = position;
  raw.size = size;
  tJsonDecoder d = jsonDecoderFor(raw);
  std::string out;
  // Every call consumes raw bytes or a pending one, so the loop ends.
  while (d.remaining != 0 || d.pending != 0) out += static_cast<char>(jsonNextChar(d));
  return out;
}

// Where a reading error lies: inside a string or not, the innermost open
// bracket, and the last byte before it that is neither blank nor inside a
// string. The library reports an error's kind and position only; this names
// it the way a reader of the script line wants it.
struct tErrorContext {
  bool inString = false;
  char container = 0;
  char last = 0;
};

tErrorContext contextOf(const char* text, const char* at) {
  tErrorContext c;
  std::string open;
  for (const char* p = text; p < at; ++p) {
    if (c.inString) {
      if (*p == '\\' && p + 1 < at) {
        ++p;
      } else if (*p == '"') {
        c.inString = false;
        c.last = '"';
      }
      continue;
    }
    if (*p == '"') {
      c.inString = true;
    } else if (*p == '{' || *p == '[') {
      open.push_back(*p);
    } else if ((*p == '}' || *p == ']') && !open.empty()) {
      open.pop_back();
    }
    if (!isBlank(*p) && *p != '"') c.last = *p;
  }
  c.container = open.empty() ? 0 : open.back();
  return c;
}

// `end` is the text's end; the library also stops at a NUL byte inside it.
const char* errorMessage(const char* text, const char* end, const tJsonValue& error) {
  const char* at = error.position;
  const bool atEnd = at == end;
  const tErrorContext c = contextOf(text, at);
  const bool inObject = c.container == '{';
  switch (error.size) {
    case kJsonBadEscape:
      return "invalid escape";
    case kJsonMissingColon:
      return "expected ':'";
    case kJsonMissingSeparator:
      return inObject ? "expected ',' or '}'" : "expected ',' or ']'";
    case kJsonTrailingComma:
      return inObject ? "expected a member name" : "invalid value";
    case kJsonBadObject:
    case kJsonBadArray:
      if (*at != '\0') return "nested too deeply";
      if (c.last == '{') return "expected a member name";
      if (c.last == '[') return atEnd ? "missing value" : "invalid value";
      if (!atEnd)
        return error.size == kJsonBadObject ? "expected ',' or '}'" : "expected ',' or ']'";
      return error.size == kJsonBadObject ? "unterminated object" : "unterminated array";
    default:
      break;
  }
  if (c.inString) return atEnd ? "unterminated string" : "control character in string";
  if (inObject && (c.last == '{' || c.last == ',')) return "expected a member name";
  if (atEnd) return "missing value";
  if (*at == '-' || (*at >= '0' && *at <= '9')) return "invalid number";
  return "invalid value";
}

// The column (from 1) kelra has always named: a bad byte inside a string is
// named by the column after it, and a \u escape with fewer than four bytes left by
// the column of its first digit.
size_t errorColumn(const char* text, const char* end, const tJsonValue& error) {
  const char* at = error.position;
  const size_t column = static_cast<size_t>(at - text) + 1;
  if (error.size == kJsonBadEscape) {
    for (int k = 1; k <= 4 && at - k > text; ++k) {
      if (at[-k] == 'u' && at[-k - 1] == '\\') {
        const char* digits = at - k + 1;
        return end - digits < 4 ? static_cast<size_t>(digits - text) + 1 : column + 1;
      }
      if (k == 1 && at[-1] == '\\') break;
    }
    return at == end ? column : column + 1;
  }
  if (at != end && error.size == kJsonBadString && contextOf(text, at).inString) return column + 1;
  return column;
}

}  // namespace

// Copies a text the library has accepted into a tree.
class tJsonTree {
 public:
  // Returns the position after the value at p, or null.
  static const char* build(const char* p, tJson& out) {
    if (*p == '{') return object(p, out);
    if (*p == '[') return array(p, out);
    tJsonValue v{};
    const char* end = jsonParseValue(p, &v);
    if (!end) return nullptr;
    switch (v.kind) {
      case kJsonString:
        out = tJson(tJson::kString);
        out.text_ = decoded(v.position, v.size);
        break;
      case kJsonNumber:
        out = tJson(tJson::kNumber);
        out.text_.assign(v.position, static_cast<size_t>(v.size));
        break;
      case kJsonBoolean:
        out = tJson::boolean(v.flag != 0);
        break;
      case kJsonNull:
        out = tJson();
        break;
      default:
        return nullptr;
    }
    return end;
  }

 private:
  static const char* object(const char* p, tJson& out) {
    out = tJson(tJson::kObject);
    tJsonView key{};
    const char* at = jsonFirstMember(p, &key);
    const char* end = p + 1;
    while (at != nullptr) {
      tJson item;
      end = build(at, item);
      if (!end) return nullptr;
      out.members_.emplace_back(decoded(key.position, key.size), std::move(item));
      at = jsonNextMember(end, &key);
    }
    end = skipBlanks(end);
    return *end == '}' ? end + 1 : nullptr;
  }

  static const char* array(const char* p, tJson& out) {
    out = tJson(tJson::kArray);
    p = skipBlanks(p + 1);
    if (*p == ']') return p + 1;
    for (;;) {
      tJson item;
      p = build(p, item);
      if (!p) return nullptr;
      out.items_.push_back(std::move(item));
      p = skipBlanks(p);
      if (*p == ']') return p + 1;
      if (*p != ',') return nullptr;
      p = skipBlanks(p + 1);
    }
  }
};

bool parseJson(const std::string& text, tJson& out, std::string& error) {
  const char* const s = text.c_str();
  const char* const p = skipBlanks(s);
  tJsonValue r{};
  const char* end = jsonParseValue(p, &r);
  if (!end) {
    error = std::string(errorMessage(s, s + text.size(), r)) + " at column " +
            std::to_string(errorColumn(s, s + text.size(), r));
    return false;
  }
  // The library stops at a NUL byte; one inside the line is text after the value.
  end = skipBlanks(end);
  if (end != s + text.size()) {
    error = "unexpected text after the value at column " + std::to_string(end - s + 1);
    return false;
  }
  tJson value;
  if (!tJsonTree::build(p, value)) {
    error = "invalid value at column " + std::to_string(p - s + 1);
    return false;
  }
  out = std::move(value);
  return true;
}

namespace {

// A text as a JSON string, quotes included. The library escapes C strings,
// so a NUL byte inside the text is written as its escape between the pieces
// the library escapes.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  size_t from = 0;
  for (;;) {
    const size_t nul = text.find('\0', from);
    const std::string piece = text.substr(from, nul == std::string::npos ? nul : nul - from);
    const size_t at = out.size();
    out.resize(at + jsonEscapedLength(piece.c_str()));
    jsonWriteEscaped(&out[at], piece.c_str());
    if (nul == std::string::npos) break;
    out += "\\u0000";
    from = nul + 1;
  }
  return out + '"';
}

// Adds one item (key null in an array) with the library's add operations;
// a failure leaves the writer's position null.
void addItem(tJsonWriter& w, const char* key, const tJson& value) {
  if (value.isString() && value.text().find('\0') == std::string::npos) {
    jsonWriteString(w, key, value.text().c_str());
  } else if (value.isBool()) {
    jsonWriteBoolean(w, key, value.flag());
  } else {
    // Numbers keep their text; containers (and strings holding a NUL) are
    // written whole and added as one item, so the text moves once per level.
    const std::string text = value.write();
    while (w.position) {
      char* next = jsonAddRaw(w.position, key, text.data(), text.size());
      if (next) {
        w.position = next;
        return;
      }
      w.position = w.grow(w.position, w.context);
    }
  }
}

}  // namespace

std::string tJson::write() const {
  switch (kind_) {
    case kNull:
      return "null";
    case kBool:
      return flag_ ? "true" : "false";
    case kNumber:
      return text_;
    case kString:
      return quoted(text_);
    case kArray:
    case kObject:
      break;
  }
  tJsonDocumentBuffer buffer;
  tJsonWriter w{nullptr, growDocumentBuffer, &buffer};
  if (buffer.resize(256) &&
      jsonSetText(buffer.data(), buffer.size(), kind_ == kObject ? "{}" : "[]")) {
    w.position = buffer.data();
  }
  if (kind_ == kArray) {
    for (const tJson& item : items_) addItem(w, nullptr, item);
  } else {
    for (const auto& member : members_) addItem(w, member.first.c_str(), member.second);
  }
  if (!w.position) throw std::bad_alloc();
  return std::string(buffer.data());
}

}  // namespace kelra
