/*
 * Matches bus names against small scanf-like formats and builds new names through bounded printf
 * buffers, with constant tables linking codes, type names and formats. For reading, a code selects
 * a pair of formats, scanName walks format and text together, and the count of assigned
 * conversions decides whether the name was understood. For building, a result is formatted into a
 * stack buffer, cut to its limit and then turned into a string; terminal names append a suffix
 * looked up by type name and code. The calls share nothing but the constant tables, so they need
 * no particular order.
 */
#include "qzkelra/utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "status/Exception.h"

namespace RoutingAdaptor {

namespace {

// White space as the C locale's isspace sees it; no locale is consulted.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char* skipSpace(const char* in) {
  while (isSpace(*in)) ++in;
  return in;
}

// Reads an optionally signed decimal integer at `in` (white space already
// skipped). Returns the first character after the digits, or null when there
// is no digit. `fits` tells whether the value is representable in int32_t;
// the digits are consumed either way.
const char* readDecimal(const char* in, int32_t& value, bool& fits) {
  bool negative = false;
  if (*in == '+' || *in == '-') {
    negative = *in == '-';
    ++in;
  }
  // Leaves before `value` and `fits` are touched, so a caller must test the returned pointer
  // first. A lone sign counts as no number.
  if (!isDigit(*in)) return nullptr;
  // The magnitude is clamped just above the largest one allowed, so that an
  // arbitrarily long digit run cannot overflow.
  constexpr uint64_t kLimit = 2147483648u;  // |INT32_MIN|
  uint64_t magnitude = 0;
  for (; isDigit(*in); ++in) {
    // A magnitude of 2147483648 still takes one more digit, giving at most 21474836489, far inside
    // 64 bits. Past the limit, further digits are stepped over without changing the magnitude.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + static_cast<uint64_t>(*in - '0');
  }
  // The negative side reaches one further: -2147483648 fits, 2147483648 does not.
  fits = negative ? magnitude <= kLimit : magnitude < kLimit;
  if (fits) {
    // Negated in 64 bits, because 2147483648 itself has no int32_t value to negate.
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                     : static_cast<int32_t>(magnitude);
  }
  return in;
}

// The scanset of a %[ directive, from just after '[' to its ']'. Returns the
// character after ']', or null for a malformed set.
const char* readScanset(const char* f, bool (&members)[256]) {
  for (bool& m : members) m = false;
  bool negated = false;
  if (*f == '^') {
    negated = true;
    ++f;
  }
  // A ']' right after '[' or '[^' is a member, as in scanf.
  if (*f == ']') {
    members[static_cast<unsigned char>(']')] = true;
    ++f;
  }
  // A '-' is an ordinary member here, so "a-z]" stands for the three characters a, - and z, not a
  // range.
  for (; *f != ']'; ++f) {
    if (*f == '\0') return nullptr;
    members[static_cast<unsigned char>(*f)] = true;
  }
  // Inverting also switches on entry 0, so that entry has to be cleared after this step, not
  // before it.
  if (negated) {
    for (bool& m : members) m = !m;
  }
  members[0] = false;  // the terminator ends the text, never matches
  return f + 1;
}

}  // namespace

