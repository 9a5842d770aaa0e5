/*
 * Tests a JSON reader and an in-place JSON writer, for the most part by running tables of small
 * texts with worked-out offsets. Parsers fill a tJsonValue that points into the source text, and
 * those records then feed the string decoder and the number conversions. The writing half starts
 * with jsonSetText, which lays out text, zeroed free room and a closing sentinel byte; gaps, add
 * functions and the growing tJsonWriter all build on that layout. The last tests make allocations
 * fail, to show that a failed growth keeps the text and leaves the writer with a null position.
 */
#include "vesk/Json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qzhuxu/qzhuxu.h"
#include "qzhuxu/qzhuxuTestHooks.h"

namespace {

// ---- reader ---------------------------------------------------------------

struct tErrorCase {
  const char* text;
  uint32_t error;
  // Distance in bytes from the start of text to the place the parser must blame. It may be the
  // terminating NUL: an unclosed "[1" is reported at 2.
  size_t offset;
};

const tErrorCase kValueErrors[] = {
    {"tru", kJsonBadString, 0},
    {"", kJsonBadString, 0},
    {"nul", kJsonBadString, 0},
    {"+1", kJsonBadString, 0},
    {"1e", kJsonBadString, 0},
    {"[1,}", kJsonBadString, 3},
    {"{bad", kJsonBadString, 1},
    {"{,}", kJsonBadString, 1},
    {"{\"a\":}", kJsonBadString, 5},
    {"[\x01]", kJsonBadString, 1},
    {"[1e]", kJsonBadString, 1},
    {"\"a\tb\"", kJsonBadString, 2},
    {"\"a\x7f\"", kJsonBadString, 2},
    {"\"abc", kJsonBadString, 4},
    {"\"a\\xb\"", kJsonBadEscape, 3},
    {"\"\\u12G4\"", kJsonBadEscape, 5},
    {"\"\\u12", kJsonBadEscape, 5},
    {"\"\\", kJsonBadEscape, 2},
    {"[\"a\\q\"]", kJsonBadEscape, 4},
    {"{", kJsonBadObject, 1},
    {"{  ", kJsonBadObject, 3},
    {"{\"a\":1", kJsonBadObject, 6},
    {"{\"a\":1 ", kJsonBadObject, 7},
    {"[", kJsonBadArray, 1},
    {"[1", kJsonBadArray, 2},
    {"[[1]", kJsonBadArray, 4},
    {"{\"a\" 1}", kJsonMissingColon, 5},
    {"{\"a\"", kJsonMissingColon, 4},
    {"{\"a\":1 \"b\":2}", kJsonMissingSeparator, 7},
    {"[1 2]", kJsonMissingSeparator, 3},
    {"[1}", kJsonMissingSeparator, 2},
    {"[1,]", kJsonTrailingComma, 3},
    {"[1,\t\n]", kJsonTrailingComma, 5},
    {"{\"a\":1,}", kJsonTrailingComma, 7},
    {"{\"a\":1, }", kJsonTrailingComma, 8},
    // Errors inside nested values travel outward unchanged.
    {"[[1,]]", kJsonTrailingComma, 4},
    {"{\"a\":[1 2]}", kJsonMissingSeparator, 8},
    {"{\"a\":{\"b\" 1}}", kJsonMissingColon, 10},
    {"[{\"a\":\"\\z\"}]", kJsonBadEscape, 8},
};

TEST(JsonReaderTest, ErrorsReportKindAndPosition) {
  for (const tErrorCase& c : kValueErrors) {
    SCOPED_TRACE(c.text);
    tJsonValue v{};
    EXPECT_EQ(jsonParseValue(c.text, &v), nullptr);
    EXPECT_EQ(v.kind, kJsonError);
    // On failure the size field carries the error code, so size means a length or a count only
    // after kind has been checked.
    EXPECT_EQ(v.size, c.error);
    EXPECT_EQ(v.position, c.text + c.offset);
    // Without a record only the result is given.
    EXPECT_EQ(jsonParseValue(c.text, nullptr), nullptr);
  }
}

// Called directly, the string, object and array parsers name their own error for a wrong first
// byte. An empty text is therefore kJsonBadObject from jsonParseObject, while jsonParseValue calls
// it kJsonBadString.
TEST(JsonReaderTest, SingleParsersReportTheirOwnErrors) {
  struct tCase {
    const char* (*parse)(const char*, tJsonValue*);
    const char* text;
    uint32_t error;
  } cases[] = {
      {jsonParseString, "x", kJsonBadString},
      {jsonParseObject, "[]", kJsonBadObject},
      {jsonParseArray, "{}", kJsonBadArray},
      {jsonParseObject, "", kJsonBadObject},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.text);
    tJsonValue v{};
    EXPECT_EQ(c.parse(c.text, &v), nullptr);
    EXPECT_EQ(v.kind, kJsonError);
    EXPECT_EQ(v.size, c.error);
    EXPECT_EQ(v.position, c.text);
  }
}

// These three parsers fail by returning null only: the record gets their own kind, with no error
// code. Callers must look at the returned pointer, and jsonParseValue has to supply the
// kJsonBadString seen in the error table for "tru" and "1e".
TEST(JsonReaderTest, NumberBooleanAndNullFailWithoutAnError) {
  struct tCase {
    const char* (*parse)(const char*, tJsonValue*);
    const char* text;
    uint32_t kind;
  } cases[] = {
      {jsonParseNumber, "+1", kJsonNumber}, {jsonParseNumber, ".5", kJsonNumber},
      {jsonParseNumber, "1e", kJsonNumber}, {jsonParseNumber, "1ex", kJsonNumber},
      {jsonParseNumber, "", kJsonNumber},   {jsonParseBoolean, "tru", kJsonBoolean},
      {jsonParseBoolean, "", kJsonBoolean}, {jsonParseBoolean, "fals", kJsonBoolean},
      {jsonParseNull, "nul", kJsonNull},    {jsonParseNull, "Null", kJsonNull},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.text);
    tJsonValue v{};
    // Starts from a kind that no row expects, so the check below proves that the parser stored its
    // own kind even though it failed.
    v.kind = kJsonError;
    EXPECT_EQ(c.parse(c.text, &v), nullptr);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(c.parse(c.text, nullptr), nullptr);
  }
}

struct tValueCase {
  const char* text;
  uint32_t kind;
  size_t position;  // offset of the value's position
  // The unit depends on the kind: raw bytes between the quotes for a string, bytes for a number,
  // and direct elements for an array. The string "ab\n" written with its escape counts 4, and
  // "[[[]]]" counts 1.
  uint64_t size;
  uint8_t isFloat;
  // Offset of the first byte after the value, which is what a successful parse returns.
  size_t end;
};

