// In-place JSON text reader and writer.
//
// The reader never allocates and never copies: it answers with views (a
// position and a size) into the caller's NUL-terminated text, and every scan
// stops at the text's NUL. The writer edits a writable text buffer in place:
//
//   text, NUL, zero bytes ("free room"), sentinel byte 0x4A
//
// Add operations are not told the capacity; they measure the free room by
// scanning from the NUL to the sentinel, so every buffer they edit must first
// be laid out by jsonSetText, jsonBeginArrayDocument or a grow function.
//
// No state is kept; operations may run on several threads at once on
// different texts.
#pragma once

#include <cstddef>
#include <cstdint>

// Value kinds held in tJsonValue::kind.
enum : uint32_t {
  kJsonString = 0,
  kJsonNumber = 1,
  kJsonObject = 2,
  kJsonArray = 3,
  kJsonBoolean = 4,
  kJsonNull = 5,
  kJsonError = 6,
};

// Error kinds held in tJsonValue::size when kind is kJsonError.
enum : uint32_t {
  kJsonBadString = 1,
  kJsonBadObject = 2,
  kJsonBadArray = 3,
  kJsonMissingColon = 4,
  kJsonMissingSeparator = 5,
  kJsonBadEscape = 6,
  kJsonTrailingComma = 7,
};

constexpr unsigned char kJsonSentinel = 0x4A;

// One value read by a parser. position: string -> first byte after the opening
// quote; number -> its first byte; object/array -> the opening bracket;
// error -> the byte at which the error was found. A boolean keeps its value in
// `flag` instead. size: string -> raw bytes between the quotes; number -> its
// text length; array -> element count; error -> the error kind.
struct tJsonValue {
  uint32_t kind;
  union {
    const char* position;
    uint8_t flag;
  };
  uint64_t size;
  uint8_t isFloat;
};

// A key as written between its quotes (escapes not decoded).
struct tJsonView {
  const char* position;
  uint64_t size;
};

// Cursor delivering the bytes of one string with escapes resolved.
struct tJsonDecoder {
  uint32_t pending;    // bytes of a decoded character still to deliver, next in the low byte
  uint64_t remaining;  // raw bytes not yet read
  const char* position;
};

// ---- reader ---------------------------------------------------------------
// Each parser starts exactly at p (no blanks skipped) and returns the position
// just after the value, or null. With a record it fills the record.
// A container nested deeper than 512 levels fails (bad object / bad array at
// its opening bracket), so no text can exhaust the reading thread's stack.
const char* jsonParseValue(const char* p, tJsonValue* r);
const char* jsonParseString(const char* p, tJsonValue* r);
const char* jsonParseNumber(const char* p, tJsonValue* r);
const char* jsonParseObject(const char* p, tJsonValue* r);
// jsonParseValue for a value that may be an object, telling `visit` each of
// the object's members (its raw key and its value, both as read) in document
// order while it is read. The members before a failure are told; a text that
// is not an object tells none. `r` must not be null.
typedef void (*tJsonMemberVisitor)(void* context, const tJsonValue& key, const tJsonValue& value);
const char* jsonParseObjectMembers(const char* p, tJsonValue* r, tJsonMemberVisitor visit,
                                   void* context);
// jsonParseObjectMembers that also asks `nested`, before each member whose
// value is an object is read, for a visitor of that object's own members
// (null: none); the visitor gets the context that `nested` stores. The text
// read and the records left are those of jsonParseObjectMembers.
typedef tJsonMemberVisitor (*tJsonNestedVisitor)(void* context, const tJsonValue& key,
                                                 void** nestedContext);
const char* jsonParseObjectMembersNested(const char* p, tJsonValue* r, tJsonMemberVisitor visit,
                                         tJsonNestedVisitor nested, void* context);
const char* jsonParseArray(const char* p, tJsonValue* r);
const char* jsonParseBoolean(const char* p, tJsonValue* r);
const char* jsonParseNull(const char* p, tJsonValue* r);

// Member walks. Keys are reported raw; jsonFindMember compares them decoded.
const char* jsonFirstMember(const char* text, tJsonView* key);
const char* jsonNextMember(const char* p, tJsonView* key);
const char* jsonFindMember(const char* text, const char* name);

