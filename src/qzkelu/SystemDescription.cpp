/*
 * Turns description text into tBusDescription records in one forward pass, without building a tree
 * in between. Walkers for objects and arrays handle the punctuation and call back for every member
 * or element; the callbacks read the value and return the position after it, or null once a
 * failure has been recorded. The path of the current member travels down with the calls, so an
 * error can name its place. Since the scanning stops at a NUL, the reader compares its final
 * position with the real end of the text. Helpers convert codes back to text and load files with
 * their NUL bytes intact.
 */
#include "qzkelu/SystemDescription.h"

#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "vesk/Json.h"

namespace nQzkeluSim {

namespace {

// A NUL is no blank, so the scan stops at the terminator at the latest. This is why the text must
// be followed by a NUL.
const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return p;
}

const char* syntaxProblem(uint64_t kind) {
  switch (kind) {
    case kJsonBadString:
      return "bad string or value";
    case kJsonBadObject:
      return "bad object";
    case kJsonBadArray:
      return "bad array";
    case kJsonMissingColon:
      return "missing colon";
    case kJsonMissingSeparator:
      return "missing separator";
    case kJsonBadEscape:
      return "bad escape";
    case kJsonTrailingComma:
      return "trailing comma";
    default:
      return "bad value";
  }
}

// Decodes a string value; false when it holds a NUL or a bad escape.
bool decode(const tJsonValue& string, std::string& out) {
  // jsonNextChar gives 0 at the regular end and also where decoding stops early. The two counters
  // in the return line tell these apart: anything left over means that the string was not used up.
  out.clear();
  tJsonDecoder d = jsonDecoderFor(string);
  for (;;) {
    const unsigned char c = jsonNextChar(d);
    if (c == 0) break;
    out.push_back(static_cast<char>(c));
  }
  return d.remaining == 0 && d.pending == 0;
}

// Packs the first character into the highest byte, so "trig" becomes 0x74726967. A fifth character
// would push the first one out, hence the length check in readCode.
uint32_t codeOf(const std::string& text) {
  uint32_t code = 0;
  for (unsigned char c : text) code = (code << 8) | c;
  return code;
}

// One pass over a description. Every failure records the first error only
// and makes the walk return null.
class tReader {
 public:
  // The parsers stop at the first NUL; `end_` is where the text really ends.
  tReader(const char* text, size_t size) : text_(text), end_(text + size) {}

  bool read(tSystemDescription& out);
  std::string& error() { return error_; }

 private:
  bool readWhole(tSystemDescription& out);
  const char* fail(const std::string& path, const char* at, const std::string& problem);
  const char* failValue(const std::string& path, const char* at, const tJsonValue& value);

  // The callback of either walker gets the path and the start of a value. It must return the
  // position just after that value, or null after calling fail.
  template <class tMember>
  const char* walkObject(const char* p, const std::string& path, tMember&& member);
  template <class tElement>
  const char* walkArray(const char* p, const std::string& path, tElement&& element);

  const char* readText(const char* p, const std::string& path, std::string& out);
  const char* readCode(const char* p, const std::string& path, uint32_t& out);
  const char* readUnsigned(const char* p, const std::string& path, uint32_t max, uint32_t& out);
  const char* readBus(const char* p, const std::string& path, tBusDescription& bus);