// Trailing bytes are no error, because the parser stops where the value stops: "12abc" ends at 2,
// and "0x1F" is the number 0 ending at 1. Numbers are read loosely, so "-", "1." and "1e+" pass
// while "1e" alone does not. A string's position lies behind its opening quote, and its escapes
// are counted as written.
const tValueCase kValues[] = {
    {"\"ab\\n\"x", kJsonString, 1, 4, 0, 6},
    {"\"\"", kJsonString, 1, 0, 0, 2},
    {"\"\\u00e9\\\"/\"", kJsonString, 1, 9, 0, 11},
    {"\"\xc3\xa9\xff\"", kJsonString, 1, 3, 0, 5},
    {"-", kJsonNumber, 0, 1, 0, 1},
    {"1.", kJsonNumber, 0, 2, 1, 2},
    {"1e+", kJsonNumber, 0, 3, 1, 3},
    {"007", kJsonNumber, 0, 3, 0, 3},
    {"-12.5E-3,", kJsonNumber, 0, 8, 1, 8},
    {"1e5]", kJsonNumber, 0, 3, 1, 3},
    {"12abc", kJsonNumber, 0, 2, 0, 2},
    {"0x1F", kJsonNumber, 0, 1, 0, 1},
    {"[]", kJsonArray, 0, 0, 0, 2},
    {"[ \t\r\n]", kJsonArray, 0, 0, 0, 6},
    {"[1, \"a\" ,{},[2,3] ]x", kJsonArray, 0, 4, 0, 19},
    {"[[[]]]", kJsonArray, 0, 1, 0, 6},
};

TEST(JsonReaderTest, ValuesReportPositionSizeAndEnd) {
  for (const tValueCase& c : kValues) {
    SCOPED_TRACE(c.text);
    tJsonValue v{};
    const char* end = jsonParseValue(c.text, &v);
    EXPECT_EQ(end, c.text + c.end);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.position, c.text + c.position);
    EXPECT_EQ(v.size, c.size);
    // Only the number rows give isFloat a meaning; it is set by a full stop or an exponent, so
    // "1e5" counts as a float.
    if (c.kind == kJsonNumber) {
      EXPECT_EQ(v.isFloat, c.isFloat);
    }
    EXPECT_EQ(jsonParseValue(c.text, nullptr), c.text + c.end);
  }
}

TEST(JsonReaderTest, ObjectsReadAndEndAfterTheirBrace) {
  const char* texts[] = {"{}", "{ }", "{\"a\":1}", "{ \"a\" : [1,{}] , \"b\":\"x\" }"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    tJsonValue v{};
    EXPECT_EQ(jsonParseValue(t, &v), t + std::strlen(t));
    EXPECT_EQ(v.kind, kJsonObject);
    EXPECT_EQ(v.position, t);
  }
}

// The literals are matched as prefixes with no look at the next byte, so "trueX" is true and ends
// at 4. Whoever called the parser has to judge what follows.
TEST(JsonReaderTest, BooleansAndNullCompareOnlyTheirBytes) {
  struct tCase {
    const char* text;
    uint32_t kind;
    uint8_t flag;
    size_t end;
  } cases[] = {
      {"trueX", kJsonBoolean, 1, 4},
      {"false,", kJsonBoolean, 0, 5},
      {"nullnull", kJsonNull, 0, 4},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.text);
    tJsonValue v{};
    EXPECT_EQ(jsonParseValue(c.text, &v), c.text + c.end);
    EXPECT_EQ(v.kind, c.kind);
    if (c.kind == kJsonBoolean) {
      EXPECT_EQ(v.flag, c.flag);
    }
  }
}

// The value parsers expect the value at the very first byte. The member functions differ:
// jsonFirstMember and jsonFindMember accept blanks before the opening brace, as later tests show.
TEST(JsonReaderTest, ParsersDoNotSkipLeadingBlanks) {
  tJsonValue v{};
  EXPECT_EQ(jsonParseValue(" 1", &v), nullptr);
  EXPECT_EQ(v.size, kJsonBadString);
  EXPECT_EQ(jsonParseObject(" {}", nullptr), nullptr);
}

// Nesting is bounded so that no text can exhaust the stack; the bound lies
// far beyond anything the adaptor's documents use.
TEST(JsonReaderTest, DeepNestingFailsAtTheBoundInsteadOfOverflowingTheStack) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  tJsonValue v{};
  // 512 open containers is the greatest depth that is still read.
  const std::string deepest = nested(512);
  EXPECT_EQ(jsonParseValue(deepest.c_str(), &v), deepest.c_str() + deepest.size());
  EXPECT_EQ(v.kind, kJsonArray);

  const std::string tooDeep = nested(513);
  EXPECT_EQ(jsonParseValue(tooDeep.c_str(), &v), nullptr);
  EXPECT_EQ(v.kind, kJsonError);
  EXPECT_EQ(v.size, kJsonBadArray);
  // The 513th bracket stands at offset 512, so the position names the container that went too
  // deep, and its own kind gives the error code.
  EXPECT_EQ(v.position, tooDeep.c_str() + 512);

  const std::string objects = std::string(200000, '{');
  EXPECT_EQ(jsonParseValue(objects.c_str(), &v), nullptr);
  EXPECT_EQ(v.size, kJsonBadString);  // a key was expected at the second brace
  const std::string members = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    return s;
  }();
  // Each level "{"a":" is 5 bytes long, so the 513th object starts at 512 * 5 = 2560, and an
  // object in that place gives kJsonBadObject.
  EXPECT_EQ(jsonParseValue(members.c_str(), &v), nullptr);
  EXPECT_EQ(v.size, kJsonBadObject);
  EXPECT_EQ(v.position, members.c_str() + 512 * 5);
  // To get past the member "a" the search has to read its value, which runs into the same depth
  // bound, so the result is null.
  EXPECT_EQ(jsonFindMember(members.c_str(), "b"), nullptr);
}

// Every strict prefix of a text, held in an allocation of exactly its size,
// fails without reading past its NUL (checked under AddressSanitizer).
TEST(JsonReaderTest, TruncatedTextsFailWithinTheirBytes) {
  const std::string text =
      "{ \"k\\u00e9y\" : [1, -2.5e+3, true, false, null, \"s\\\"\\ud83d\\ude00\"], "
      "\"o\": {\"x\":{}} }";
  // The whole text must be valid first; otherwise the failures in the loop would prove nothing
  // about cutting it short.
  ASSERT_NE(jsonParseValue(text.c_str(), nullptr), nullptr);
  // The pattern "o": is four bytes long with its colon at index 3. A prefix of n bytes contains
  // that colon exactly when n is greater than this offset.
  const size_t colon = text.find("\"o\":") + 3;
  for (size_t n = 0; n < text.size(); ++n) {
    SCOPED_TRACE(n);
    // n + 1 bytes leave room for the prefix and its NUL and nothing else, so a read one byte too
    // far leaves the allocation and is caught by the sanitizer.
    std::unique_ptr<char[]> copy(new char[n + 1]);
    std::memcpy(copy.get(), text.data(), n);
    copy[n] = '\0';
    tJsonValue v{};
    EXPECT_EQ(jsonParseValue(copy.get(), &v), nullptr);
    EXPECT_EQ(v.kind, kJsonError);
    // The member is found once its colon is inside the prefix.
    EXPECT_EQ(jsonFindMember(copy.get(), "o") != nullptr, n > colon);
    tJsonView key{};
    // Runs the member walk over the cut text as well. The body moves p from a value to its end,
    // and the loop step goes from there to the next value; when a value cannot be read there is no
    // end to continue from, so the walk stops.
    for (const char* p = jsonFirstMember(copy.get(), &key); p; p = jsonNextMember(p, &key)) {
      p = jsonParseValue(p, nullptr);
      if (!p) break;
    }
  }
}

// ---- member walks -----------------------------------------------------------

std::string viewText(const tJsonView& v) {
  return std::string(v.position, static_cast<size_t>(v.size));
}

