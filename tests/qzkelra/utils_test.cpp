/*
 * Checks the code that reads bus names, looks up bus types and terminal suffixes, and builds names
 * of buses and terminals. The matcher scanName is held against sscanf on generated texts, and
 * separately on input where sscanf gives no defined result. The other tests mostly run tables of
 * cases, with SCOPED_TRACE naming the failing row. Failures reach the caller in different ways,
 * which the tests keep apart: an empty result, a status argument set to an error code, or a raised
 * exception whose code and JSON details expectRaise compares.
 */
#include "qzkelra/utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "status/Exception.h"

namespace RoutingAdaptor {
namespace {

// Copies by length, so a comparison covers the whole text and would notice a zero byte inside it.
std::string S(const tQzString& text) { return std::string(text.data(), text.size()); }

// The details of a raised error with the line number blanked out.
std::string detailsWithoutLine(const qzerr::ExceptionBase& e) {
  // Missing details are treated as empty text, which makes the comparison in expectRaise fail
  // instead of handing a null pointer to the regex call.
  const char* json = e.json();
  return std::regex_replace(json != nullptr ? json : "", std::regex(R"("line":\d+)"), "\"line\":#");
}

// Passes only if body raises an ExceptionBase with this code and these details. A normal return is
// recorded as a non-fatal failure, so a calling loop goes on to its next case; an exception of
// another type is not caught here.
template <class Body>
void expectRaise(Body&& body, int32_t code, const std::string& details) {
  try {
    body();
    ADD_FAILURE() << "nothing raised";
  } catch (const qzerr::ExceptionBase& e) {
    EXPECT_EQ(e.status.code, code);
    EXPECT_EQ(detailsWithoutLine(e), details);
  }
}

// The constant is the text of the error expression, not its value: "(-3 + -50000)" goes with code
// -50003. The # stands where detailsWithoutLine has replaced the line number.
std::string utilsError(const char* constant) {
  return std::string(R"({"error_constant":")") + constant +
         R"(","file":"src/qzkelra/utils.cpp","line":#,"component":"qzkelra"})";
}

// Same layout as utilsError but with another source path, because the functions that derive line
// and controller bus names must report their errors from that file.
std::string discoveryError(const char* constant) {
  return std::string(R"({"error_constant":")") + constant +
         R"(","file":"src/qzkelra/InterconnectBusData.cpp","line":#,"component":"qzkelra"})";
}

// ---- scanName ---------------------------------------------------------------

// The formats the adaptor reads names with.
const char* const kFormats[] = {
    "PXIChassis%dTriggerBus%d",
    "PXIChassis%dSimulatedTriggerBu%c",
    "PXIChassis%dStarTrigger%d",
    "PXIChassis%dSimulatedStarTriggerBu%c",
    "PXIeChassis%dDStarTrigger%*c_%d",
    "PXIChassis%dSimulatedDStar%*cTriggerBu%c",
    "PXIeChassis%*dDStarTrigger%dSet%d",
    "PXIChassis%*dStarTrigger%dLine%d",
    "PXIeChassis%dDStarTrigger%*[ABC]_%d",
};

// What sscanf reads with one of those formats (every number fits in int).
struct tReference {
  // Numbers and characters are filled independently, each in the order of its own conversions. For
  // a format with %d and then %c, the results are numbers[0] and characters[0]; whatever was not
  // assigned stays 0.
  int assigned;
  int numbers[2];
  char characters[2];
};

tReference referenceScan(const std::string& text, const char* format) {
  tReference r{0, {0, 0}, {0, 0}};
  // Route the format's conversions to the right outputs, in order.
  std::vector<void*> targets;
  int n = 0;
  int c = 0;
  // Walks the format to collect one pointer per assigning conversion, since sscanf needs pointers
  // of the matching type in the format's order and the formats mix %d and %c.
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') continue;
    ++f;
    // A starred conversion stores nothing and so gets no pointer. The inner loop looks for its
    // closing d, c or ] and does not check for the end of the format, so a starred conversion must
    // end in one of these.
    if (*f == '*') {
      while (*f != 'd' && *f != 'c' && *f != ']') ++f;
      continue;
    }
    if (*f == 'd') targets.push_back(&r.numbers[n++]);
    if (*f == 'c') targets.push_back(&r.characters[c++]);
  }
  // The sscanf call below passes exactly two pointers, so a format added to kFormats must have
  // exactly two conversions without a star.
  EXPECT_EQ(targets.size(), 2u) << format;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  r.assigned = std::sscanf(text.c_str(), format, targets[0], targets[1]);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  if (r.assigned < 0) r.assigned = 0;  // EOF: nothing assigned
  return r;
}

// Whether every digit run of the text, with the sign before it, fits in int:
// only then is sscanf's result defined.
bool numbersFit(const std::string& text) {
  // Pieces can join into longer numbers, for example "12" followed by "2147483647", so the whole
  // run of digits is measured rather than the single pieces.
  for (size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    // Negative numbers reach one further than positive ones: -2147483648 fits in int while
    // 2147483648 does not.
    const bool negative = i > 0 && text[i - 1] == '-';
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Leading zeros are dropped but the last digit is kept, so "007" is judged as 7 and "0"
    // remains "0".
    size_t first = i;
    while (first + 1 < end && text[first] == '0') ++first;
    // The largest int has ten digits, so a longer run cannot fit. Checking this first also keeps
    // stoull from being given a number too large for it.
    if (end - first > 10) return false;
    const unsigned long long value = std::stoull(text.substr(first, end - first));
    if (value > (negative ? 2147483648ull : 2147483647ull)) return false;
    i = end;
  }
  return true;
}

// Every format, over many texts built from the pieces of bus names and of
// near-misses (signs, blanks, wrong letters, ends in the middle): the matcher
// assigns what sscanf assigns.
TEST(ScanName, AgreesWithSscanfWhereNumbersFit) {
  const char* const pieces[] = {
      "PXIChassis",
      "PXIeChassis",
      "TriggerBus",
      "SimulatedTriggerBu",
      "SimulatedStarTriggerBu",
      "StarTrigger",
      "DStarTrigger",
      "SimulatedDStar",
      "TriggerBu",
      "Set",
      "Line",
      "Controller",
      "s",
      "x",
      "A",
      "B",
      "C",
      "D",
      "AB",
      "_",
      "0",
      "1",
      "7",
      "12",
      "-3",
      "+4",
      " 5",
      "\t6",
      "-",
      "+",
      " ",
      "007",
      "2147483647",
      "-2147483648",
      "",
  };
  std::mt19937 random(12345);
  // The upper bound of this distribution is inclusive, hence the - 1 to stay within the array.
  std::uniform_int_distribution<size_t> piece(0, sizeof pieces / sizeof pieces[0] - 1);
  std::uniform_int_distribution<int> count(1, 8);
  // Whole names and close misses are listed by hand, because joining random pieces seldom produces
  // a complete name.
  std::vector<std::string> texts = {
      "",
      "PXIChassis1TriggerBus2",
      "PXIChassis4TriggerBus1Extra",
      "PXIChassis2SimulatedTriggerBus",
      "PXIChassis2SimulatedTriggerBux",
      "PXIeChassis3DStarTriggerC_0",
      "PXIeChassis1DStarTriggerABC_2",
      "PXIeChassis1DStarTriggerD_2",
      "PXIeChassis1DStarTrigger2Set4",
      "PXIChassis1StarTrigger2Line9",
      "PXIChassis 1TriggerBus 2",
      "PXIChassis- 1TriggerBus2",
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int k = count(random); k > 0; --k) text += pieces[piece(random)];
    texts.push_back(text);
  }
  // Counts the texts that pass the filter, so that the test cannot succeed by skipping nearly
  // everything. With 12 listed and 20000 random texts, more than 10006 must have been compared.
  size_t compared = 0;
  for (const std::string& text : texts) {
    if (!numbersFit(text)) continue;
    ++compared;
    for (const char* format : kFormats) {
      SCOPED_TRACE(testing::Message() << '"' << text << "\" with " << format);
      const tReference expected = referenceScan(text, format);
      tScanned got;
      ASSERT_EQ(scanName(text.c_str(), format, got), expected.assigned);
      int n = 0;
      int c = 0;
      int seen = 0;
      // Walks the format again to learn whether each assigned value is a number or a character,
      // and stops after the assigned ones. If sscanf assigned one value, the second slot is not
      // compared, so its content is left open.
      for (const char* f = format; *f != '\0' && seen < expected.assigned; ++f) {
        if (*f != '%' || f[1] == '*') continue;
        ++seen;
        if (f[1] == 'd') {
          EXPECT_EQ(got.numbers[n], expected.numbers[n]);
          ++n;
        } else {
          EXPECT_EQ(got.characters[c], expected.characters[c]);
          ++c;
        }
      }
    }
  }
  EXPECT_GT(compared, texts.size() / 2);  // the filter leaves most texts
}