  const char* text_;
  const char* end_;
  // Where the recorded error lies; read() compares it with the first NUL.
  const char* failedAt_ = nullptr;
  bool whole_ = false;  // the description was read to its end
  std::string error_;
};

// Finds line and column by counting again from the start of the text, which costs time only on
// failure. Columns count bytes: in "{\n  x" the x is at 2:3. Returning null lets callers fail and
// return in one statement.
const char* tReader::fail(const std::string& path, const char* at, const std::string& problem) {
  failedAt_ = at;
  uint32_t line = 1;
  uint32_t column = 1;
  for (const char* q = text_; q < at && *q != '\0'; ++q) {
    if (*q == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  // An empty path means the outermost object, which has no name of its own.
  error_ = (path.empty() ? std::string("description") : path) + ": " + problem + " at " +
           std::to_string(line) + ":" + std::to_string(column);
  return nullptr;
}

const char* tReader::failValue(const std::string& path, const char* at, const tJsonValue& value) {
  // For a parse error the value's fields change meaning: size carries the kind of error and
  // position the exact place, which is more precise than the start of the value.
  if (value.kind == kJsonError) return fail(path, value.position, syntaxProblem(value.size));
  return fail(path, at, "bad value");
}

template <class tMember>
const char* tReader::walkObject(const char* p, const std::string& path, tMember&& member) {
  if (*p != '{') return fail(path, p, "expected an object");
  p = skipBlanks(p + 1);
  if (*p == '}') return p + 1;
  for (;;) {
    tJsonValue key;
    const char* afterKey = jsonParseString(p, &key);
    if (afterKey == nullptr) return failValue(path, p, key);
    std::string name;
    if (!decode(key, name)) return fail(path, p, "bad member name");
    // The outermost members get no leading dot, so a nested path reads "buses[0].name".
    const std::string memberPath = path.empty() ? name : path + "." + name;
    p = skipBlanks(afterKey);
    if (*p != ':') return fail(memberPath, p, "missing colon");
    p = skipBlanks(p + 1);
    p = member(name, memberPath, p);
    // The callback has already recorded its error; a second fail here would overwrite it with a
    // vaguer one.
    if (p == nullptr) return nullptr;
    p = skipBlanks(p);
    if (*p == '}') return p + 1;
    if (*p != ',')
      return fail(path, p, *p == '\0' ? "unexpected end of text" : "missing separator");
    p = skipBlanks(p + 1);
    // Checked before the loop goes round, since the brace would otherwise be reported as a bad
    // member name.
    if (*p == '}') return fail(path, p, "trailing comma");
  }
}

template <class tElement>
const char* tReader::walkArray(const char* p, const std::string& path, tElement&& element) {
  if (*p != '[') return fail(path, p, "expected an array");
  p = skipBlanks(p + 1);
  if (*p == ']') return p + 1;
  for (size_t index = 0;; ++index) {
    // The index becomes part of the path, giving "buses[1].lines[2]" for the third line of the
    // second bus.
    p = element(path + "[" + std::to_string(index) + "]", p);
    if (p == nullptr) return nullptr;
    p = skipBlanks(p);
    if (*p == ']') return p + 1;
    if (*p != ',')
      return fail(path, p, *p == '\0' ? "unexpected end of text" : "missing separator");
    p = skipBlanks(p + 1);
    if (*p == ']') return fail(path, p, "trailing comma");
  }
}

const char* tReader::readText(const char* p, const std::string& path, std::string& out) {
  tJsonValue value;
  const char* next = jsonParseValue(p, &value);
  if (next == nullptr) return failValue(path, p, value);
  if (value.kind != kJsonString) return fail(path, p, "expected a text");
  if (!decode(value, out)) return fail(path, p, "bad text");
  return next;
}

const char* tReader::readCode(const char* p, const std::string& path, uint32_t& out) {
  std::string text;
  const char* next = readText(p, path, text);
  if (next == nullptr) return nullptr;
  // Counts bytes after decoding, so an escape counts by what it yields and not by its length in
  // the text.
  if (text.size() != 4) return fail(path, p, "expected a four-character code");
  out = codeOf(text);
  return next;
}

const char* tReader::readUnsigned(const char* p, const std::string& path, uint32_t max,
                                  uint32_t& out) {
  tJsonValue value;
  const char* next = jsonParseValue(p, &value);
  if (next == nullptr) return failValue(path, p, value);
  // The sign is looked for in the text itself, so "-0" is refused too.
  if (value.kind != kJsonNumber || value.isFloat || *value.position == '-') {
    return fail(path, p, "expected a whole number from 0 to " + std::to_string(max));
  }
  uint64_t n = 0;
  for (uint64_t i = 0; i < value.size; ++i) {
    n = n * 10 + static_cast<uint64_t>(value.position[i] - '0');
    // Checking after every digit keeps n small however long the number is, so it cannot overflow.
    // With max 255, "2560" gives 2, 25 and 256 and fails there, before the last digit.
    if (n > max) return fail(path, p, "expected a whole number from 0 to " + std::to_string(max));
  }
  out = static_cast<uint32_t>(n);
  return next;
}

const char* tReader::readBus(const char* p, const std::string& path, tBusDescription& bus) {
  // Set before the walk, so that a "class" member simply replaces the default.
  bus.classCode = kelCode("trig");
  bool seenName = false, seenClass = false, seenType = false, seenLines = false;
  // A missing member has no place of its own; its error points at the start of the bus.
  const char* start = p;
  // Marks a member as seen before its value is read, and refuses the second one even if both
  // values are equal.
  auto once = [&](bool& seen, const std::string& memberPath, const char* at) -> bool {
    if (seen) {
      fail(memberPath, at, "repeated member");
      return false;
    }
    seen = true;
    return true;
  };
  const char* next = walkObject(
      p, path,
      [&](const std::string& name, const std::string& memberPath, const char* at) -> const char* {
        if (name == "name") {
          if (!once(seenName, memberPath, at)) return nullptr;
          const char* after = readText(at, memberPath, bus.name);
          // The null check comes first: a failed read leaves the name unusable and has its error
          // recorded already.
          if (after != nullptr && bus.name.empty()) return fail(memberPath, at, "empty bus name");
          return after;
        }
        if (name == "class") {
          if (!once(seenClass, memberPath, at)) return nullptr;
          return readCode(at, memberPath, bus.classCode);
        }
        if (name == "type") {
          if (!once(seenType, memberPath, at)) return nullptr;
          return readCode(at, memberPath, bus.typeCode);
        }
        if (name == "lines") {
          if (!once(seenLines, memberPath, at)) return nullptr;
          return walkArray(at, memberPath, [&](const std::string& linePath, const char* q) {
            uint32_t line = 0;
            // Line numbers run from 0 to 255. The set could not show a duplicate after the fact,
            // so membership is tested before adding.
            const char* after = readUnsigned(q, linePath, 255, line);
            if (after == nullptr) return after;
            if (bus.lines.has(line))
              return fail(linePath, q, "repeated line " + std::to_string(line));
            bus.lines.add(line);
            return after;
          });
        }
        if (name == "chassis") {
          // The flag serves both as the "seen" mark and as part of the result, which keeps
          // "chassis":0 distinct from no chassis. The segment works the same way.
          if (!once(bus.hasChassis, memberPath, at)) return nullptr;
          return readUnsigned(at, memberPath, UINT32_MAX, bus.chassis);
        }
        if (name == "segment") {
          if (!once(bus.hasSegment, memberPath, at)) return nullptr;
          return readUnsigned(at, memberPath, UINT32_MAX, bus.segment);
        }
        return fail(memberPath, at, "unknown member");
      });
  // Members may come in any order, so completeness can be judged only after the closing brace.
  // Class, chassis and segment may be absent.
  if (next == nullptr) return nullptr;
  if (!seenName) return fail(path + ".name", start, "missing member");
  if (!seenType) return fail(path + ".type", start, "missing member");
  if (!seenLines) return fail(path + ".lines", start, "missing member");
  return next;
}

bool tReader::read(tSystemDescription& out) {
  // Searches the given bytes without the terminator, so a hit is a NUL inside the text. An error
  // before it keeps its own message; one at or after it is replaced, unless readWhole got past the
  // description and named the NUL itself.
  const char* nul = static_cast<const char*>(std::memchr(text_, '\0', end_ - text_));
  if (!readWhole(out)) {
    // The parsers see a NUL as the end of the text: name it instead of the
    // end that they report there.
    if (nul != nullptr && failedAt_ >= nul && !whole_) fail("", nul, "unexpected NUL byte");
    return false;
  }
  return true;
}

bool tReader::readWhole(tSystemDescription& out) {
  const char* start = skipBlanks(text_);
  bool seenBuses = false;
  const char* p = walkObject(
      start, "",
      [&](const std::string& name, const std::string& memberPath, const char* at) -> const char* {
        if (name != "buses") return fail(memberPath, at, "unknown member");
        if (seenBuses) return fail(memberPath, at, "repeated member");
        seenBuses = true;
        return walkArray(
            at, memberPath, [&](const std::string& busPath, const char* q) -> const char* {
              // Built apart from the result and added only when complete and unique by name. The
              // error for a repeated name points at the start of the later bus.
              tBusDescription bus;
              const char* after = readBus(q, busPath, bus);
              if (after == nullptr) return nullptr;
              for (const tBusDescription& other : out.buses) {
                if (other.name == bus.name) {
                  return fail(busPath + ".name", q, "repeated bus name \"" + bus.name + "\"");
                }
              }
              out.buses.push_back(std::move(bus));
              return after;
            });
      });
  if (p == nullptr) return false;
  if (!seenBuses) {
    fail("buses", start, "missing member");
    return false;
  }
  // From here on an error concerns what follows the description, and read() must not replace its
  // message.
  whole_ = true;
  p = skipBlanks(p);
  // After trailing blanks the scan rests on the terminator, which is end_ exactly when nothing
  // else follows. A NUL inside the text stops it earlier.
  if (p != end_) {
    fail("", p,
         *p == '\0' ? "unexpected NUL byte after the description"
                    : "unexpected text after the description");
    return false;
  }
  return true;
}

}  // namespace

bool readSystemDescription(const char* text, size_t size, tSystemDescription& out,
                           std::string& error) {
  // Cleared first, so buses of an earlier read do not count as repeated names. A failure later on
  // can leave the buses read so far.
  out.buses.clear();
  if (text == nullptr) {
    error = "description: no text";
    return false;
  }
  tReader reader(text, size);
  if (reader.read(out)) return true;
  error = std::move(reader.error());
  return false;
}

bool readSystemDescription(const char* text, tSystemDescription& out, std::string& error) {
  return readSystemDescription(text, text != nullptr ? std::strlen(text) : 0, out, error);
}

// The reverse of codeOf: 0x74726967 gives "trig". The result has four bytes for any code, NUL
// bytes included.
std::string codeText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text.push_back(static_cast<char>((code >> shift) & 0xFFu));
  }
  return text;
}

bool readDescriptionFile(const char* path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  content.clear();
  char chunk[4096];
  // The last read usually comes up short and fails, yet leaves its bytes in the chunk; gcount()
  // catches them. A file of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    content.append(chunk, static_cast<size_t>(file.gcount()));
  }
  // Reaching the end sets the fail bit as well, so only the bad bit can mean a read error here.
  return file.is_open() && !file.bad();
}

}  // namespace nQzkeluSim