// The walk works in turns: jsonFirstMember fills the key and returns the start of its value, the
// caller parses that value to find its end, and jsonNextMember continues from that end over blanks
// and comma. Passing the start of a value instead of its end would break the chain. Null comes
// back at the closing brace.
TEST(JsonMemberTest, FirstAndNextMemberWalkTheMembersInOrder) {
  const char* text = " \t{ \"a\" : 1 , \"b\":[2] ,\"c\":{\"d\":3}}";
  tJsonView key{};
  const char* p = jsonFirstMember(text, &key);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(viewText(key), "a");
  EXPECT_EQ(*p, '1');
  p = jsonParseValue(p, nullptr);
  p = jsonNextMember(p, &key);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(viewText(key), "b");
  EXPECT_EQ(*p, '[');
  p = jsonNextMember(jsonParseValue(p, nullptr), &key);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(viewText(key), "c");
  EXPECT_EQ(jsonNextMember(jsonParseValue(p, nullptr), &key), nullptr);
}

// Reading an object while visiting its members gives the record and end of
// jsonParseValue, for every kind of text, and tells the members read.
TEST(JsonMemberTest, ParseObjectMembersReadsAsParseValueAndTellsEachMember) {
  struct Case {
    const char* text;
    std::vector<std::string> told;  // "key=value" as written
  } cases[] = {
      {R"({"a":1,"b" : "x" ,"a":[true]})", {"a=1", "b=x", "a=[true]"}},
      {"{}", {}},
      {R"({"k":{"n":{}}})", {R"(k={"n":{}})"}},
      {R"({"a":1,"b":tru})", {"a=1"}},
      {R"({"a":1,})", {"a=1"}},
      {R"({"a" 1})", {}},
      {R"({"a":1 "b":2})", {"a=1"}},
      {R"({"a":1)", {"a=1"}},
      {"[1,2]", {}},
      {R"("text")", {}},
      {"12", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> told;
    tJsonValue expected;
    tJsonValue record;
    const char* expectedEnd = jsonParseValue(c.text, &expected);
    const char* end = jsonParseObjectMembers(
        c.text, &record,
        [](void* context, const tJsonValue& key, const tJsonValue& value) {
          const char* from = value.kind == kJsonString ? value.position - 1 : value.position;
          // A string's bytes can be taken from its record. For the other kinds the value is parsed
          // again to find its end, because size counts elements for an array and so does not give
          // a length in bytes.
          std::string text = value.kind == kJsonString
                                 ? std::string(value.position, static_cast<size_t>(value.size))
                                 : std::string(from, jsonParseValue(from, nullptr));
          // The lambda captures nothing, as it must to be passed as a plain function pointer, so
          // the vector reaches it through the context argument.
          static_cast<std::vector<std::string>*>(context)->push_back(
              std::string(key.position, static_cast<size_t>(key.size)) + "=" + text);
        },
        &told);
    EXPECT_EQ(end, expectedEnd);
    EXPECT_EQ(record.kind, expected.kind);
    EXPECT_EQ(record.size, expected.size);
    if (record.kind != kJsonBoolean) {
      EXPECT_EQ(record.position, expected.position);
    }
    EXPECT_EQ(told, c.told);
  }
}

TEST(JsonMemberTest, MalformedOrEmptyObjectsHaveNoMembers) {
  const char* texts[] = {"{}", "{ }", "[1]", "{\"a\" 1}", "{a:1}", "", "{\"a\""};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    tJsonView key{};
    EXPECT_EQ(jsonFirstMember(t, &key), nullptr);
  }
  tJsonView key{};
  // jsonNextMember is given the text behind a value, so it meets either a closing brace or a
  // comma. A comma with no key after it and a stray byte both end the walk with null, the same
  // answer as a proper end; telling them apart takes a full parse.
  EXPECT_EQ(jsonNextMember(" }", &key), nullptr);
  EXPECT_EQ(jsonNextMember(", }", &key), nullptr);
  EXPECT_EQ(jsonNextMember("x", &key), nullptr);
}

TEST(JsonMemberTest, FirstMemberReportsEscapedKeysRaw) {
  const char* text = "{\"\\u0061b\":5}";
  tJsonView key{};
  const char* p = jsonFirstMember(text, &key);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(viewText(key), "\\u0061b");
  EXPECT_EQ(*p, '5');
}

TEST(JsonMemberTest, FindMemberComparesDecodedKeys) {
  struct tCase {
    const char* text;
    const char* name;
    int valueOffset;  // -1: not found
  } cases[] = {
      {"{\"\\u0061b\":5, \"ab\":6}", "ab", 11},
      {"{\"ab\":6, \"\\u0061b\":5}", "ab", 6},
      {" {\"x\":{\"a\":1}, \"a\" : 2}", "a", 21},
      {"{\"x\":[1,{\"a\":0}],\"a\":2}", "a", 21},
      {"{\"\\u00e9\":1}", "\xc3\xa9", 10},
      {"{\"\\ud83d\\ude00\":1}", "\xf0\x9f\x98\x80", 16},
      {"{\"\":1}", "", 4},
      {"{\"abc\":1}", "ab", -1},
      {"{\"ab\":1}", "abc", -1},
      {"{\"x\":1}", "a", -1},
      {"{}", "a", -1},
      {"[]", "a", -1},
      // Malformed before the member: not found.
      {"{\"x\" 1, \"a\":2}", "a", -1},
      {"{\"x\":[1 2], \"a\":2}", "a", -1},
      {"{\"x\":1 \"a\":2}", "a", -1},
      {"{\"x\":1,}", "a", -1},
      {"{\"x\":1", "a", -1},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.text);
    const char* p = jsonFindMember(c.text, c.name);
    if (c.valueOffset < 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      EXPECT_EQ(p, c.text + c.valueOffset);
    }
  }
}

// ---- decoder ------------------------------------------------------------------

std::string decodeAll(tJsonDecoder d) {
  std::string out;
  for (unsigned char c = jsonNextChar(d); c != 0; c = jsonNextChar(d)) {
    out += static_cast<char>(c);
    // Ends the loop if a decoder never returns zero, so that such an error shows as a wrong text
    // and not as a test that hangs.
    if (out.size() > 64) break;
  }
  return out;
}

TEST(JsonDecoderTest, DecodesEscapesAndUtf8) {
  struct tCase {
    const char* raw;  // text between the quotes
    const char* decoded;
  } cases[] = {
      {"plain", "plain"},
      {"\\\"\\/\\\\", "\"/\\"},
      {"\\b\\f\\n\\r\\t", "\x08\x0c\x0a\x0d\x09"},
      {"\\u0041\\u007a", "Az"},
      {"x\\u00e9y", "x\xc3\xa9y"},
      {"\\u07FF", "\xdf\xbf"},
      {"\\u20AC", "\xe2\x82\xac"},
      {"\\uFFFF", "\xef\xbf\xbf"},
      {"\\ud83d\\ude00!", "\xf0\x9f\x98\x80!"},
      {"\\uD800\\uDC00", "\xf0\x90\x80\x80"},
      {"\\uDBFF\\uDFFF", "\xf4\x8f\xbf\xbf"},
      // The second code is not checked to be a low surrogate.
      {"\\uD800\\u0041", "\xf0\x92\x91\x81"},
      {"\\uDBFF\\uFFFF", "\xf4\x91\xbf\xbf"},
      // Code points from 0x200000 up fail.
      {"a\\uDFFF\\uFFFF", "a"},
      {"a\\uDFFF\\u0000", "a"},
      {"\\uDC00\\uDBFF", "\xf4\x9f\xbf\xbf"},
      // A first surrogate needs a second escape.
      {"a\\uD800", "a"},
      {"a\\uD800x", "a"},
      {"a\\uD800\\n", "a"},
      {"\xc3\xa9\xff", "\xc3\xa9\xff"},
      {"a\\u0000b", "a"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.raw);
    const std::string quoted = std::string("\"") + c.raw + "\"";
    tJsonValue v{};
    ASSERT_NE(jsonParseString(quoted.c_str(), &v), nullptr);
    EXPECT_EQ(decodeAll(jsonDecoderFor(v)), c.decoded);
  }
}