tJsonDecoder jsonDecoderFor(const tJsonValue& string);
// Next decoded byte; 0 at the end or on a bad escape.
unsigned char jsonNextChar(tJsonDecoder& d);

// Number conversions; `number` must be a number value from the reader. Out of
// range, integers saturate (signed) or follow strtoul (unsigned: a minus sign
// negates modulo 2^32, magnitudes above UINT32_MAX give UINT32_MAX); doubles
// truncate with saturation, NaN gives 0. `out` is written only on success.
bool jsonReadI32(const tJsonValue& number, int32_t* out);
bool jsonReadU32(const tJsonValue& number, uint32_t* out);

// ---- writer ---------------------------------------------------------------
// Grow function: returns `position` translated into the enlarged text (which
// may have moved), or null when it cannot grow.
typedef char* (*tJsonGrow)(char* position, void* context);

// position: where the next item goes (a container's closing bracket, or the
// opening bracket of an empty one); null once the writer has failed.
struct tJsonWriter {
  char* position;
  tJsonGrow grow;
  void* context;
};

// Returns the text's last byte (its NUL for an empty text), or null when
// capacity <= length + 1.
char* jsonSetText(char* buffer, size_t capacity, const char* text);
// At a closing bracket this scans backward: the bracket must follow its
// opening bracket in the same text.
bool jsonIsEmptyContainer(const char* p);
char* jsonOpenGap(char* p, size_t n);
size_t jsonEscapedLength(const char* text);
char* jsonWriteEscaped(char* destination, const char* text);

// Add operations: key may be null (array element). They return the position
// just after the written item, or null with the text unchanged.
char* jsonAddString(char* p, const char* key, const char* value);
char* jsonAddBoolean(char* p, const char* key, bool flag);
char* jsonAddI32(char* p, const char* key, int32_t value);
char* jsonAddU32(char* p, const char* key, uint32_t value);
char* jsonAddObject(char* p, const char* key);
char* jsonAddObjectGrowing(char* p, const char* key, tJsonGrow grow, void* context);
// Adds the n bytes of `text`, which must be one complete JSON value, as
// written; so a writer can add a composed item with one gap instead of many.
char* jsonAddRaw(char* p, const char* key, const char* text, size_t n);
// The decimal digits of `value` as "%u" writes them, without a NUL; `out`
// takes at least 10 bytes. Returns the number of digits.
size_t jsonFormatU32(char* out, uint32_t value);

// Writer loop forms of the adds: try, grow, retry; a failure nulls the
// writer's position and later adds do nothing.
void jsonWriteString(tJsonWriter& w, const char* key, const char* value);
void jsonWriteBoolean(tJsonWriter& w, const char* key, bool flag);
void jsonWriteI32(tJsonWriter& w, const char* key, int32_t value);
void jsonWriteU32(tJsonWriter& w, const char* key, uint32_t value);
// Adds "{}" (keyed or not) and moves the writer onto its right brace.
void jsonBeginObject(tJsonWriter& w, const char* key = nullptr);
// Steps the writer out of the object it is filling.
void jsonEndObject(tJsonWriter& w);

// ---- document buffers -----------------------------------------------------
// A growable byte buffer owned by its user, allocated through the platform
// allocator. An allocation failure sets allocFailed and keeps the old bytes.
class tJsonDocumentBuffer {
 public:
  tJsonDocumentBuffer() = default;
  ~tJsonDocumentBuffer();
  tJsonDocumentBuffer(const tJsonDocumentBuffer&) = delete;
  tJsonDocumentBuffer& operator=(const tJsonDocumentBuffer&) = delete;

  // Resizes to exactly n bytes, added bytes zero; false on allocation failure.
  bool resize(size_t n);
  char* data() const { return data_; }
  size_t size() const { return size_; }
  bool allocFailed() const { return allocFailed_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  bool allocFailed_ = false;
};

// Makes `buffer` exactly 256 bytes holding "[]"; the writer stands on '['
// and grows with growDocumentBuffer. On allocation failure the writer's
// position is null and buffer.allocFailed() is set.
tJsonWriter jsonBeginArrayDocument(tJsonDocumentBuffer& buffer);
char* growDocumentBuffer(char* position, void* buffer);
