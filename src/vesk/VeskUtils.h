// Request utilities shared by the readers of route requests.
#pragma once

#include <cstdint>

#include "vesk/Json.h"

// Finds member `name` of the object text and checks its value's kind.
// Returns true with `value` describing the member; false when the member is
// absent and `optional` (value untouched). Raises -52005 for a missing
// required member (line 257) and for a value of another kind or an
// unreadable one (line 266).
bool readField(const char* object, const char* name, uint32_t kind, tJsonValue& value,
               bool optional);