// Advances `in` through the text and `f` through the format, returning the count so far at the
// first mismatch. Values stored before a mismatch stay in `out`, so callers compare the count with
// the number they expect before using them. The count proves a match only up to the last assigned
// conversion; a mismatch in literals after it goes unnoticed.
int scanName(const char* text, const char* format, tScanned& out) {
  const char* in = text;
  const char* f = format;
  int assigned = 0;
  size_t numbers = 0;
  size_t characters = 0;
  while (*f != '\0') {
    if (isSpace(*f)) {
      // White space in the format matches any amount, including none.
      in = skipSpace(in);
      ++f;
      continue;
    }
    if (*f != '%') {
      // The end of the text is caught here too: its terminator differs from any format character
      // that gets this far.
      if (*in != *f) return assigned;
      ++in;
      ++f;
      continue;
    }
    ++f;
    const bool suppress = *f == '*';
    if (suppress) ++f;
    switch (*f) {
      case '%':
        in = skipSpace(in);
        if (*in != '%') return assigned;
        ++in;
        ++f;
        break;
      case 'd': {
        in = skipSpace(in);
        int32_t value = 0;
        bool fits = false;
        const char* after = readDecimal(in, value, fits);
        if (after == nullptr) return assigned;
        if (!suppress) {
          // Applies to assigned numbers only. The second test keeps a third %d from writing past
          // the two slots of `out`.
          if (!fits || numbers == 2) return assigned;
          out.numbers[numbers++] = value;
          ++assigned;
        }
        in = after;
        ++f;
        break;
      }
      // Unlike %d, this takes the very next character, white space included.
      case 'c':
        if (*in == '\0') return assigned;
        if (!suppress) {
          if (characters == 2) return assigned;
          out.characters[characters++] = *in;
          ++assigned;
        }
        ++in;
        ++f;
        break;
      case '[': {
        // Only skipped sets are supported: an assigned one needs a buffer.
        bool members[256];
        const char* after = readScanset(f + 1, members);
        if (after == nullptr || !suppress) return assigned;
        const char* start = in;
        while (members[static_cast<unsigned char>(*in)]) ++in;
        // A set has to match at least one character, as in scanf.
        if (in == start) return assigned;
        // Already past the ']', so there is no further step as in the other cases.
        f = after;
        break;
      }
      default:
        // Also reached when the format ends right after '%', so the loop never steps over the
        // format's terminator.
        return assigned;  // a directive this matcher does not know
    }
  }
  return assigned;
}

namespace {

// vsnprintf into `buffer`, keeping at most maxLength characters.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 0)))
#endif
void formatInto(char (&buffer)[kBusNameLength + 1], size_t maxLength, const char* format,
                va_list arguments) {
  // The extra byte is for the terminator: a limit of 20 gives 21, and a limit of 127 or more gives
  // the whole 128-byte buffer.
  const size_t capacity = (maxLength < kBusNameLength ? maxLength : kBusNameLength) + 1;
  const int written = std::vsnprintf(buffer, capacity, format, arguments);
  // Only an encoding failure is negative. A cut result returns the length it would have had, and
  // its shortened text is kept.
  if (written < 0) buffer[0] = '\0';
}

}  // namespace

tQzString formatBounded(size_t maxLength, const char* format, ...) {
  char buffer[kBusNameLength + 1];
  va_list arguments;
  va_start(arguments, format);
  formatInto(buffer, maxLength, format, arguments);
  // Ended before the string is built, so an allocation failure there cannot skip it.
  va_end(arguments);
  return tQzString(buffer);
}

tSharedText formatBoundedText(size_t maxLength, const char* format, ...) {
  char buffer[kBusNameLength + 1];
  va_list arguments;
  va_start(arguments, format);
  formatInto(buffer, maxLength, format, arguments);
  va_end(arguments);
  return tSharedText(buffer);
}

