// Operations on the status record shared with hosts (qzStatus).
//
// A record does not own an allocator: every change of its text buffer goes
// through the record's own reallocate function. The text buffer is a writable
// JSON text buffer (text, NUL, zero bytes, sentinel 0x4A in the last byte).
//
// A host's record may have no reallocate function (a zero-initialised one),
// or one that claims to grow without growing: its buffer then never changes,
// nothing is called through a null function, and a text that does not fit is
// not written.
//
// Records are per call and per thread; nothing here is locked.
#pragma once

#include <cstdint>

#include "qzkelra/qzkelra.h"
#include "vesk/Json.h"

typedef qzStatus tStatus;

// The precedence rule: the new code replaces the old when the old is 0 and
// the new is not, or the old is a warning and the new an error. When taken
// and the record has a buffer, its text is reset to "{}".
bool takeCode(tStatus& record, int32_t code);

// Copies `text` ("{}" for null) into the record's buffer, growing it through
// the record's reallocate function when needed.
bool setText(tStatus& record, const char* text);

// Takes the source's code into the destination; when taken, moves the buffer
// (same reallocate function) or copies the text (different ones).
bool merge(tStatus& destination, tStatus& source);

// Sets the code to 0 and gives the buffer back.
void release(tStatus& record);

// The library's reallocator over the platform allocator (malloc/free): buffers of at least 512
// bytes, powers of two; requests above 2147483647 bytes fail.
uint8_t defaultReallocate(qzStatus* record, uint32_t capacity);

// Grow function for writers on a record's text; `context` is the record.
char* growStatusText(char* position, void* context);

// A writer positioned on the closing bracket of the record's top-level value,
// growing through growStatusText (or not at all when `growing` is false).
// Its position is null when the buffer cannot be had or the text is neither
// an object nor an array.
tJsonWriter openDetailWriter(tStatus& record, bool growing = true);

// A record of the library's own: code 0, no text, the default reallocator.
// Released when it goes out of scope.
class tOwnStatus {
 public:
  tOwnStatus() : record{0, 0, defaultReallocate, nullptr} {}
  ~tOwnStatus() { release(record); }
  tOwnStatus(const tOwnStatus&) = delete;
  tOwnStatus& operator=(const tOwnStatus&) = delete;

  tStatus record;
};
