/*
 * Stores an error in a fixed-size record, settling the code before touching the text fields, so a
 * refused code leaves the record unchanged.
 */
#include "status/tFixedStatus.h"

#include <cstring>

namespace {

bool precedes(int32_t current, int32_t code) {
  // A negative code is final: 5 gives way to -3, but -3 stays against -7 or 5.
  return (current == 0 && code != 0) || (current > 0 && code < 0);
}

// Copies at most `limit` characters of `text` and zeroes the rest of `field`.
void copyTruncated(char* field, size_t fieldSize, const char* text, size_t limit) {
  std::memset(field, 0, fieldSize);
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  std::memcpy(field, text, length < limit ? length : limit);
}

}  // namespace

bool recordError(tFixedStatus& status, int32_t code, const char* component, const char* file,
                 uint32_t line) {
  if (!precedes(status.code, code)) return false;
  status.code = code;
  // A smaller record still counts as taken, with only its code stored.
  if (status.structureSize < sizeof(tFixedStatus)) return true;
  copyTruncated(status.component, sizeof status.component, component, 9);
  size_t fileLength = file != nullptr ? std::strlen(file) : 0;
  if (fileLength > 100) {
    std::memset(status.file, 0, sizeof status.file);
    std::memcpy(status.file, file, 49);
    status.file[49] = '.';
    status.file[50] = '.';
    // 49 + 2 + 49 fills bytes 0 to 99, leaving byte 100 as the NUL; a 120-character path resumes
    // at offset 71.
    std::memcpy(status.file + 51, file + fileLength - 49, 49);
  } else {
    copyTruncated(status.file, sizeof status.file, file, 100);
  }
  status.line = line;
  status.extra = 0;
  return true;
}