namespace {

// Two scanName formats for one kind of bus. Each must assign exactly two conversions, since the
// parser takes a count of 2 as a match.
struct tNameForms {
  const char* real;
  const char* simulated;
};

// The simulated forms read the final letter of "Bus" with %c instead of spelling it out. As a
// literal it would come after the last counted conversion, and a name lacking it would still look
// matched.
constexpr tNameForms kTriggerForms{"PXIChassis%dTriggerBus%d", "PXIChassis%dSimulatedTriggerBu%c"};
constexpr tNameForms kStarForms{"PXIChassis%dStarTrigger%d",
                                "PXIChassis%dSimulatedStarTriggerBu%c"};
// The letter is skipped with %*c, so it is not compared with the code: a name with B also parses
// under pdsa.
constexpr tNameForms kDStarForms{"PXIeChassis%dDStarTrigger%*c_%d",
                                 "PXIChassis%dSimulatedDStar%*cTriggerBu%c"};

const tNameForms* formsOf(uint32_t code) {
  switch (code) {
    case kCodePdsa:
    case kCodePdsb:
    case kCodePdsc:
      return &kDStarForms;
    case kCodeTpxi:
      return &kTriggerForms;
    case kCodeTpxs:
      return &kStarForms;
    default:
      return nullptr;
  }
}

struct tCodeName {
  uint32_t code;
  const char* name;
};

// Searched in order, first match wins.
constexpr tCodeName kBusTypeNames[] = {
    {kCodeTkrx, kTypeKrix},      {kCodeTpxi, kTypePxiTrig},     {kCodeTpxs, kTypePxiStar},
    {kCodePdsa, kTypePxieDStar}, {kCodePdsb, kTypePxieDStar},   {kCodePdsc, kTypePxieDStar},
    {kCodeTzln, kTypeZlunTrig},  {kCodeTdrx, kTypeDruxDigital},
};

struct tControllerType {
  const char* typeName;
  const char* controllerName;
};

constexpr tControllerType kControllerTypes[] = {
    {kTypePxiStar, kTypePxiStarController},
    {kTypePxieDStar, kTypePxieDStarController},
};

// The format receives one int32_t, so a row may hold at most one %d and no other conversion.
struct tSuffix {
  const char* typeName;
  uint32_t code;
  const char* format;
};

// A row matches only when both the type name and the code are equal.
constexpr tSuffix kTerminalSuffixes[] = {
    {kTypePxiTrig, kCodeTpxi, "/PXI_Trig%d"},
    {kTypePxiStar, kCodeTpxs, "/PXI_Star"},
    {kTypePxiStarController, kCodeTpxs, "/PXI_Star%d"},
    {kTypePxiClk10In, kCodePc10, "/PXI_Clk10_In"},
    {kTypePxieDStar, kCodePdsa, "/PXIe_DStarA"},
    {kTypePxieDStar, kCodePdsb, "/PXIe_DStarB"},
    {kTypePxieDStar, kCodePdsc, "/PXIe_DStarC"},
    {kTypePxieDStarController, kCodePdsa, "/PXIe_DStarA%d"},
    {kTypePxieDStarController, kCodePdsb, "/PXIe_DStarB%d"},
    {kTypePxieDStarController, kCodePdsc, "/PXIe_DStarC%d"},
    {kTypeKrix, kCodeTkrx, "/KRIX%d"},
    {kTypeDruxDigital, kCodeTdrx, "/DRUX%d"},
};

}  // namespace

// Tries the real form first, then the simulated one, each into its own tScanned so that numbers
// from a half-matched attempt cannot leak into the next.
tNameForm parseInterconnectBusName(const char* name, uint32_t code, int32_t& chassis,
                                   int32_t& index) {
  const tNameForms* forms = formsOf(code);
  if (forms == nullptr) return kFormNone;
  tScanned real;
  if (scanName(name, forms->real, real) == 2) {
    chassis = real.numbers[0];
    index = real.numbers[1];
    return kFormReal;
  }
  tScanned simulated;
  // "PXIChassis2SimulatedTriggerBus" under tpxi fails the real form after one number, then gives 2
  // and 's' here: chassis 2, index 1.
  if (scanName(name, forms->simulated, simulated) == 2 && simulated.characters[0] == 's') {
    chassis = simulated.numbers[0];
    index = 1;
    return kFormSimulated;
  }
  return kFormNone;
}

tQzString getChassisName(const char* name, uint32_t code) {
  switch (code) {
    case kCodeTkrx: {
      tQzString braced("{");
      braced += name;
      braced += '}';
      return braced;
    }
    case kCodeTdrx:
      return tQzString(name);
    case kCodeTpxi:
    case kCodeTpxs:
    case kCodePdsa:
    case kCodePdsb:
    case kCodePdsc: {
      int32_t chassis = 0;
      int32_t index = 0;
      if (parseInterconnectBusName(name, code, chassis, index) == kFormNone) return tQzString();
      // The fixed part takes 10 characters, which leaves room for a ten-digit number. PXI Express
      // names lose their 'e': "PXIeChassis1DStarTriggerA_1" gives "PXIChassis1".
      return formatBounded(kChassisNameLength, "PXIChassis%d", chassis);
    }
    default:
      return tQzString();
  }
}