TEST(JsonDecoderTest, SetupAndPendingBytes) {
  const char* raw = "\\u20ACz";
  tJsonValue v{};
  v.kind = kJsonString;
  v.position = raw;
  // Six bytes of escape and the z.
  v.size = 7;
  tJsonDecoder d = jsonDecoderFor(v);
  EXPECT_EQ(d.pending, 0u);
  EXPECT_EQ(d.remaining, 7u);
  EXPECT_EQ(d.position, raw);
  EXPECT_EQ(jsonNextChar(d), 0xe2);
  // U+20AC encodes as E2 82 AC. The first byte was returned at once and the other two wait in
  // pending, taken from the low end, so 82 comes before AC.
  EXPECT_EQ(d.pending, 0xac82u);  // next byte in the low byte
  EXPECT_EQ(jsonNextChar(d), 0x82);
  EXPECT_EQ(jsonNextChar(d), 0xac);
  EXPECT_EQ(jsonNextChar(d), 'z');
  EXPECT_EQ(jsonNextChar(d), 0);
  // Reading on after the end is allowed and keeps giving zero.
  EXPECT_EQ(jsonNextChar(d), 0);
}

TEST(JsonDecoderTest, StopsAtRemainingAndOnTruncatedEscapes) {
  struct tCase {
    const char* raw;
    uint64_t size;
    const char* decoded;
  } cases[] = {
      {"abcdef", 2, "ab"}, {"\\", 1, ""},         {"x\\u004", 6, "x"},
      {"\\u0041", 5, ""},  {"\\uD800\\u", 8, ""}, {"\\uD800\\uDC0", 11, ""},
      {"\\q", 2, ""},      {"\\uD800\\", 7, ""},  {"a\\uD800\\u12G4", 13, "a"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.raw);
    tJsonDecoder d{0, c.size, c.raw};
    EXPECT_EQ(decodeAll(d), c.decoded);
  }
}

// ---- number conversions -------------------------------------------------------

tJsonValue numberOf(const char* text) {
  tJsonValue v{};
  EXPECT_NE(jsonParseNumber(text, &v), nullptr) << text;
  return v;
}

// One number with its signed and unsigned results. When an ok flag is false the value beside it is
// not an expected result, since the output must then stay as it was.
struct tNumberCase {
  const char* text;
  bool i32ok;
  int32_t i32;
  bool u32ok;
  uint32_t u32;
};

// Integers follow "%i" (automatic base) and "%u" (decimal) from the number's
// first byte on. Out of range, "%i" saturates to INT32_MIN/INT32_MAX; "%u"
// negates a minus sign modulo 2^32 and gives UINT32_MAX for magnitudes
// beyond it. Fractions and exponents truncate toward zero; the signed form
// saturates, the unsigned form keeps the low 32 bits of a saturated 64-bit
// value.
const tNumberCase kNumbers[] = {
    {"0", true, 0, true, 0},
    {"-0", true, 0, true, 0},
    {"42", true, 42, true, 42},
    {"010", true, 8, true, 10},
    {"08", true, 0, true, 8},
    {"0x1F", true, 31, true, 0},
    {"0X1f", true, 31, true, 0},
    {"-0x10", true, -16, true, 0},
    {"0xg", true, 0, true, 0},
    {"-", false, 0, false, 0},
    {"-5", true, -5, true, 4294967291u},
    {"2147483647", true, INT32_MAX, true, 2147483647u},
    {"-2147483648", true, INT32_MIN, true, 2147483648u},
    {"2147483648", true, INT32_MAX, true, 2147483648u},
    {"-2147483649", true, INT32_MIN, true, 2147483647u},
    {"4294967295", true, INT32_MAX, true, UINT32_MAX},
    {"-4294967295", true, INT32_MIN, true, 1u},
    {"4294967296", true, INT32_MAX, true, UINT32_MAX},
    {"-4294967296", true, INT32_MIN, true, UINT32_MAX},
    {"0xFFFFFFFF", true, INT32_MAX, true, 0},
    {"-0x80000000", true, INT32_MIN, true, 0},
    {"0377777777777777777777777", true, INT32_MAX, true, UINT32_MAX},
    {"99999999999999999999999999999", true, INT32_MAX, true, UINT32_MAX},
    {"18446744073709551621", true, INT32_MAX, true, UINT32_MAX},  // 2^64 + 5
    {"2.5", true, 2, true, 2},
    {"2.9", true, 2, true, 2},
    {"-2.5", true, -2, true, 4294967294u},
    {"-0.9", true, 0, true, 0},
    {"1.", true, 1, true, 1},
    {"1e+", true, 1, true, 1},
    {"010.5", true, 10, true, 10},
    {"1e3", true, 1000, true, 1000},
    {"1.9E1", true, 19, true, 19},
    {"2147483647.9", true, INT32_MAX, true, 2147483647u},
    {"-2147483648.9", true, INT32_MIN, true, 2147483648u},
    {"1e10", true, INT32_MAX, true, 1410065408u},
    {"-1e10", true, INT32_MIN, true, 2884901888u},
    {"4294967296.5", true, INT32_MAX, true, 0},
    {"1e19", true, INT32_MAX, true, UINT32_MAX},
    {"-1e19", true, INT32_MIN, true, 0},
    {"1e999", true, INT32_MAX, true, UINT32_MAX},
    {"-1e999", true, INT32_MIN, true, 0},
    {"-.", false, 0, false, 0},
    {"-e5", false, 0, false, 0},
};

// The isFloat flag chooses the route, and the same digits can differ between routes. "010" is read
// with automatic base and gives 8 signed, while "010.5" goes through a floating value and gives
// 10. Unsigned "4294967296" saturates to UINT32_MAX, but "4294967296.5" keeps the low 32 bits,
// which are 0. In the same way "-1e10" becomes 3 * 2^32 - 10^10 = 2884901888.
TEST(JsonNumberTest, ReadI32AndReadU32) {
  for (const tNumberCase& c : kNumbers) {
    SCOPED_TRACE(c.text);
    const tJsonValue v = numberOf(c.text);
    // No row expects 12345 or 54321, so an output left untouched can be told from one that was
    // written.
    int32_t i = 12345;
    uint32_t u = 54321;
    EXPECT_EQ(jsonReadI32(v, &i), c.i32ok);
    EXPECT_EQ(jsonReadU32(v, &u), c.u32ok);
    // A failed conversion leaves the output alone.
    EXPECT_EQ(i, c.i32ok ? c.i32 : 12345);
    EXPECT_EQ(u, c.u32ok ? c.u32 : 54321u);
  }
}