// Where sscanf's behaviour is undefined (a %d that does not fit in int), the
// matcher fails the conversion: nothing is assigned from there on. A skipped
// %*d takes any number of digits, as it stores nothing.
TEST(ScanName, NumbersOutsideInt32FailTheConversion) {
  // Columns first and second are compared only as far as assigned reaches; beyond that their 0 is
  // filler. An oversized chassis number gives 0 assignments, while an oversized bus number still
  // leaves the chassis read before it, giving 1. The run of zeros ending in 7 is accepted because
  // its value is what has to fit.
  struct Case {
    const char* text;
    const char* format;
    int assigned;
    int32_t first;
    int32_t second;
  } cases[] = {
      {"PXIChassis2147483647TriggerBus1", "PXIChassis%dTriggerBus%d", 2, 2147483647, 1},
      {"PXIChassis-2147483648TriggerBus1", "PXIChassis%dTriggerBus%d", 2, INT32_MIN, 1},
      {"PXIChassis2147483648TriggerBus1", "PXIChassis%dTriggerBus%d", 0, 0, 0},
      {"PXIChassis-2147483649TriggerBus1", "PXIChassis%dTriggerBus%d", 0, 0, 0},
      {"PXIChassis1TriggerBus99999999999999999999", "PXIChassis%dTriggerBus%d", 1, 1, 0},
      {"PXIChassis00000000000000000000007TriggerBus1", "PXIChassis%dTriggerBus%d", 2, 7, 1},
      {"PXIeChassis99999999999999999999999DStarTrigger2Set4", "PXIeChassis%*dDStarTrigger%dSet%d",
       2, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tScanned got;
    EXPECT_EQ(scanName(c.text, c.format, got), c.assigned);
    if (c.assigned >= 1) {
      EXPECT_EQ(got.numbers[0], c.first);
    }
    if (c.assigned >= 2) {
      EXPECT_EQ(got.numbers[1], c.second);
    }
  }
}

TEST(ScanName, DirectivesItDoesNotKnowStopMatching) {
  // An unsupported directive ends the match but keeps the count reached so far: "%d %s" on "12 ab"
  // returns 1 for the 12. In the last format %% matches a literal percent sign, so "5%7" yields 5
  // and 7.
  tScanned got;
  EXPECT_EQ(scanName("12 ab", "%d %s", got), 1);  // %s is not supported
  EXPECT_EQ(scanName("x", "%[x]", got), 0);       // an assigned set needs a buffer
  EXPECT_EQ(scanName("AB", "%*[AB", got), 0);     // unterminated set
  EXPECT_EQ(scanName("5%7", "%d%%%d", got), 2);
  EXPECT_EQ(got.numbers[1], 7);
}

// ---- interconnect bus names ---------------------------------------------------

TEST(ParseInterconnectBusName, FormsByCode) {
  // A real name supplies its own index, while a simulated one has none and reports 1. The
  // simulated form also depends on its last letter: "Bus" is accepted, "Bux" and a name ending at
  // "Bu" are not. Text after the last number, such as "Extra", does not matter.
  struct Case {
    const char* name;
    uint32_t code;
    tNameForm form;
    int32_t chassis;
    int32_t index;
  } cases[] = {
      {"PXIChassis1TriggerBus2", kCodeTpxi, kFormReal, 1, 2},
      {"PXIChassis4TriggerBus1Extra", kCodeTpxi, kFormReal, 4, 1},
      {"PXIChassis2SimulatedTriggerBus", kCodeTpxi, kFormSimulated, 2, 1},
      {"PXIChassis2SimulatedTriggerBux", kCodeTpxi, kFormNone, 0, 0},
      {"PXIChassis2SimulatedTriggerBu", kCodeTpxi, kFormNone, 0, 0},
      {"PXIChassis1StarTrigger2", kCodeTpxs, kFormReal, 1, 2},
      {"PXIChassis1SimulatedStarTriggerBus", kCodeTpxs, kFormSimulated, 1, 1},
      {"PXIeChassis1DStarTriggerA_2", kCodePdsa, kFormReal, 1, 2},
      {"PXIeChassis3DStarTriggerC_0", kCodePdsc, kFormReal, 3, 0},
      // %*c skips any one character, not only a letter of A to C.
      {"PXIeChassis3DStarTriggerX_5", kCodePdsb, kFormReal, 3, 5},
      {"PXIChassis5SimulatedDStarBTriggerBus", kCodePdsb, kFormSimulated, 5, 1},
      // The name must fit the code's row.
      {"PXIChassis1TriggerBus2", kCodeTpxs, kFormNone, 0, 0},
      {"PXIChassis1StarTrigger2", kCodeTpxi, kFormNone, 0, 0},
      {"PXIChassis1TriggerBus2", kCodeTkrx, kFormNone, 0, 0},
      {"PXIChassis1TriggerBus2", kCodePc10, kFormNone, 0, 0},
      {"PXIChassis1TriggerBus2", kCodeTzln, kFormNone, 0, 0},
      {"PXIChassisXTriggerBus2", kCodeTpxi, kFormNone, 0, 0},
      {"", kCodeTpxi, kFormNone, 0, 0},
      {"PXIChassis2147483648TriggerBus1", kCodeTpxi, kFormNone, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs must read 0 when the name does not fit, even where a chassis number comes
    // before the mismatch, as with a trigger bus name under kCodeTpxs.
    int32_t chassis = 0;
    int32_t index = 0;
    EXPECT_EQ(parseInterconnectBusName(c.name, c.code, chassis, index), c.form);
    EXPECT_EQ(chassis, c.chassis);
    EXPECT_EQ(index, c.index);
  }
}

// The code decides how the name is used: PXI codes rebuild "PXIChassis" plus the number read,
// kCodeTkrx puts braces round the whole name, and kCodeTdrx returns it unchanged. Codes without a
// rule and names that cannot be read give an empty result instead of an error. The length limit
// shows in "PXIChassis2147483647", where 10 letters and 10 digits make exactly 20.
TEST(GetChassisName, ByCode) {
  struct Case {
    const char* name;
    uint32_t code;
    const char* chassis;
  } cases[] = {
      {"PXIChassis1TriggerBus2", kCodeTpxi, "PXIChassis1"},
      {"PXIChassis1SimulatedTriggerBus", kCodeTpxi, "PXIChassis1"},
      {"PXIChassis1StarTrigger2", kCodeTpxs, "PXIChassis1"},
      {"PXIChassis1SimulatedStarTriggerBus", kCodeTpxs, "PXIChassis1"},
      // A DStar bus's chassis is a PXIChassis name too.
      {"PXIeChassis1DStarTriggerA_2", kCodePdsa, "PXIChassis1"},
      {"PXIeChassis3DStarTriggerC_0", kCodePdsc, "PXIChassis3"},
      {"B1", kCodeTkrx, "{B1}"},
      {"", kCodeTkrx, "{}"},
      {"DRUX1", kCodeTdrx, "DRUX1"},
      {"zLUN1", kCodeTzln, ""},
      {"PXIChassis1Clk10In1_Vesk", kCodePc10, ""},
      {"PXIChassis1TriggerBus2", kelCode("abcd"), ""},
      {"PXIChassisXTriggerBus2", kCodeTpxi, ""},
      // 20 characters are kept: the longest chassis number fits exactly ...
      {"PXIChassis2147483647TriggerBus1", kCodeTpxi, "PXIChassis2147483647"},
      // ... a negative one of eleven characters is cut, not rejected.
      {"PXIChassis-2147483648TriggerBus1", kCodeTpxi, "PXIChassis-214748364"},
      // A number that does not fit in 32 bits leaves the name unread.
      {"PXIChassis21474836470TriggerBus1", kCodeTpxi, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(S(getChassisName(c.name, c.code)), c.chassis);
  }
}

// ---- tables -------------------------------------------------------------------

TEST(Tables, BusTypeNames) {
  struct Case {
    uint32_t code;
    const char* name;
  } cases[] = {
      {kCodeTkrx, "KRIX"},       {kCodeTpxi, "PXI_Trig"},     {kCodeTpxs, "PXI_Star"},
      {kCodePdsa, "PXIe_DStar"}, {kCodePdsb, "PXIe_DStar"},   {kCodePdsc, "PXIe_DStar"},
      {kCodeTzln, "zLUN_Trig"},  {kCodeTdrx, "DRUX_Digital"},
  };
  for (const Case& c : cases) {
    int32_t status = 0;
    EXPECT_STREQ(getBusTypeName(c.code, status), c.name);
    EXPECT_EQ(status, 0);
  }
  // A failed lookup returns an empty string, not a null pointer, together with the error in
  // status; EXPECT_STREQ would tell the two apart.
  for (uint32_t unknown : {kCodePc10, kCodeTrig, 0u}) {
    int32_t status = 0;
    EXPECT_STREQ(getBusTypeName(unknown, status), "");
    EXPECT_EQ(status, -50003);
  }
  // A warning gives way to the error; an earlier error stays and nothing is
  // looked up.
  int32_t warning = 7;
  EXPECT_STREQ(getBusTypeName(kCodePc10, warning), "");
  EXPECT_EQ(warning, -50003);
  int32_t error = -5;
  EXPECT_STREQ(getBusTypeName(kCodeTpxi, error), "");
  EXPECT_EQ(error, -5);
}

// Only the two star types have a controller type. The match is exact: a lower-case spelling fails,
// and so does a name that is already a controller type.
TEST(Tables, ControllerBusTypes) {
  int32_t status = 0;
  EXPECT_STREQ(getControllerBusType("PXI_Star", status), "PXI_Star_Controller");
  EXPECT_STREQ(getControllerBusType("PXIe_DStar", status), "PXIe_DStar_Controller");
  EXPECT_EQ(status, 0);
  for (const char* other : {"PXI_Trig", "KRIX", "pxi_star", "PXI_Star_Controller", ""}) {
    SCOPED_TRACE(other);
    // A new status for each name keeps the error of one pass from influencing the next.
    int32_t s = 0;
    EXPECT_STREQ(getControllerBusType(other, s), "");
    EXPECT_EQ(s, -50003);
  }
}

// The letters A, B and C map to 0, 1 and 2. There is no status argument here, so any of the other
// codes tried raises -50003.
TEST(Tables, DStarLetterIndex) {
  EXPECT_EQ(getDStarLetterIndex(kCodePdsa), 0u);
  EXPECT_EQ(getDStarLetterIndex(kCodePdsb), 1u);
  EXPECT_EQ(getDStarLetterIndex(kCodePdsc), 2u);
  for (uint32_t other : {kCodeTpxs, kCodeTpxi, kCodePc10}) {
    expectRaise([&] { getDStarLetterIndex(other); }, -50003, utilsError("(-3 + -50000)"));
  }
}

// The result is a printf-style format: rows with %d take a line number, the others name a single
// terminal. Type and code must agree, so "PXI_Star" with kCodeTpxi finds nothing. For the DStar
// types the code also selects the letter in the suffix.
TEST(Tables, TerminalSuffixNeedsTypeAndCode) {
  struct Case {
    const char* type;
    uint32_t code;
    const char* suffix;
  } cases[] = {
      {"PXI_Trig", kCodeTpxi, "/PXI_Trig%d"},
      {"PXI_Star", kCodeTpxs, "/PXI_Star"},
      {"PXI_Star_Controller", kCodeTpxs, "/PXI_Star%d"},
      {"PXI_Clk10_In", kCodePc10, "/PXI_Clk10_In"},
      {"PXIe_DStar", kCodePdsa, "/PXIe_DStarA"},
      {"PXIe_DStar", kCodePdsb, "/PXIe_DStarB"},
      {"PXIe_DStar", kCodePdsc, "/PXIe_DStarC"},
      {"PXIe_DStar_Controller", kCodePdsa, "/PXIe_DStarA%d"},
      {"PXIe_DStar_Controller", kCodePdsb, "/PXIe_DStarB%d"},
      {"PXIe_DStar_Controller", kCodePdsc, "/PXIe_DStarC%d"},
      {"KRIX", kCodeTkrx, "/KRIX%d"},
      {"DRUX_Digital", kCodeTdrx, "/DRUX%d"},
      {"PXI_Star", kCodeTpxi, ""},
      {"PXI_Trig", kCodeTpxs, ""},
      {"PXI_Clk10_In", kCodeTpxs, ""},
      {"zLUN_Trig", kCodeTzln, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(getTerminalSuffix(c.type, c.code), c.suffix);
  }
}

// ---- derived names --------------------------------------------------------------

TEST(DerivedNames, LineAndControllerBuses) {
  // Star names simply get "Line5" or "Controller" appended. DStar names are rebuilt without their
  // letter, so the A and C buses of trigger 2 share the set bus "PXIeChassis1DStarTrigger2Set5"
  // and one controller bus.
  struct Case {
    const char* bus;
    const char* type;
    const char* line;  // of line 5
    const char* controller;
  } cases[] = {
      {"PXIChassis1StarTrigger2", "PXI_Star", "PXIChassis1StarTrigger2Line5",
       "PXIChassis1StarTrigger2Controller"},
      {"PXIChassis1SimulatedStarTriggerBus", "PXI_Star", "PXIChassis1SimulatedStarTriggerBusLine5",
       "PXIChassis1SimulatedStarTriggerBusController"},
      {"PXIeChassis1DStarTriggerA_2", "PXIe_DStar", "PXIeChassis1DStarTrigger2Set5",
       "PXIeChassis1DStarTrigger2Controller"},
      {"PXIeChassis1DStarTriggerC_2", "PXIe_DStar", "PXIeChassis1DStarTrigger2Set5",
       "PXIeChassis1DStarTrigger2Controller"},
      {"PXIeChassis3DStarTriggerC_0", "PXIe_DStar", "PXIeChassis3DStarTrigger0Set5",
       "PXIeChassis3DStarTrigger0Controller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bus);
    EXPECT_EQ(S(makeLineBusName(c.bus, c.type, 5)), c.line);
    EXPECT_EQ(S(makeControllerBusName(c.bus, c.type)), c.controller);
  }
}

// Two codes are told apart. A DStar name that the controller form cannot read raises -50000,
// whereas -50150 is raised for a bus type with no derived name and for a star name passed as a
// DStar one.
TEST(DerivedNames, UnbuildableNamesRaise) {
  // A simulated DStar name has a set bus name but no controller bus name.
  EXPECT_EQ(S(makeLineBusName("PXIChassis5SimulatedDStarBTriggerBus", "PXIe_DStar", 3)),
            "PXIChassis5SimulatedDStarTriggerBusSet3");
  expectRaise([] { makeControllerBusName("PXIChassis5SimulatedDStarBTriggerBus", "PXIe_DStar"); },
              -50000, discoveryError("(0 + -50000)"));
  // The controller form takes only the letters A to C.
  expectRaise([] { makeControllerBusName("PXIeChassis3DStarTriggerX_5", "PXIe_DStar"); }, -50000,
              discoveryError("(0 + -50000)"));
  expectRaise([] { makeLineBusName("PXIChassis1StarTrigger2", "PXIe_DStar", 1); }, -50150,
              discoveryError("(-150 + -50000)"));
  for (const char* type : {"PXI_Trig", "KRIX", "PXI_Star_Controller", ""}) {
    SCOPED_TRACE(type);
    expectRaise([&] { makeLineBusName("PXIChassis1TriggerBus1", type, 1); }, -50150,
                discoveryError("(-150 + -50000)"));
    expectRaise([&] { makeControllerBusName("PXIChassis1TriggerBus1", type); }, -50150,
                discoveryError("(-150 + -50000)"));
  }
}

TEST(DerivedNames, BoundedNamesAreCut) {
  // Results hold at most 127 characters, and the excess is cut without an error. A bus name of 200
  // uses up all the room; 120 plus the 7 of "Line255" just fits; 122 plus 7 is two too many, which
  // leaves "Line2".
  const std::string longBus(200, 'x');
  EXPECT_EQ(S(makeLineBusName(longBus.c_str(), "PXI_Star", 5)), longBus.substr(0, 127));
  EXPECT_EQ(S(makeControllerBusName(longBus.c_str(), "PXI_Star")), longBus.substr(0, 127));
  const std::string nearlyFull(120, 'y');
  EXPECT_EQ(S(makeLineBusName(nearlyFull.c_str(), "PXI_Star", 255)), nearlyFull + "Line255");
  EXPECT_EQ(S(makeLineBusName((nearlyFull + "yy").c_str(), "PXI_Star", 255)),
            nearlyFull + "yyLine2");
}

TEST(DerivedNames, ClockNames) {
  // The first argument selects the real or simulated spelling and the second is the chassis
  // number. The interconnect name below takes the chassis and then the clock input, so swapping
  // them gives a different bus.
  EXPECT_EQ(S(makeClockBusName(kFormReal, 1)), "PXIChassis1Clk10In");
  EXPECT_EQ(S(makeClockBusName(kFormSimulated, 2)), "PXIChassis2SimulatedClk10In");
  EXPECT_EQ(S(makeClockInterconnectBusName(1, 2)), "PXIChassis1Clk10In2_Vesk");
  EXPECT_EQ(S(makeClockInterconnectBusName(2, 1)), "PXIChassis2Clk10In1_Vesk");
  // 29 characters are kept.
  EXPECT_EQ(S(makeClockInterconnectBusName(2147483647, 2147483647)),
            "PXIChassis2147483647Clk10In21");
  // The lowest int is written as a subtraction because the literal 2147483648 does not fit in int.
  // Its sign takes one more character: 21 for the chassis, 7 for "Clk10In" and 1 for the input
  // make 29, so "_Vesk" is cut off entirely.
  EXPECT_EQ(S(makeClockInterconnectBusName(-2147483647 - 1, 1)), "PXIChassis-2147483648Clk10In1");
}

TEST(DerivedNames, TerminalNames) {
  struct Case {
    const char* bus;
    const char* type;
    uint32_t code;
    uint32_t line;
    const char* terminal;
  } cases[] = {
      {"PXIChassis1TriggerBus2", "PXI_Trig", kCodeTpxi, 5, "PXIChassis1TriggerBus2/PXI_Trig5"},
      {"PXIChassis1StarTrigger2Line3", "PXI_Star", kCodeTpxs, 0,
       "PXIChassis1StarTrigger2Line3/PXI_Star"},
      {"PXIChassis1StarTrigger2Controller", "PXI_Star_Controller", kCodeTpxs, 16,
       "PXIChassis1StarTrigger2Controller/PXI_Star16"},
      {"PXIChassis1Clk10In", "PXI_Clk10_In", kCodePc10, 0, "PXIChassis1Clk10In/PXI_Clk10_In"},
      {"PXIeChassis1DStarTrigger2Set4", "PXIe_DStar", kCodePdsb, 1,
       "PXIeChassis1DStarTrigger2Set4/PXIe_DStarB"},
      // Controller lines are numbered by line / 3.
      {"C", "PXIe_DStar_Controller", kCodePdsa, 0, "C/PXIe_DStarA0"},
      {"C", "PXIe_DStar_Controller", kCodePdsa, 3, "C/PXIe_DStarA1"},
      {"C", "PXIe_DStar_Controller", kCodePdsa, 6, "C/PXIe_DStarA2"},
      {"C", "PXIe_DStar_Controller", kCodePdsb, 7, "C/PXIe_DStarB2"},
      {"C", "PXIe_DStar_Controller", kCodePdsc, 50, "C/PXIe_DStarC16"},
      {"{B1}", "KRIX", kCodeTkrx, 7, "{B1}/KRIX7"},
      {"DRUX1", "DRUX_Digital", kCodeTdrx, 1, "DRUX1/DRUX1"},
      // No row: the terminal is named by its bus alone.
      {"PXIChassis1StarTrigger2", "PXI_Star", kCodeTpxi, 4, "PXIChassis1StarTrigger2"},
      // The suffix keeps 14 characters.
      {"K", "KRIX", kCodeTkrx, 4000000000u, "K/KRIX-29496729"},
      {"D", "PXIe_DStar_Controller", kCodePdsa, 4294967295u, "D/PXIe_DStarA14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    EXPECT_EQ(S(makeTerminalName(c.bus, c.type, c.code, c.line)), c.terminal);
  }
}

TEST(DerivedNames, ReadBack) {
  // Reads back the trigger index and the set or line number, and passes over the chassis number.
  // Text after a complete star line name is accepted.
  struct Case {
    const char* name;
    bool set;  // else star line
    bool matches;
    int32_t index;
    int32_t number;
  } cases[] = {
      {"PXIeChassis1DStarTrigger2Set4", true, true, 2, 4},
      {"PXIeChassis1DStarTrigger2Set", true, false, 0, 0},
      {"PXIChassis1SimulatedDStarTriggerBusSet3", true, false, 0, 0},
      {"PXIChassis1StarTrigger2Line9", false, true, 2, 9},
      {"PXIChassis1StarTrigger2Line9Extra", false, true, 2, 9},
      // The line bus of a simulated star bus does not read back.
      {"PXIChassis1SimulatedStarTriggerBusLine5", false, false, 0, 0},
      {"PXIeChassis1DStarTrigger2Set4", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values must be 0 after a failed match. The name ending in "Set" shows this: its index 2
    // can be read before the missing number ends the match, yet 0 is expected.
    int32_t index = 0;
    int32_t number = 0;
    const bool matched = c.set ? parseSetBusName(c.name, index, number)
                               : parseStarLineBusName(c.name, index, number);
    EXPECT_EQ(matched, c.matches);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(number, c.number);
  }
}

}  // namespace
}  // namespace RoutingAdaptor