// The early return lets several lookups share one status: after a failure, later calls leave the
// first error in place.
const char* getBusTypeName(uint32_t code, int32_t& status) {
  if (status < 0) return "";
  for (const tCodeName& row : kBusTypeNames) {
    if (row.code == code) return row.name;
  }
  status = QZKELRA_ERROR_BAD_VALUE;
  return "";
}

const char* getControllerBusType(const char* typeName, int32_t& status) {
  if (status < 0) return "";
  for (const tControllerType& row : kControllerTypes) {
    if (std::strcmp(row.typeName, typeName) == 0) return row.controllerName;
  }
  status = QZKELRA_ERROR_BAD_VALUE;
  return "";
}

uint32_t getDStarLetterIndex(uint32_t code) {
  switch (code) {
    case kCodePdsa:
      return 0;
    case kCodePdsb:
      return 1;
    case kCodePdsc:
      return 2;
    default:
      // No value is returned on this path, so it relies on raise leaving by exception.
      raise(qzerr::kBadValue, __FILE__, __LINE__, kComponent);
  }
}

// Neither key is enough alone: tpxs has a numbered and an unnumbered suffix, and PXIe_DStar has
// one row for each letter.
const char* getTerminalSuffix(const char* typeName, uint32_t code) {
  for (const tSuffix& row : kTerminalSuffixes) {
    if (row.code == code && std::strcmp(row.typeName, typeName) == 0) return row.format;
  }
  return "";
}

tSharedText makeClockBusName(int32_t form, int32_t chassis) {
  if (form == kFormSimulated) {
    return formatBoundedText(kBusNameLength, "PXIChassis%dSimulatedClk10In", chassis);
  }
  return formatBoundedText(kBusNameLength, "PXIChassis%dClk10In", chassis);
}

// The fixed text takes 22 characters, leaving 7 for both numbers together before the tail is cut.
// Chassis 1 and index 2 give "PXIChassis1Clk10In2_Vesk", 24 characters.
tQzString makeClockInterconnectBusName(int32_t chassis, int32_t index) {
  return formatBounded(kClockInterconnectBusNameLength, "PXIChassis%dClk10In%d_Vesk", chassis,
                       index);
}

namespace {

// The suffix of makeTerminalName, in `suffix`.
void formatTerminalSuffix(char (&suffix)[kTerminalSuffixLength + 1], const char* typeName,
                          uint32_t code, uint32_t line) {
  const char* suffixFormat = getTerminalSuffix(typeName, code);
  const uint32_t number = std::strcmp(typeName, kTypePxieDStarController) == 0 ? line / 3 : line;
  // Formats without a conversion ignore the number.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  const int written =
      std::snprintf(suffix, sizeof suffix, suffixFormat, static_cast<int32_t>(number));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  if (written < 0) suffix[0] = '\0';
}

}  // namespace

// With no matching table row the suffix is empty and the result is the bus name alone.
tQzString makeTerminalName(const char* busName, const char* typeName, uint32_t code,
                           uint32_t line) {
  char suffix[kTerminalSuffixLength + 1];
  formatTerminalSuffix(suffix, typeName, code, line);
  tQzString name(busName);
  name += suffix;
  return name;
}

tSharedText makeSharedTerminalName(const tSharedText& busName, const char* typeName, uint32_t code,
                                   uint32_t line) {
  char suffix[kTerminalSuffixLength + 1];
  formatTerminalSuffix(suffix, typeName, code, line);
  return tSharedText::joined(busName.view(), suffix);
}

// The chassis is skipped and not counted, so 2 means index and set were both read:
// "PXIeChassis1DStarTrigger2Set3" gives 2 and 3. The outputs stay untouched on failure.
bool parseSetBusName(const char* name, int32_t& index, int32_t& set) {
  tScanned read;
  if (scanName(name, "PXIeChassis%*dDStarTrigger%dSet%d", read) != 2) return false;
  index = read.numbers[0];
  set = read.numbers[1];
  return true;
}

bool parseStarLineBusName(const char* name, int32_t& index, int32_t& line) {
  tScanned read;
  if (scanName(name, "PXIChassis%*dStarTrigger%dLine%d", read) != 2) return false;
  index = read.numbers[0];
  line = read.numbers[1];
  return true;
}

}  // namespace RoutingAdaptor