TEST(JsonNumberTest, IntegerConversionReadsPastTheNumbersSize) {
  // The number is "12" but the conversion reads the digits where they stand.
  const char* text = "12";
  tJsonValue v{};
  v.kind = kJsonNumber;
  v.position = text;
  // Deliberately one byte short. A conversion that honoured size would give 1, but the integer
  // route reads on from position until the digits end, so the bytes behind the number have to be
  // readable.
  v.size = 1;
  v.isFloat = 0;
  int32_t i = 0;
  EXPECT_TRUE(jsonReadI32(v, &i));
  EXPECT_EQ(i, 12);
}

// A value that is not a number counts as a successful conversion to 0 in both forms. The record is
// written by hand, with isFloat set to take the floating route; the outputs start at 7 so that the
// stored zero is visible.
TEST(JsonNumberTest, NotANumberTruncatesToZero) {
  const char* text = "nan";
  tJsonValue v{};
  v.kind = kJsonNumber;
  v.position = text;
  v.size = 3;
  v.isFloat = 1;
  int32_t i = 7;
  uint32_t u = 7;
  EXPECT_TRUE(jsonReadI32(v, &i));
  EXPECT_TRUE(jsonReadU32(v, &u));
  EXPECT_EQ(i, 0);
  EXPECT_EQ(u, 0u);
}

// Selects a locale whose decimal separator is a comma for LC_NUMERIC and
// puts "C" back afterwards.
class tCommaLocale {
 public:
  tCommaLocale() {
    const char* names[] = {"de_DE.UTF-8",         "de_DE.utf8", "de_DE",
                           "fr_FR.UTF-8",         "fr_FR.utf8", "fr_FR",
                           "German_Germany.1252", "de-DE"};
    for (const char* name : names) {
      // setlocale returns null for a locale that is not installed. The separator is tested as
      // well, because a name may be accepted without bringing a comma.
      if (std::setlocale(LC_NUMERIC, name) && separatorIsComma()) {
        active_ = true;
        return;
      }
    }
    // A candidate may have been selected and then rejected for its separator, so the numeric
    // locale is put back before giving up.
    std::setlocale(LC_NUMERIC, "C");
  }
  // The locale belongs to the whole process, so later tests depend on this reset. It also runs
  // when the test is skipped, as GTEST_SKIP returns from the body.
  ~tCommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
  bool active() const { return active_; }

 private:
  static bool separatorIsComma() {
    char buffer[16];
    // Prints 1.5 with one decimal, so the byte at index 1 is the separator: "1.5" or "1,5".
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    return buffer[1] == ',';
  }
  bool active_ = false;
};

// Fractions must still be split at the full stop when the C library expects a comma. Plain
// integers behave as before, so "010" is still octal 8 in the signed form.
TEST(JsonNumberTest, CommaLocaleReadsFullStops) {
  tCommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma is installed";
  struct tCase {
    const char* text;
    int32_t i32;
    uint32_t u32;
  } cases[] = {
      {"2.5", 2, 2},   {"010", 8, 10}, {"2.9e1", 29, 29}, {"-1.75e2", -175, 4294967121u},
      {"7e1", 70, 70},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.text);
    const tJsonValue v = numberOf(c.text);
    int32_t i = 0;
    uint32_t u = 0;
    EXPECT_TRUE(jsonReadI32(v, &i));
    EXPECT_TRUE(jsonReadU32(v, &u));
    EXPECT_EQ(i, c.i32);
    EXPECT_EQ(u, c.u32);
  }
  // Only the first 63 bytes of a long number are converted.
  const std::string longNumber = "3." + std::string(61, '0') + "1e5";
  // "3." and 61 zeros fill the 63 bytes exactly. The digit 1 and the exponent e5 lie beyond them,
  // so the value stays 3 and does not become 300000.
  int32_t i = 0;
  EXPECT_TRUE(jsonReadI32(numberOf(longNumber.c_str()), &i));
  EXPECT_EQ(i, 3);
}

// The same number as in the comma locale, but here the exponent counts: 3.00...01e5 truncates to
// 300000. This holds only while LC_NUMERIC is "C".
TEST(JsonNumberTest, CLocaleReadsTheFullExponent) {
  const std::string longNumber = "3." + std::string(61, '0') + "1e5";
  int32_t i = 0;
  EXPECT_TRUE(jsonReadI32(numberOf(longNumber.c_str()), &i));
  EXPECT_EQ(i, 300000);
}

// ---- text buffers -------------------------------------------------------------

// A fixed buffer laid out by jsonSetText.
struct tTextBuffer {
  // Filling with 'Q' first makes any byte that jsonSetText failed to lay out stand out in
  // laidOut(). The capacity must be at least the text's length plus 2, for the NUL and the
  // sentinel.
  explicit tTextBuffer(size_t capacity, const char* text = "") : bytes(capacity, 'Q') {
    EXPECT_NE(jsonSetText(bytes.data(), capacity, text), nullptr);
  }
  char* at(size_t offset) { return bytes.data() + offset; }
  std::string text() const { return std::string(bytes.data()); }
  // True when NUL, zero free room and the sentinel end the buffer.
  bool laidOut() const {
    // The gap and add functions are given no capacity, so the zero bytes up to the sentinel are
    // what tells them how much room is left. A stray byte in that stretch would falsify the count,
    // hence the check of each one.
    const size_t n = std::strlen(bytes.data());
    for (size_t i = n; i + 1 < bytes.size(); ++i) {
      if (bytes[i] != '\0') return false;
    }
    return static_cast<unsigned char>(bytes.back()) == kJsonSentinel;
  }
  // The 2 stands for the terminating NUL and the sentinel: "[1]" in 6 bytes has 6 - 3 - 2 = 1 byte
  // free.
  size_t freeRoom() const { return bytes.size() - std::strlen(bytes.data()) - 2; }
  std::vector<char> bytes;
};

// A text of n bytes needs n + 2, so "{}" fits in 4 bytes but not in 3. The result points at the
// last byte of the text, its closing bracket for a container, where a following add can continue;
// for an empty text it is the start of the buffer.
TEST(JsonTextBufferTest, SetTextNeedsRoomForTheSentinel) {
  struct tCase {
    const char* text;
    size_t capacity;
    int result;  // offset of the returned position, -1 for null
  } cases[] = {
      {"{}", 3, -1}, {"{}", 2, -1}, {"{}", 0, -1}, {"{}", 4, 1},
      {"{}", 16, 1}, {"abc", 5, 2}, {"", 1, -1},   {"", 2, 0},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " capacity " + std::to_string(c.capacity));
    // One byte more than the stated capacity, to catch a write just past the end.
    std::vector<char> bytes(c.capacity + 1, 'Q');
    char* r = jsonSetText(bytes.data(), c.capacity, c.text);
    if (c.result < 0) {
      EXPECT_EQ(r, nullptr);
      // A refused call must leave the buffer exactly as it was.
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(c.capacity + 1, 'Q'));
      continue;
    }
    EXPECT_EQ(r, bytes.data() + c.result);
    EXPECT_STREQ(bytes.data(), c.text);
    const size_t n = std::strlen(c.text);
    for (size_t i = n + 1; i + 1 < c.capacity; ++i) EXPECT_EQ(bytes[i], '\0') << i;
    EXPECT_EQ(static_cast<unsigned char>(bytes[c.capacity - 1]), kJsonSentinel);
    EXPECT_EQ(bytes[c.capacity], 'Q');  // nothing written past the capacity
  }
}

