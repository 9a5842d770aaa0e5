// The fixed-size status record of the platform facilities (locks, the thread
// controller, the bus manager's creation): a code with a component, file and
// line, no JSON. tStatusTranslator converts between it and a status record.
#pragma once

#include <cstdint>

struct tFixedStatus {
  uint32_t structureSize = 208;  // text fields are used only when >= 208
  int32_t code = 0;
  char component[10] = {};  // at most 9 characters
  char file[101] = {};      // at most 100 characters
  uint32_t line = 0;
  uint64_t extra = 0;  // zeroed whenever an error is recorded
  unsigned char unused[72] = {};
};
static_assert(sizeof(tFixedStatus) == 208, "fixed status record is 208 bytes");

// The precedence rule on the fixed record's code; when taken (and the code is
// not 0 and the record is full size) the texts are copied truncated: component
// to 9 characters, file to 100 (a longer file keeps its first 49 characters,
// "..", and its last 49).
bool recordError(tFixedStatus& status, int32_t code, const char* component, const char* file,
                 uint32_t line);
