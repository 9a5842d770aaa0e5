// The codes that raised errors name in their details, each with its
// "error_constant" text. The texts are part of the interface (hosts match
// on them) and are written out here once per code, so that every raise of a
// code names it the same way: the adaptor's own codes -50000 - N by the
// expression "(-N + -50000)", the platform's by their symbolic names.
//
// Codes that are raised without an error constant (raise-if-negative, the
// fixed status record) are used by their QZKELRA_ERROR_* names directly.
#pragma once

#include <cstdint>

#include "qzkelra/qzkelra.h"

// A code with the error constant that names it.
struct tErrorCode {
  int32_t code;
  const char* constant;
};

namespace qzerr {

inline constexpr tErrorCode kNotImplemented{QZKELRA_ERROR_NOT_IMPLEMENTED, "-1"};
inline constexpr tErrorCode kWrongState{QZKELRA_ERROR_WRONG_STATE, "(0 + -50000)"};
inline constexpr tErrorCode kBadValue{QZKELRA_ERROR_BAD_VALUE, "(-3 + -50000)"};
inline constexpr tErrorCode kNotFound{QZKELRA_ERROR_NOT_FOUND, "(-4 + -50000)"};
inline constexpr tErrorCode kUnknownTerminal{QZKELRA_ERROR_UNKNOWN_TERMINAL, "(-101 + -50000)"};
inline constexpr tErrorCode kStdException{QZKELRA_ERROR_STD_EXCEPTION, "(-150 + -50000)"};
inline constexpr tErrorCode kOutOfMemory{QZKELRA_ERROR_OUT_OF_MEMORY, "(-352 + -50000)"};
inline constexpr tErrorCode kPlatformMemoryFull{QZKELRA_ERROR_PLATFORM_MEMORY_FULL,
                                                "qzorbaerr_memoryFull"};
inline constexpr tErrorCode kInvalidParameter{QZKELRA_ERROR_INVALID_PARAMETER,
                                              "qzorbaerr_invalidParameter"};

namespace detail {

// The value of an expression constant ("-1", "(-3 + -50000)"): a sum of
// signed decimal numbers, in parentheses or not.
constexpr int64_t valueOf(const char* text) {
  int64_t sum = 0;
  const char* p = text;
  if (*p == '(') ++p;
  while (*p != '\0' && *p != ')') {
    while (*p == ' ' || *p == '+') ++p;
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t number = 0;
    while (*p >= '0' && *p <= '9') number = number * 10 + (*p++ - '0');
    sum += negative ? -number : number;
    while (*p == ' ') ++p;
  }
  return sum;
}

// True when the constant is the code's expression, or for a platform code one
// of the platform's symbolic names.
constexpr bool namesItsCode(const tErrorCode& error) {
  const char* text = error.constant;
  if (error.code > QZKELRA_ERROR_PLATFORM_MEMORY_FULL) return valueOf(text) == error.code;
  const char* prefix = "qzorbaerr_";
  while (*prefix != '\0' && *text == *prefix) {
    ++prefix;
    ++text;
  }
  return *prefix == '\0' && *text != '\0';
}

}  // namespace detail

// A text that does not name its code fails the build.
static_assert(detail::namesItsCode(kNotImplemented), "kNotImplemented");
static_assert(detail::namesItsCode(kWrongState), "kWrongState");
static_assert(detail::namesItsCode(kBadValue), "kBadValue");
static_assert(detail::namesItsCode(kNotFound), "kNotFound");
static_assert(detail::namesItsCode(kUnknownTerminal), "kUnknownTerminal");
static_assert(detail::namesItsCode(kStdException), "kStdException");
static_assert(detail::namesItsCode(kOutOfMemory), "kOutOfMemory");
static_assert(detail::namesItsCode(kPlatformMemoryFull), "kPlatformMemoryFull");
static_assert(detail::namesItsCode(kInvalidParameter), "kInvalidParameter");

}  // namespace qzerr