// With a null text the function lays out the free room behind whatever the buffer already holds,
// which must be closed by a NUL within the capacity.
TEST(JsonTextBufferTest, SetTextWithoutTextKeepsTheBuffersText) {
  std::vector<char> bytes(10, 'Q');
  std::memcpy(bytes.data(), "[1]", 4);
  EXPECT_EQ(jsonSetText(bytes.data(), 10, nullptr), bytes.data() + 2);
  EXPECT_STREQ(bytes.data(), "[1]");
  EXPECT_EQ(bytes[8], '\0');
  EXPECT_EQ(static_cast<unsigned char>(bytes[9]), kJsonSentinel);
  // Without a NUL inside the capacity nothing fits.
  std::vector<char> full(6, 'Q');
  EXPECT_EQ(jsonSetText(full.data(), 6, nullptr), nullptr);
  EXPECT_EQ(std::string(full.begin(), full.end()), "QQQQQQ");
}

// The position may be on either bracket. From the closing one the function looks backward over
// blanks, as in "[\t\n ]" at 4. The brackets must be of the same kind, so "{]" is not an empty
// container.
TEST(JsonTextBufferTest, IsEmptyContainer) {
  struct tCase {
    const char* text;
    size_t offset;
    bool empty;
  } cases[] = {
      {"{}", 0, true},   {"{}", 1, true},      {"[]", 0, true},         {"[]", 1, true},
      {"{ }", 0, true},  {"[\t\n ]", 4, true}, {"{]", 0, false},        {"[}", 1, false},
      {"[1]", 0, false}, {"[1]", 2, false},    {"{\"a\":1}", 6, false}, {"x", 0, false},
      {"", 0, false},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.offset));
    EXPECT_EQ(jsonIsEmptyContainer(c.text + c.offset), c.empty);
  }
}

// The position decides the side. On an opening bracket the gap comes first in the container, and
// any comma goes behind it; on a closing bracket the gap comes last, with the comma in front.
// "[1]" at 0 becomes "[__,1]" and at 2 becomes "[1,__]". An empty container or an empty buffer
// gets no comma. The result is the first byte of the gap, never the comma.
TEST(JsonTextBufferTest, OpenGapPlacesCommasAndMovesTheTail) {
  struct tCase {
    const char* text;
    size_t position;
    // Size of the gap alone; a needed comma takes one more byte of the free room.
    size_t n;
    const char* after;  // gap bytes shown as '_'
    size_t result;
  } cases[] = {
      {"[]", 0, 2, "[__]", 1},
      {"[]", 1, 2, "[__]", 1},
      {"[1]", 2, 2, "[1,__]", 3},
      {"[1]", 0, 2, "[__,1]", 1},
      {"{\"a\":1}", 6, 1, "{\"a\":1,_}", 7},
      {"", 0, 3, "___", 0},
      {"[{}]", 2, 1, "[{_}]", 2},
      {"[{}]", 3, 1, "[{},_]", 4},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.position));
    tTextBuffer b(32, c.text);
    char* r = jsonOpenGap(b.at(c.position), c.n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, b.at(c.result));
    // Fills exactly the bytes that were asked for, so the comparison shows whether the gap is too
    // wide, too narrow or in the wrong place.
    std::memset(r, '_', c.n);
    EXPECT_EQ(b.text(), c.after);
    EXPECT_TRUE(b.laidOut());
  }
}

TEST(JsonTextBufferTest, OpenGapFailsWithoutRoomAndChangesNothing) {
  // "[1]" in 6 bytes: NUL, one zero byte, sentinel.
  tTextBuffer b(6, "[1]");
  ASSERT_EQ(b.freeRoom(), 1u);
  EXPECT_EQ(jsonOpenGap(b.at(2), 1), nullptr);  // the comma needs a byte too
  EXPECT_EQ(b.text(), "[1]");
  EXPECT_TRUE(b.laidOut());
  tTextBuffer e(6, "[]");
  ASSERT_EQ(e.freeRoom(), 2u);
  EXPECT_EQ(jsonOpenGap(e.at(0), 3), nullptr);
  char* r = jsonOpenGap(e.at(0), 2);  // exactly the free room
  ASSERT_NE(r, nullptr);
  std::memcpy(r, "{}", 2);
  EXPECT_EQ(e.text(), "[{}]");
  EXPECT_TRUE(e.laidOut());
  EXPECT_EQ(e.freeRoom(), 0u);
}

TEST(JsonEscapeTest, EscapedLengthAndWrite) {
  struct tCase {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"plain/\xc3\xa9\xff", "plain/\xc3\xa9\xff"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\\u007f"},
      {"\x01\x0b\x0e", "\\u0001\\u000b\\u000e"},
      {"\x08\x09\x0a\x0c\x0d", "\\b\\t\\n\\f\\r"},
      {"a\"b\\c", "a\\\"b\\\\c"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(jsonEscapedLength(c.text), std::strlen(c.escaped));
    char out[64];
    std::memset(out, 'Q', sizeof out);
    char* end = jsonWriteEscaped(out, c.text);
    EXPECT_EQ(std::string(out, end), c.escaped);
    // The end is returned instead of being marked, since in a document the next byte already
    // belongs to the text that follows.
    EXPECT_EQ(*end, 'Q');  // no NUL written
  }
}

// ---- add operations -----------------------------------------------------------

enum tAddKind { kAddString, kAddTrue, kAddFalse, kAddI32, kAddU32, kAddObject };

// Lets one table drive all the add functions. A null key adds an array element, s is used only for
// strings and n only for the two number kinds; n is 64 bits wide so that it can hold both
// INT32_MIN and UINT32_MAX.
char* runAdd(tAddKind kind, char* p, const char* key, const char* s, int64_t n) {
  switch (kind) {
    case kAddString:
      return jsonAddString(p, key, s);
    case kAddTrue:
      return jsonAddBoolean(p, key, true);
    case kAddFalse:
      return jsonAddBoolean(p, key, false);
    case kAddI32:
      return jsonAddI32(p, key, static_cast<int32_t>(n));
    case kAddU32:
      return jsonAddU32(p, key, static_cast<uint32_t>(n));
    case kAddObject:
      return jsonAddObject(p, key);
  }
  return nullptr;
}

struct tAddCase {
  const char* text;
  size_t position;
  tAddKind kind;
  const char* key;
  const char* s;
  int64_t n;
  const char* after;
  // Offset just past the added value, not inside it: adding an object to "[]" gives "[{}]" with
  // result 3, the outer bracket. Adding in front of "a" gives the comma at 4.
  size_t result;
};

const tAddCase kAdds[] = {
    {"[]", 0, kAddString, nullptr, "a", 0, "[\"a\"]", 4},
    {"[]", 1, kAddString, nullptr, "a", 0, "[\"a\"]", 4},
    {"[\"a\"]", 4, kAddString, nullptr, "b", 0, "[\"a\",\"b\"]", 8},
    {"[\"a\"]", 0, kAddString, nullptr, "b", 0, "[\"b\",\"a\"]", 4},
    {"{}", 1, kAddString, "k", "v\n", 0, "{\"k\":\"v\\n\"}", 10},
    {"{}", 0, kAddTrue, "k", nullptr, 0, "{\"k\":true}", 9},
    {"{\"k\":true}", 9, kAddFalse, "f", nullptr, 0, "{\"k\":true,\"f\":false}", 19},
    {"{\"a\":1}", 6, kAddI32, "b", nullptr, -5, "{\"a\":1,\"b\":-5}", 13},
    {"[]", 1, kAddI32, nullptr, nullptr, INT32_MIN, "[-2147483648]", 12},
    {"[]", 1, kAddU32, nullptr, nullptr, UINT32_MAX, "[4294967295]", 11},
    {"[]", 1, kAddObject, nullptr, nullptr, 0, "[{}]", 3},
    {"{}", 1, kAddObject, "q\"", nullptr, 0, "{\"q\\\"\":{}}", 9},
    {"", 0, kAddString, nullptr, "x", 0, "\"x\"", 3},
};

TEST(JsonAddTest, AddsWriteKeysValuesAndCommas) {
  for (const tAddCase& c : kAdds) {
    SCOPED_TRACE(std::string(c.text) + " -> " + c.after);
    tTextBuffer b(64, c.text);
    char* r = runAdd(c.kind, b.at(c.position), c.key, c.s, c.n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r, b.at(c.result));
    EXPECT_EQ(b.text(), c.after);
    EXPECT_TRUE(b.laidOut());
  }
}

// Room is needed for the whole member, with key, quotes, colon, escapes and comma, before anything
// is changed. One byte less than the finished text plus 2 must fail and leave the old text whole;
// the exact size must succeed.
TEST(JsonAddTest, AddsFailWithTheTextUnchangedWhenTheRoomIsShort) {
  for (const tAddCase& c : kAdds) {
    SCOPED_TRACE(std::string(c.text) + " -> " + c.after);
    // A buffer one byte short of the finished text.
    const size_t needed = std::strlen(c.after) + 2;
    tTextBuffer shortOne(needed - 1, c.text);
    EXPECT_EQ(runAdd(c.kind, shortOne.at(c.position), c.key, c.s, c.n), nullptr);
    EXPECT_EQ(shortOne.text(), c.text);
    EXPECT_TRUE(shortOne.laidOut());
    tTextBuffer exact(needed, c.text);
    EXPECT_NE(runAdd(c.kind, exact.at(c.position), c.key, c.s, c.n), nullptr);
    EXPECT_EQ(exact.text(), c.after);
    EXPECT_TRUE(exact.laidOut());
  }
}

// ---- writers --------------------------------------------------------------------

TEST(JsonDocumentTest, BeginArrayDocumentLaysOutTwoHundredFiftySixBytes) {
  tJsonDocumentBuffer buffer;
  ASSERT_TRUE(buffer.resize(1000));
  // Old contents and a larger size come first, to show that starting a document shrinks the buffer
  // to 256 bytes and overwrites what was there.
  std::memset(buffer.data(), 'Q', 1000);
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  ASSERT_EQ(buffer.size(), 256u);
  EXPECT_EQ(w.position, buffer.data());
  EXPECT_EQ(w.grow, &growDocumentBuffer);
  // The writer keeps the buffer's address as its context for growing, so the buffer has to outlive
  // the writer and stay where it is.
  EXPECT_EQ(w.context, &buffer);
  EXPECT_STREQ(buffer.data(), "[]");
  for (size_t i = 3; i < 255; ++i) EXPECT_EQ(buffer.data()[i], '\0') << i;
  EXPECT_EQ(static_cast<unsigned char>(buffer.data()[255]), kJsonSentinel);
}

TEST(JsonDocumentTest, TwoStringsMakeAnArrayWithOneComma) {
  tJsonDocumentBuffer buffer;
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  jsonWriteString(w, nullptr, "a");
  jsonWriteString(w, nullptr, "b");
  ASSERT_NE(w.position, nullptr);
  EXPECT_STREQ(buffer.data(), "[\"a\",\"b\"]");
  // After a write the position rests on the closing bracket, so the next item goes last and gets
  // its comma from the gap rule.
  EXPECT_EQ(*w.position, ']');
}

// Begin and end calls must pair up. jsonBeginObject leaves the position on the new object's
// closing brace, so members land inside it; jsonEndObject moves out to the enclosing container's
// closing bracket. Without the end call the next write would still go into the inner object.
TEST(JsonDocumentTest, ObjectsAreFilledInsideAndLeftAgain) {
  tJsonDocumentBuffer buffer;
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  jsonBeginObject(w);
  EXPECT_EQ(*w.position, '}');
  jsonWriteString(w, "name", "x");
  jsonWriteBoolean(w, "on", true);
  jsonWriteI32(w, "i", -7);
  jsonWriteU32(w, "u", 7);
  jsonBeginObject(w, "inner");
  jsonEndObject(w);
  jsonEndObject(w);
  EXPECT_EQ(*w.position, ']');
  jsonBeginObject(w);
  jsonEndObject(w);
  jsonWriteBoolean(w, nullptr, false);
  ASSERT_NE(w.position, nullptr);
  EXPECT_STREQ(buffer.data(),
               "[{\"name\":\"x\",\"on\":true,\"i\":-7,\"u\":7,\"inner\":{}},{},false]");
  EXPECT_NE(jsonParseValue(buffer.data(), nullptr), nullptr);
}

TEST(JsonDocumentTest, WritersGrowTheBufferByDoubling) {
  tJsonDocumentBuffer buffer;
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  std::string expected = "[";
  std::vector<size_t> sizes;
  for (int i = 0; i < 200; ++i) {
    const std::string item = "item-" + std::to_string(i);
    jsonBeginObject(w);
    jsonWriteString(w, "name", item.c_str());
    jsonWriteU32(w, "n", static_cast<uint32_t>(i));
    jsonEndObject(w);
    expected +=
        (i ? "," : "") + std::string("{\"name\":\"") + item + "\",\"n\":" + std::to_string(i) + "}";
    // Sizes are noted once per finished object, which suffices for the doubling check: an object
    // takes at most 28 bytes with its comma, so it cannot cause two growths. The 200 objects make
    // 5381 bytes, which takes the buffer from 256 to 8192.
    if (sizes.empty() || sizes.back() != buffer.size()) sizes.push_back(buffer.size());
  }
  expected += "]";
  ASSERT_NE(w.position, nullptr);
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_EQ(w.position, buffer.data() + expected.size() - 1);
  for (size_t i = 1; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], sizes[i - 1] * 2);
  EXPECT_EQ(sizes.front(), 256u);
  EXPECT_GE(sizes.size(), 5u);
  for (size_t i = expected.size(); i + 1 < buffer.size(); ++i) {
    ASSERT_EQ(buffer.data()[i], '\0') << i;
  }
  EXPECT_EQ(static_cast<unsigned char>(buffer.data()[buffer.size() - 1]), kJsonSentinel);
}

TEST(JsonDocumentTest, GrowDocumentBufferKeepsTheOffsetAndRelaysTheFreeRoom) {
  tJsonDocumentBuffer buffer;
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  jsonWriteString(w, nullptr, "a");
  ASSERT_EQ(w.position, buffer.data() + 4);
  // Growing may move the bytes, so the result is a new pointer at the same offset and the old one
  // must not be used again. This direct call does not update the writer, and the test does not
  // touch w afterwards.
  char* p = growDocumentBuffer(w.position, &buffer);
  ASSERT_EQ(buffer.size(), 512u);
  EXPECT_EQ(p, buffer.data() + 4);
  EXPECT_STREQ(buffer.data(), "[\"a\"]");
  // The old sentinel stood at 255. Left in place, it would look like the end of the free room and
  // hide the added half.
  for (size_t i = 5; i < 511; ++i) ASSERT_EQ(buffer.data()[i], '\0') << i;  // old sentinel gone
  EXPECT_EQ(static_cast<unsigned char>(buffer.data()[511]), kJsonSentinel);
  tJsonDocumentBuffer empty;
  EXPECT_EQ(growDocumentBuffer(p, &empty), nullptr);
  EXPECT_EQ(growDocumentBuffer(nullptr, &buffer), nullptr);
}

TEST(JsonDocumentTest, LongItemsGrowAsOftenAsNeeded) {
  tJsonDocumentBuffer buffer;
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  const std::string big(3000, 'z');
  jsonWriteString(w, nullptr, big.c_str());
  ASSERT_NE(w.position, nullptr);
  // The text is 3004 bytes long and needs 3006 with NUL and sentinel. One write therefore has to
  // grow four times, through 512, 1024 and 2048 to 4096.
  EXPECT_EQ(buffer.size(), 4096u);
  EXPECT_EQ(std::string(buffer.data()), "[\"" + big + "\"]");
}

struct tGrowLog {
  int calls = 0;
  // A grow function that counts its calls and gives no room. It is static to fit the writer's
  // function pointer, and finds its log through context.
  static char* refuse(char*, void* context) {
    ++static_cast<tGrowLog*>(context)->calls;
    return nullptr;
  }
};

TEST(JsonWriterTest, FailureNullsTheWriterAndLaterAddsDoNothing) {
  tTextBuffer b(8, "[]");
  tGrowLog log;
  tJsonWriter w{b.at(0), &tGrowLog::refuse, &log};
  jsonWriteString(w, nullptr, "abc");  // "[\"abc\"]" needs 9 bytes
  EXPECT_EQ(w.position, nullptr);
  // A refusal is final: the writer asks once and does not try again.
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(b.text(), "[]");
  // This string would fit, since "[""]" needs only 6 of the 8 bytes. It is still not written,
  // because a null position turns each later call into a no-op; a caller can make a whole run of
  // writes and check the position once at the end.
  jsonWriteString(w, nullptr, "");
  jsonWriteBoolean(w, nullptr, true);
  jsonWriteI32(w, nullptr, 1);
  jsonWriteU32(w, nullptr, 1);
  jsonBeginObject(w);
  jsonEndObject(w);
  EXPECT_EQ(w.position, nullptr);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(b.text(), "[]");

  tJsonWriter noGrow{b.at(0), nullptr, nullptr};
  jsonWriteI32(noGrow, nullptr, 12345);
  EXPECT_EQ(noGrow.position, nullptr);
  // An object would fit here too, but the writer has already failed.
  jsonBeginObject(noGrow);
  EXPECT_EQ(noGrow.position, nullptr);
  EXPECT_EQ(b.text(), "[]");
}

TEST(JsonWriterTest, AddObjectGrowing) {
  tGrowLog log;
  // A null position is passed on as null without asking for more room.
  EXPECT_EQ(jsonAddObjectGrowing(nullptr, "k", &tGrowLog::refuse, &log), nullptr);
  EXPECT_EQ(log.calls, 0);
  tTextBuffer b(6, "{}");
  EXPECT_EQ(jsonAddObjectGrowing(b.at(1), "k", nullptr, nullptr), nullptr);
  EXPECT_EQ(jsonAddObjectGrowing(b.at(1), "k", &tGrowLog::refuse, &log), nullptr);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(b.text(), "{}");

  tJsonDocumentBuffer buffer;
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  const std::string key(600, 'k');
  char* r = jsonAddObjectGrowing(w.position, key.c_str(), w.grow, w.context);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(buffer.size(), 1024u);
  // The offset is the key's 600 bytes plus 6 for the opening bracket, two quotes, the colon and
  // the two braces, which lands on the closing bracket. The text of 607 bytes needs 609, more than
  // 512, hence the 1024 above.
  EXPECT_EQ(r, buffer.data() + key.size() + 6);
  EXPECT_EQ(std::string(buffer.data()), "[\"" + key + "\":{}]");
}

// ---- document buffer allocation ------------------------------------------------------

class JsonAllocationTest : public ::testing::Test {
 protected:
  // The failure setting is global and would reach into the next test, so it is cleared here, where
  // it also happens after a fatal assertion.
  void TearDown() override { qzhuxu_failAllocation(0); }
};

// Growing keeps the old bytes and zeroes the new ones, shrinking cuts the tail off, and a size of
// zero counts as a success and not as a failed allocation.
TEST_F(JsonAllocationTest, ResizeKeepsBytesAndZeroesTheRest) {
  tJsonDocumentBuffer buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  ASSERT_TRUE(buffer.resize(4));
  std::memcpy(buffer.data(), "abcd", 4);
  ASSERT_TRUE(buffer.resize(8));
  EXPECT_EQ(std::string(buffer.data(), 8), std::string("abcd\0\0\0\0", 8));
  ASSERT_TRUE(buffer.resize(2));
  EXPECT_EQ(std::string(buffer.data(), 2), "ab");
  ASSERT_TRUE(buffer.resize(0));
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_FALSE(buffer.allocFailed());
}

TEST_F(JsonAllocationTest, FailedResizeKeepsTheOldBytes) {
  tJsonDocumentBuffer buffer;
  ASSERT_TRUE(buffer.resize(4));
  std::memcpy(buffer.data(), "abcd", 4);
  char* before = buffer.data();
  // Armed only now, so the first resize still succeeds and there are bytes to preserve.
  qzhuxu_failAllocation(1);
  EXPECT_FALSE(buffer.resize(64));
  EXPECT_TRUE(buffer.allocFailed());
  // Pointers into the buffer stay valid after a failed resize, because neither the block nor its
  // size changes.
  EXPECT_EQ(buffer.data(), before);
  EXPECT_EQ(buffer.size(), 4u);
  EXPECT_EQ(std::string(buffer.data(), 4), "abcd");
}

// Starting a document reports lack of memory only through the null position and the buffer's
// allocFailed(). Writing to such a writer is allowed and does nothing.
TEST_F(JsonAllocationTest, BeginArrayDocumentWithoutMemoryGivesANullWriter) {
  tJsonDocumentBuffer buffer;
  qzhuxu_failAllocation(-1);
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  EXPECT_EQ(w.position, nullptr);
  EXPECT_TRUE(buffer.allocFailed());
  jsonWriteString(w, nullptr, "a");
  EXPECT_EQ(w.position, nullptr);
}

TEST_F(JsonAllocationTest, GrowthFailureNullsTheWriterAndKeepsTheText) {
  tJsonDocumentBuffer buffer;
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  jsonWriteString(w, nullptr, "a");
  ASSERT_NE(w.position, nullptr);
  qzhuxu_failAllocation(1);
  // The finished text would need 310 bytes with NUL and sentinel, so this write has to grow the
  // 256-byte buffer and meets the failing allocation.
  const std::string big(300, 'z');
  jsonWriteString(w, nullptr, big.c_str());
  EXPECT_EQ(w.position, nullptr);
  EXPECT_TRUE(buffer.allocFailed());
  EXPECT_EQ(buffer.size(), 256u);
  // The first item survives as a complete document. Only the null position and allocFailed() show
  // that the second one is missing, so the text alone does not prove that all writes succeeded.
  EXPECT_STREQ(buffer.data(), "[\"a\"]");
}

}  // namespace
