// The calculateRoute documents: seeds (with their handled constraints),
// destinations, route modifiers, the answer objects, and the answer of
// getHandledConstraints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "StatusTestUtil.h"
#include "qzhuxu/qzhuxu.h"
#include "qzhuxu/qzhuxuTestHooks.h"
#include "qzkelra/types.h"
#include "status/Exception.h"
#include "vesk/VeskUtils.h"

namespace {

// Both paths end up in the "file" member of the expected details and are compared as text,
// together with a line number. Moving a source file, or shifting a throwing line in it, therefore
// changes what these tests must expect.
const char* const kVesk = "src/vesk/VeskUtils.cpp";
const char* const kTypes = "src/qzkelra/types.cpp";

// Builds the complete details text that a thrown error is compared with, so the order of the
// members counts. `further` is inserted unchanged after the component: it must already be valid
// JSON members, without a leading comma. Left empty, it adds nothing, not even the comma.
std::string details(const char* constant, const char* file, int line,
                    const std::string& further = "") {
  std::string s = std::string("{\"error_constant\":\"") + constant + "\",\"file\":\"" + file +
                  "\",\"line\":" + std::to_string(line) + ",\"component\":\"qzkelra\"";
  if (!further.empty()) s += "," + further;
  return s + "}";
}

// Fixes the constant and the source file for the refusals raised while reading documents; they
// differ in the line and in the debug members.
std::string invalid(int line, const std::string& further) {
  return details("qzorbaerr_invalidParameter", kVesk, line, further);
}
// A required field that isn't found. The name follows the debug text as a second member, so a case
// also proves which of several absent fields was looked for first.
std::string missing(const char* name) {
  return invalid(257, std::string(R"("qzvesk_debug":"json didn't contain a required field",)") +
                          R"("qzvesk_debug_missing_field_name":")" + name + "\"");
}
// A field that was found but holds another kind of value, or a value that can't be read. It has
// its own line and text, which keeps it apart from a missing field.
std::string wrongType(const char* name) {
  return invalid(266, std::string(R"("qzvesk_debug":"field value is of incorrect type",)") +
                          R"("qzvesk_debug_field_name":")" + name + "\"");
}
// One error covers an element of another type, an object with broken syntax and a list that ends
// where an element is due. The reader doesn't tell these apart, and neither can a case.
const std::string kSeedError = invalid(509, R"("qzvesk_debug":"seed must be an object")");
const std::string kDestinationError = invalid(87, R"("qzvesk_debug":"Terminals must be strings")");
const std::string kModifierTypeError =
    invalid(892, R"("qzvesk_debug":"Required route modifier has unrecognized type")");
const std::string kConstraintTypeError =
    invalid(371, R"("qzvesk_debug":"Unexpected constraint type")");
// Two ways in which number text fails to become a device number. Text with a fraction or exponent,
// such as 7.0, 7e0 or 1.5, gives the first even where its value is whole; a lone minus sign gives
// the second. They share a constant and differ by line.
const std::string kFraction = details("(0 + -50000)", kTypes, 40);
const std::string kUnconvertible = details("(0 + -50000)", kTypes, 48);

// `value` is the JSON text of "requestedValue".
std::string unknownModifier(int line, const char* name, const char* value) {
  // A string value has to be passed with its quotes and a boolean without them. The name goes in
  // unescaped, so a name containing a backslash must be passed with the backslash already doubled.
  return details("(-3 + -50000)", kTypes, line,
                 std::string(R"("qzkelra_debug":{"requestedModifier":")") + name +
                     R"(","requestedValue":)" + value + "}");
}

// Code 0 with empty details stands for a call that returned without throwing.
struct tOutcome {
  int32_t code = 0;
  std::string details;
};

// Turns a thrown library error into a value that can be compared. Other exceptions, std::bad_alloc
// among them, pass through and would fail the calling test unless it catches them itself.
template <class F>
tOutcome outcomeOf(F f) {
  try {
    f();
  } catch (qzerr::ExceptionBase& e) {
    // The JSON pointer may be null, and building a std::string from null is undefined, so null is
    // mapped to an empty text.
    return {e.status.code, e.json() != nullptr ? e.json() : ""};
  }
  return {};
}

// A seed copied into standard types, so that whole lists can be compared and printed by the test
// library.
struct tSeedView {
  std::string terminal;
  std::string token;
  uint32_t cost;
  uint32_t device;
};

// Keeps the order of the list, so comparing two views also checks the order in which the seeds
// were read.
std::vector<tSeedView> viewOf(const tQzList<tSeed>& seeds) {
  std::vector<tSeedView> out;
  for (const tSeed& s : seeds) {
    out.push_back({s.terminal.c_str(), s.srcDeviceToken.c_str(), s.cost, s.device});
  }
  return out;
}

// Needed by the vector comparison inside EXPECT_EQ. It must stay in the same namespace as the
// type, or argument-dependent lookup won't find it from within the library templates.
bool operator==(const tSeedView& a, const tSeedView& b) {
  return a.terminal == b.terminal && a.token == b.token && a.cost == b.cost && a.device == b.device;
}

// Found by the test library through the argument's namespace; without it a failed comparison would
// show raw bytes instead of the fields.
void PrintTo(const tSeedView& s, std::ostream* os) {
  *os << "{" << s.terminal << ", '" << s.token << "', " << s.cost << ", " << s.device << "}";
}

// The smallest object that readSeed accepts: srcDeviceToken is left out because it is optional,
// while an empty constraints object must be present. The next constant is what it reads as, with
// an empty token and no device.
const char* const kOneSeed = R"({"terminal":"a","cost":1,"constraints":{}})";
const tSeedView kSeedA{"a", "", 1, kNoDevice};

// One seed of terminal "t", cost 1, with the given constraints text.
std::string withConstraints(const char* constraints) {
  // The text is inserted without quotes, so a case can pass an object, another type of value or
  // broken syntax.
  return std::string(R"([{"terminal":"t","cost":1,"constraints":)") + constraints + "}]";
}

TEST(ReadSeeds, WalkAndFields) {
  struct Case {
    std::string text;
    std::vector<tSeedView> seeds;  // on success
    int32_t code;
    std::string details;
  } cases[] = {
      // Not an array, or empty: no seeds, no error.
      {"", {}, 0, ""},
      {"{}", {}, 0, ""},
      {"5", {}, 0, ""},
      {"[]", {}, 0, ""},
      {" \t\r\n[ \n ] ", {}, 0, ""},
      {std::string("[") + kOneSeed + "]", {kSeedA}, 0, ""},
      {std::string(" [ ") + kOneSeed + " , " + kOneSeed + " ] ", {kSeedA, kSeedA}, 0, ""},
      // A trailing comma is accepted.
      {std::string("[") + kOneSeed + ",]", {kSeedA}, 0, ""},
      {std::string("[") + kOneSeed + ", ]", {kSeedA}, 0, ""},
      // After an element anything but a comma ends the list, unread.
      {std::string("[") + kOneSeed + " " + kOneSeed + "]", {kSeedA}, 0, ""},
      {std::string("[") + kOneSeed + "x, 5, {\"broken\"", {kSeedA}, 0, ""},
      {std::string("[") + kOneSeed + "]\"garbage\"", {kSeedA}, 0, ""},
      // Elements that are no readable object.
      {R"(["a"])", {}, -52005, kSeedError},
      {"[5]", {}, -52005, kSeedError},
      {"[[]]", {}, -52005, kSeedError},
      {"[null]", {}, -52005, kSeedError},
      {R"([{"terminal":}])", {}, -52005, kSeedError},
      {R"([{"terminal":"a",}])", {}, -52005, kSeedError},
      {"[", {}, -52005, kSeedError},
      {"[,]", {}, -52005, kSeedError},
      {std::string("[") + kOneSeed + ",5]", {}, -52005, kSeedError},
      {std::string("[") + kOneSeed + ",,]", {}, -52005, kSeedError},
      // Fields, in reading order.
      {R"([{"cost":1,"constraints":{}}])", {}, -52005, missing("terminal")},
      {R"([{"terminal":"a","constraints":{}}])", {}, -52005, missing("cost")},
      {R"([{"terminal":"a","cost":1}])", {}, -52005, missing("constraints")},
      {R"([{"cost":"1","constraints":{}}])", {}, -52005, missing("terminal")},
      {R"([{"terminal":5,"cost":1,"constraints":{}}])", {}, -52005, wrongType("terminal")},
      {R"([{"terminal":"a","cost":"5","constraints":{}}])", {}, -52005, wrongType("cost")},
      {R"([{"terminal":"a","cost":1,"srcDeviceToken":null,"constraints":{}}])",
       {},
       -52005,
       wrongType("srcDeviceToken")},
      {R"([{"terminal":"a","cost":1,"constraints":[]}])", {}, -52005, wrongType("constraints")},
      {R"([{"terminal":"a","cost":1,"srcDeviceToken":7,"constraints":{"qzkelUseIDevice":"x"}}])",
       {},
       -52005,
       wrongType("srcDeviceToken")},
      {R"([{"terminal":"a","cost":"x","constraints":{"qzkelUseIDevice":"x"}}])",
       {},
       -52005,
       wrongType("cost")},
      {R"([{"terminal":"a","cost":2.9,"constraints":{}}])", {{"a", "", 2, kNoDevice}}, 0, ""},
      {R"([{"terminal":"a","cost":4294967295,"constraints":{}}])",
       {{"a", "", 4294967295u, kNoDevice}},
       0,
       ""},
      {R"([{"terminal":"a","cost":-,"constraints":{}}])", {{"a", "", 0, kNoDevice}}, 0, ""},
      {R"([{"constraints":{},"srcDeviceToken":"dev","cost":3,"terminal":"b","other":[1]}])",
       {{"b", "dev", 3, kNoDevice}},
       0,
       ""},
      // Texts are kept as written; member names are found decoded.
      {R"([{"terminal":"a\/b\u0041","cost":1,"constraints":{}}])",
       {{R"(a\/b\u0041)", "", 1, kNoDevice}},
       0,
       ""},
      {R"([{"termin\u0061l":"a","cost":1,"constraints":{}}])", {kSeedA}, 0, ""},
      {R"([{"cos\u0074":5,"terminal":"a","cost":1,"constraints":{}}])",
       {{"a", "", 5, kNoDevice}},
       0,
       ""},
      // Longer and shorter names are other members.
      {R"([{"terminalX":"b","termina":"c","terminal":"a","cost":1,"constraints":{}}])",
       {kSeedA},
       0,
       ""},
      // Constraints.
      {withConstraints(R"({"qzkelUseIDevice":7})"), {{"t", "", 1, 7}}, 0, ""},
      {withConstraints(R"({ "qzkelUseIDevice" : 7 })"), {{"t", "", 1, 7}}, 0, ""},
      {withConstraints(R"({"other":"x","qzkelUseIDevice":7})"), {{"t", "", 1, 7}}, 0, ""},
      {withConstraints(R"({"other":{"a":[true]},"qzkelUseIDevice":7,"more":null})"),
       {{"t", "", 1, 7}},
       0,
       ""},
      {withConstraints(R"({"qzkelUseIDevice":7,"qzkelUseIDevice":9})"), {{"t", "", 1, 9}}, 0, ""},
      // Objects of many members are applied whole, in order.
      {withConstraints(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"qzkelUseIDevice":8})"),
       {{"t", "", 1, 8}},
       0,
       ""},
      {withConstraints(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,)"
                       R"("qzkelUseIDevice":10,"j":11})"),
       {{"t", "", 1, 10}},
       0,
       ""},
      {withConstraints(R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,)"
                       R"("qzkelUseIDevice":1.5})"),
       {},
       -50000,
       kFraction},
      // The first constraints member is the seed's.
      {R"([{"terminal":"t","cost":1,"constraints":{"qzkelUseIDevice":7},)"
       R"("constraints":{"qzkelUseIDevice":9}}])",
       {{"t", "", 1, 7}},
       0,
       ""},
      {R"([{"terminal":"t","cost":1,"constraints":5,"constraints":{"qzkelUseIDevice":9}}])",
       {},
       -52005,
       wrongType("constraints")},
      // Costs of any digit count.
      {R"([{"terminal":"a","cost":007,"constraints":{}}])", {{"a", "", 7, kNoDevice}}, 0, ""},
      {R"([{"terminal":"a","cost":999999999,"constraints":{}}])",
       {{"a", "", 999999999u, kNoDevice}},
       0,
       ""},
      {R"([{"terminal":"a","cost":4294967296,"constraints":{}}])",
       {{"a", "", 4294967295u, kNoDevice}},
       0,
       ""},
      {withConstraints(R"({"qzkelUseIDevice":-1})"), {{"t", "", 1, kNoDevice}}, 0, ""},
      {withConstraints(R"({"qzkelUseIDevice":0})"), {{"t", "", 1, 0}}, 0, ""},
      // Constraint names are compared as written, whole.
      {withConstraints(R"({"qzkelUseIDevic\u0065":7})"), {{"t", "", 1, kNoDevice}}, 0, ""},
      {withConstraints(R"({"qzkelUseIDev":7,"qzkelUseIDeviceX":8})"),
       {{"t", "", 1, kNoDevice}},
       0,
       ""},
      {withConstraints(R"({"qzkelUseIDevice":7.0})"), {}, -50000, kFraction},
      {withConstraints(R"({"qzkelUseIDevice":7e0})"), {}, -50000, kFraction},
      {withConstraints(R"({"qzkelUseIDevice":-})"), {}, -50000, kUnconvertible},
      {withConstraints(R"({"qzkelUseIDevice":"7"})"), {}, -52005, kConstraintTypeError},
      {withConstraints(R"({"qzkelUseIDevice":true})"), {}, -52005, kConstraintTypeError},
      {withConstraints(R"({"qzkelUseIDevice":null})"), {}, -52005, kConstraintTypeError},
      {withConstraints(R"({"qzkelUseIDevice":{}})"), {}, -52005, kConstraintTypeError},
      {withConstraints(R"({"qzkelUseIDevice":[7]})"), {}, -52005, kConstraintTypeError},
      // The first failing member is the one reported.
      {withConstraints(R"({"qzkelUseIDevice":7,"qzkelUseIDevice":"x"})"),
       {},
       -52005,
       kConstraintTypeError},
      {withConstraints(R"({"qzkelUseIDevice":1.5,"qzkelUseIDevice":"x"})"), {}, -50000, kFraction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tQzList<tSeed> seeds;
    tOutcome o = outcomeOf([&] { readSeeds(c.text.c_str(), seeds); });
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.details, c.details);
    if (c.code == 0) {
      EXPECT_EQ(viewOf(seeds), c.seeds);
    }
    EXPECT_FALSE(seeds.allocFailed());
  }
  tQzList<tSeed> none;
  EXPECT_EQ(outcomeOf([&] { readSeeds(nullptr, none); }).code, 0);
  EXPECT_TRUE(none.empty());
}

// readSeed on its own, on objects that the seed walk would refuse whole:
// each member is its first occurrence, and a member after an unreadable one
// is absent.
TEST(ReadSeed, FirstOccurrencesUpToTheFirstUnreadableMember) {
  // An unreadable value hides what follows it, so in "x":tru before "constraints" the latter is
  // reported missing. If the unreadable value belongs to the wanted field itself, as in
  // "cost":tru, the field was found and the error is wrong type. Damage after the last needed
  // member, such as a trailing 5, goes unnoticed.
  struct Case {
    const char* object;
    tSeedView seed;  // on success
    std::string details;
  } cases[] = {
      {R"({"terminal":"a","cost":1,"cost":2,"constraints":{}})", {"a", "", 1, kNoDevice}, ""},
      {R"({"terminal":"a","terminal":5,"cost":1,"constraints":{}})", {"a", "", 1, kNoDevice}, ""},
      {R"({"terminal":"a","cost":1,"srcDeviceToken":"x","srcDeviceToken":7,"constraints":{}})",
       {"a", "x", 1, kNoDevice},
       ""},
      {R"({"terminal":"a","cost":1,"constraints":{"qzkelUseIDevice":2},"constraints":[]})",
       {"a", "", 1, 2},
       ""},
      {R"({"terminal":"a","cost":1,"x":tru,"constraints":{}})", {}, missing("constraints")},
      {R"({"terminal":"a","cost":1 "constraints":{}})", {}, missing("constraints")},
      {R"({"terminal":"a","cost":tru,"constraints":{}})", {}, wrongType("cost")},
      {R"({"cost":1,"terminal":"a","constraints":{}, 5})", {"a", "", 1, kNoDevice}, ""},
      {R"({"terminal":"a","cost":1,"constraints":{},})", {"a", "", 1, kNoDevice}, ""},
      {R"(["terminal","a"])", {}, missing("terminal")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    tSeed seed;
    // If readSeed throws, the assignment doesn't happen and the seed keeps its defaults, which is
    // why the fields are compared only when no details are expected.
    tOutcome o = outcomeOf([&] { seed = readSeed(c.object); });
    EXPECT_EQ(o.details, c.details);
    if (c.details.empty()) {
      EXPECT_EQ(
          tSeedView({seed.terminal.c_str(), seed.srcDeviceToken.c_str(), seed.cost, seed.device}),
          c.seed);
    }
  }
}

// Nothing is rolled back when an element is refused: the first seed is already in the list when
// the second element raises. A caller that catches the error must not take the list for a complete
// one.
TEST(ReadSeeds, SeedsBeforeAFailureStayInTheList) {
  tQzList<tSeed> seeds;
  std::string text = std::string("[") + kOneSeed + ",\"x\"]";
  EXPECT_EQ(outcomeOf([&] { readSeeds(text.c_str(), seeds); }).details, kSeedError);
  EXPECT_EQ(viewOf(seeds), std::vector<tSeedView>{kSeedA});
}

TEST(SetNumericConstraint, KeyNamingNoSeedField) {
  tJsonValue number;
  // The parsed value is used by both calls below, so the test stops here if the text can't be
  // parsed.
  ASSERT_NE(jsonParseValue("3", &number), nullptr);
  tSeed seed;
  // An unknown key must raise and leave the seed untouched. A silent return would let a table row
  // with a mistyped key drop its constraint unnoticed.
  tOutcome o = outcomeOf([&] { setNumericConstraint(seed, "qzkelU32Other", number); });
  EXPECT_EQ(o.code, -50003);
  EXPECT_EQ(o.details, details("(-3 + -50000)", kTypes, 54));
  EXPECT_EQ(seed.device, kNoDevice);
  // The same number under the known key is stored, which shows that the refusal above came from
  // the key and not from the value.
  setNumericConstraint(seed, "qzkelU32IDevice", number);
  EXPECT_EQ(seed.device, 3u);
}

// A row links the name written in a document to the key that setNumericConstraint understands, and
// gives the type of value required. The two texts differ, so they can't be swapped. A row with a
// null name ends the table, so new rows must go before it.
TEST(HandledConstraintsTable, OneNumberRow) {
  EXPECT_STREQ(kHandledConstraints[0].name, "qzkelUseIDevice");
  EXPECT_STREQ(kHandledConstraints[0].key, "qzkelU32IDevice");
  EXPECT_EQ(kHandledConstraints[0].kind, kJsonNumber);
  EXPECT_EQ(kHandledConstraints[1].name, nullptr);
}

// Hands back the names even when reading failed, up to the point of failure; the outcome goes to
// `o`, and callers must check it before trusting the names. Bad input must not be recorded as a
// failed allocation.
std::vector<std::string> destinationsOf(const char* text, tOutcome& o) {
  tQzList<tQzString> list;
  o = outcomeOf([&] { readDestinations(text, list); });
  EXPECT_FALSE(list.allocFailed());
  std::vector<std::string> out;
  for (const tQzString& s : list) out.push_back(s.c_str());
  return out;
}

TEST(ReadDestinations, WalkAndElements) {
  // The walk follows the rules of the seed list: a trailing comma is accepted, and after an
  // element anything but a comma ends the list, so ["a" "b"] yields just "a". Escapes stay
  // undecoded but are still checked: \/ and \" are kept, while \x makes the string unreadable and
  // raises. Empty names and duplicates are kept.
  struct Case {
    const char* text;
    std::vector<std::string> names;
    int32_t code;
    std::string details;
  } cases[] = {
      {"", {}, 0, ""},
      {R"({"a":"b"})", {}, 0, ""},
      {"[]", {}, 0, ""},
      {R"(["a","b"])", {"a", "b"}, 0, ""},
      {R"( [ "a" , "b" , ] )", {"a", "b"}, 0, ""},
      {R"(["a" "b"])", {"a"}, 0, ""},
      {R"(["a"]["b")", {"a"}, 0, ""},
      {R"(["a",5])", {}, -52005, kDestinationError},
      {R"([{}])", {}, -52005, kDestinationError},
      {R"([null])", {}, -52005, kDestinationError},
      {R"(["a)", {}, -52005, kDestinationError},
      {R"(["a\x"])", {}, -52005, kDestinationError},
      {"[", {}, -52005, kDestinationError},
      // Kept as written: the escape stays (and is then no known terminal).
      {R"(["PXIChassis1TriggerBus3\/PXI_Trig5","a\"b"])",
       {R"(PXIChassis1TriggerBus3\/PXI_Trig5)", R"(a\"b)"},
       0,
       ""},
      {R"(["",""])", {"", ""}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tOutcome o;
    std::vector<std::string> names = destinationsOf(c.text, o);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.details, c.details);
    if (c.code == 0) {
      EXPECT_EQ(names, c.names);
    }
  }
}

// The modifiers in standard types, with the two flags as the integers 0 and 1.
struct tModifiersView {
  std::string group;
  int mru;
  int ignores;
  std::string busType;
};

bool operator==(const tModifiersView& a, const tModifiersView& b) {
  return a.group == b.group && a.mru == b.mru && a.ignores == b.ignores && a.busType == b.busType;
}

void PrintTo(const tModifiersView& m, std::ostream* os) {
  *os << "{'" << m.group << "', " << m.mru << ", " << m.ignores << ", '" << m.busType << "'}";
}

TEST(ReadRouteModifiers, RequiredThenOptional) {
  // The same unknown name or value raises when required and is skipped when optional. Later values
  // replace earlier ones, both within one object and from the optional object over the required
  // one. calculateIgnoresReservations follows this rule, so an optional false clears a required
  // true. The wired-or flag doesn't: an optional "Other" is ignored and leaves it at 1.
  const tModifiersView none{"", 0, 0, ""};
  struct Case {
    const char* required;  // null: not read
    const char* optional;
    tModifiersView expected;  // on success
    int32_t code;
    std::string details;
  } cases[] = {
      {"{}", "{}", none, 0, ""},
      {R"({"wiredOrType":"MRUCompatibleWiredOr"})", nullptr, {"", 1, 0, ""}, 0, ""},
      {nullptr, R"({"wiredOrType":"MRUCompatibleWiredOr"})", {"", 1, 0, ""}, 0, ""},
      {R"({"wiredOrType":"Other"})", nullptr, none, -50003,
       unknownModifier(59, "wiredOrType", R"("Other")")},
      {R"({"wiredOrType":"mrucompatiblewiredor"})", nullptr, none, -50003,
       unknownModifier(59, "wiredOrType", R"("mrucompatiblewiredor")")},
      {nullptr, R"({"wiredOrType":"Other"})", none, 0, ""},
      // A flag once set stays set.
      {R"({"wiredOrType":"MRUCompatibleWiredOr"})",
       R"({"wiredOrType":"Other"})",
       {"", 1, 0, ""},
       0,
       ""},
      {R"({"wiredOrGroupName":"g","wiredOrGroupName":"h"})", nullptr, {"h", 0, 0, ""}, 0, ""},
      {R"({"wiredOrGroupName":""})", R"({"wiredOrGroupName":"o"})", {"o", 0, 0, ""}, 0, ""},
      {R"({"useTriggerBusType":"PXI_Trig"})",
       R"({"useTriggerBusType":"PXI_Star"})",
       {"", 0, 0, "PXI_Star"},
       0,
       ""},
      {R"({"calculateIgnoresReservations":true})", nullptr, {"", 0, 1, ""}, 0, ""},
      {nullptr, R"({"calculateIgnoresReservations":true})", {"", 0, 1, ""}, 0, ""},
      {R"({"calculateIgnoresReservations":true})", R"({"calculateIgnoresReservations":false})",
       none, 0, ""},
      // Values kept as written.
      {R"({"wiredOrGroupName":"a\"b","useTriggerBusType":"PXI\u005fTrig"})",
       nullptr,
       {R"(a\"b)", 0, 0, R"(PXI\u005fTrig)"},
       0,
       ""},
      // Unrecognised names and types.
      {R"({"unknown":"v"})", nullptr, none, -50003, unknownModifier(59, "unknown", R"("v")")},
      {R"({"unknown":true})", nullptr, none, -50003, unknownModifier(74, "unknown", "true")},
      {R"({"unknown":false})", nullptr, none, -50003, unknownModifier(74, "unknown", "false")},
      {R"({"wiredOrType":true})", nullptr, none, -50003,
       unknownModifier(74, "wiredOrType", "true")},
      {R"({"calculateIgnoresReservations":"true"})", nullptr, none, -50003,
       unknownModifier(59, "calculateIgnoresReservations", R"("true")")},
      // Names are compared as written; the raw name is reported escaped again.
      {R"({"useTrigger\u0042usType":"X"})", nullptr, none, -50003,
       unknownModifier(59, R"(useTrigger\\u0042usType)", R"("X")")},
      {R"({"wiredOrGroupName":5})", nullptr, none, -52005, kModifierTypeError},
      {R"({"x":null})", nullptr, none, -52005, kModifierTypeError},
      {R"({"x":[1]})", nullptr, none, -52005, kModifierTypeError},
      {R"({"x":{}})", nullptr, none, -52005, kModifierTypeError},
      {R"({"x":5,"y":"v"})", nullptr, none, -52005, kModifierTypeError},
      {R"({"y":"v","x":5})", nullptr, none, -50003, unknownModifier(59, "y", R"("v")")},
      {nullptr,
       R"({"x":[1],"y":5,"z":null,"w":{},"u":"v","t":true,"useTriggerBusType":"PXI_Star"})",
       {"", 0, 0, "PXI_Star"},
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.required ? c.required : "-") + " / " +
                 (c.optional ? c.optional : "-"));
    // One object takes both calls, as the cases are about what the optional pass changes in the
    // result of the required one.
    tRouteModifiers m;
    tOutcome o = outcomeOf([&] {
      // The second argument decides whether something unrecognized raises (true) or is passed over
      // (false). The required object goes first, so optional values win where both set the same
      // modifier.
      if (c.required) readRouteModifiers(c.required, true, m);
      if (c.optional) readRouteModifiers(c.optional, false, m);
    });
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.details, c.details);
    if (c.code == 0) {
      tModifiersView got{m.wiredOrGroupName.c_str(), m.mruCompatibleWiredOr,
                         m.calculateIgnoresReservations, m.useTriggerBusType.c_str()};
      EXPECT_EQ(got, c.expected);
    }
  }
}

// Members are applied one at a time while the object is read. The group name is stored before the
// number in "bad" raises, so after an error the modifiers are partly filled.
TEST(ReadRouteModifiers, ModifiersBeforeAFailureAreApplied) {
  tRouteModifiers m;
  tOutcome o =
      outcomeOf([&] { readRouteModifiers(R"({"wiredOrGroupName":"g","bad":1})", true, m); });
  EXPECT_EQ(o.details, kModifierTypeError);
  EXPECT_STREQ(m.wiredOrGroupName.c_str(), "g");
}

// The modifiers text: "required" and "optional" as readField finds them,
// applied in that order, so that the first failing step is reported.
TEST(ReadModifiersDocument, RequiredThenOptionalMembers) {
  struct Case {
    const char* text;
    tModifiersView expected;  // on success
    std::string details;
  } cases[] = {
      {"", {"", 0, 0, ""}, ""},
      {"[1]", {"", 0, 0, ""}, ""},
      {"{}", {"", 0, 0, ""}, ""},
      {R"({"optional":{"useTriggerBusType":"PXI_Star"},"required":{"wiredOrGroupName":"g"}})",
       {"g", 0, 0, "PXI_Star"},
       ""},
      {R"({"required":{"wiredOrGroupName":"a"},"required":{"wiredOrGroupName":"b"}})",
       {"a", 0, 0, ""},
       ""},
      {R"({"requir\u0065d":{"wiredOrGroupName":"a"}})", {"a", 0, 0, ""}, ""},
      {R"({"required":{"wiredOrGroupName":"a"},"x":tru,"optional":5})", {"a", 0, 0, ""}, ""},
      {R"({"required":[],"optional":{}})", {}, wrongType("required")},
      {R"({"required":{"bad":1},"optional":5})", {}, kModifierTypeError},
      {R"({"required":{},"optional":5})", {}, wrongType("optional")},
      // Objects of many members, applied in order: the last text wins, and
      // the first bad member fails however far on it stands.
      {R"({"optional":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"useTriggerBusType":"x"}})",
       {"", 0, 0, "x"},
       ""},
      {R"({"optional":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,)"
       R"("useTriggerBusType":"x","wiredOrGroupName":"w"}})",
       {"w", 0, 0, "x"},
       ""},
      {R"({"required":{"wiredOrGroupName":"1","wiredOrGroupName":"2","wiredOrGroupName":"3",)"
       R"("wiredOrGroupName":"4","wiredOrGroupName":"5","wiredOrGroupName":"6",)"
       R"("wiredOrGroupName":"7","wiredOrGroupName":"8","wiredOrGroupName":"9"}})",
       {"9", 0, 0, ""},
       ""},
      {R"({"required":{"wiredOrGroupName":"1","wiredOrGroupName":"2","wiredOrGroupName":"3",)"
       R"("wiredOrGroupName":"4","wiredOrGroupName":"5","wiredOrGroupName":"6",)"
       R"("wiredOrGroupName":"7","wiredOrGroupName":"8","bad":1}})",
       {},
       kModifierTypeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tRouteModifiers m;
    tOutcome o = outcomeOf([&] { readModifiersDocument(c.text, m); });
    EXPECT_EQ(o.details, c.details);
    if (c.details.empty()) {
      tModifiersView got{m.wiredOrGroupName.c_str(), m.mruCompatibleWiredOr,
                         m.calculateIgnoresReservations, m.useTriggerBusType.c_str()};
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The request and answer of the worked calculation of one session.
TEST(Documents, WorkedExample) {
  // The first seed has no device constraint and the second asks for device 3, so the expected
  // views show both kNoDevice and a real number.
  const char* seedsText =
      R"([{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":10,"constraints":{}},)"
      R"({"terminal":"PXIChassis1TriggerBus2/PXI_Trig5","cost":40,)"
      R"("constraints":{"qzkelUseIDevice":3}}])";
  const char* destinationsText = R"(["PXIChassis1TriggerBus3/PXI_Trig5"])";
  const char* modifiersText = R"({"required":{"useTriggerBusType":"PXI_Trig"},)"
                              R"("optional":{"calculateIgnoresReservations":false}})";

  tRouteModifiers m;
  m.calculateIgnoresReservations = 1;  // the optional false must clear it
  tJsonValue member;
  // The position in `member` is passed on as the start of the nested object, so a failed lookup
  // must stop the test before it is used.
  ASSERT_TRUE(readField(modifiersText, "required", kJsonObject, member, true));
  readRouteModifiers(member.position, true, m);
  // The same variable is filled again; the required object has to be applied before this lookup
  // overwrites its position.
  ASSERT_TRUE(readField(modifiersText, "optional", kJsonObject, member, true));
  readRouteModifiers(member.position, false, m);
  EXPECT_STREQ(m.useTriggerBusType.c_str(), "PXI_Trig");
  EXPECT_EQ(m.calculateIgnoresReservations, 0);
  // No modifier in the text names these two, so they must still have their defaults.
  EXPECT_EQ(m.mruCompatibleWiredOr, 0);
  EXPECT_TRUE(m.wiredOrGroupName.empty());

  tQzList<tSeed> seeds;
  readSeeds(seedsText, seeds);
  EXPECT_EQ(viewOf(seeds),
            (std::vector<tSeedView>{{"PXIChassis1TriggerBus1/PXI_Trig5", "", 10, kNoDevice},
                                    {"PXIChassis1TriggerBus2/PXI_Trig5", "", 40, 3}}));

  tOutcome o;
  EXPECT_EQ(destinationsOf(destinationsText, o),
            std::vector<std::string>{"PXIChassis1TriggerBus3/PXI_Trig5"});

  tJsonDocumentBuffer buffer;
  // The writer works on the buffer declared just above, which therefore has to outlive it.
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  tRouteResult r;
  r.ticket = 1;
  r.destination = "PXIChassis1TriggerBus3/PXI_Trig5";
  r.cost = 240;
  r.indexOfStartingSeed = 1;
  writeRouteResult(w, r);
  // A null position means that writing failed, so it is ruled out before the text is compared and
  // the position dereferenced.
  ASSERT_NE(w.position, nullptr);
  EXPECT_STREQ(buffer.data(),
               R"([{"ticket":1,"destination":"PXIChassis1TriggerBus3/PXI_Trig5","cost":240,)"
               R"("indexOfStartingSeed":1,"constraints":{}}])");
  // The writer stands on the closing bracket, not behind it. The document is thus complete after a
  // result, and the next one is inserted in front of that bracket.
  EXPECT_EQ(*w.position, ']');
}

// A result with the long destination takes about 120 characters, so the text passes 256 bytes with
// the third one. The writer has to remain usable when the buffer grows under it.
TEST(WriteRouteResult, ResultsFollowInOrderAndGrowTheBuffer) {
  tJsonDocumentBuffer buffer;
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  std::string expected = "[";
  for (uint32_t i = 0; i < 40; ++i) {
    tRouteResult r;
    r.ticket = i + 1;
    r.destination = i == 0 ? "q\"\\\x01" : "PXIChassis1TriggerBus3/PXI_Trig5";
    // Costs near the top of the 32-bit range would turn negative if they were written as signed
    // numbers.
    r.cost = 4294967295u - i;
    r.indexOfStartingSeed = i % 3;
    writeRouteResult(w, r);
    if (i != 0) expected += ",";
    expected += "{\"ticket\":" + std::to_string(i + 1) + ",\"destination\":\"" +
                (i == 0 ? std::string(R"(q\"\\\u0001)") : "PXIChassis1TriggerBus3/PXI_Trig5") +
                "\",\"cost\":" + std::to_string(4294967295u - i) +
                ",\"indexOfStartingSeed\":" + std::to_string(i % 3) + ",\"constraints\":{}}";
  }
  expected += "]";
  ASSERT_NE(w.position, nullptr);
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_GT(buffer.size(), 256u);
  EXPECT_TRUE(HasTextLayout(buffer.data(), buffer.size()));
}

TEST(WriteRouteResult, FailedGrowthNullsTheWriter) {
  tJsonDocumentBuffer buffer;
  tJsonWriter w = jsonBeginArrayDocument(buffer);
  tRouteResult r;
  // 300 characters are too many for the space the new document starts with, so writing this member
  // needs an allocation.
  r.destination = std::string(300, 'd').c_str();
  // Armed after the document was begun, so that the allocation which fails is the growth and not
  // the first one.
  qzhuxu_failAllocation(1);
  writeRouteResult(w, r);
  // Disarmed before the checks, so that nothing after this point can run into the simulated
  // failure.
  qzhuxu_failAllocation(0);
  EXPECT_EQ(w.position, nullptr);
  EXPECT_TRUE(buffer.allocFailed());
  EXPECT_STREQ(buffer.data(), R"([{"ticket":0}])");  // what fitted stays; the caller raises
}

// The answer written by plain appends is the document that writeRouteResult
// builds, byte for byte, and it names the document buffer's size: across the
// inline room, past the growth points and with destinations that escape or
// are too long to be composed in one piece.
TEST(WriteRouteAnswer, GivesTheDocumentTextAndSize) {
  struct tCase {
    const char* name;
    size_t results;
    std::string destination;
  };
  const std::vector<tCase> cases = {
      {"none", 0, ""},
      {"one", 1, "PXIChassis1TriggerBus3/PXI_Trig5"},
      {"ten", 10, "PXIChassis1TriggerBus3/PXI_Trig5"},
      {"escapes", 3, "q\"\\\x01\x7F/"},
      {"past the inline room", 40, "PXIChassis1TriggerBus3/PXI_Trig5"},
      {"long destination", 2, std::string(600, 'd')},
      {"long escaped destination", 2, std::string(500, '\x02')},
      {"many", 1000, "PXIChassis1TriggerBus2/PXI_Trig7"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    tQzList<tRouteResult> results;
    for (size_t i = 0; i < c.results; ++i) {
      tRouteResult r;
      r.ticket = static_cast<uint32_t>(i + 1);
      r.destination = c.destination.c_str();
      r.cost = i == 0 ? 4294967295u : static_cast<uint32_t>(i * 37);
      r.indexOfStartingSeed = static_cast<uint32_t>(i % 4);
      results.append(std::move(r));
    }
    tJsonDocumentBuffer document;
    tJsonWriter w = jsonBeginArrayDocument(document);
    for (const tRouteResult& r : results) writeRouteResult(w, r);
    ASSERT_NE(w.position, nullptr);

    tAnswerText answer;
    writeRouteAnswer(results, answer);
    ASSERT_FALSE(answer.allocFailed());
    EXPECT_EQ(std::string(answer.c_str()), std::string(document.data()));
    EXPECT_EQ(answer.size(), std::strlen(document.data()));
    EXPECT_EQ(answer.documentBytes(), document.size());
  }
}

TEST(WriteRouteAnswer, FailedGrowthIsReportedAndKeepsTheText) {
  tQzList<tRouteResult> results;
  for (uint32_t i = 0; i < 40; ++i) {
    tRouteResult r;
    r.ticket = i + 1;
    r.destination = "PXIChassis1TriggerBus3/PXI_Trig5";
    results.append(std::move(r));
  }
  tAnswerText answer;
  qzhuxu_failAllocation(1);
  writeRouteAnswer(results, answer);
  qzhuxu_failAllocation(0);
  EXPECT_TRUE(answer.allocFailed());
  // What fitted in the inline room stays whole: complete objects only.
  const std::string text = answer.c_str();
  EXPECT_LE(text.size(), tAnswerText::kInlineBytes);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), '}');
  // Later appends do nothing.
  answer.append("]", 1);
  EXPECT_EQ(std::string(answer.c_str()), text);
}

// A host text reallocator that records its calls.
struct tHost {
  // The reallocator is passed as a plain function pointer and can't carry an object, so its record
  // and its switch are static. They outlive a test and are reset in SetUp.
  static std::vector<std::pair<void*, uint64_t>> calls;
  static bool refuse;
  static void* reallocate(void* buffer, uint64_t size) {
    // Recorded before the answer is chosen, so a refused call is counted as well.
    calls.push_back({buffer, size});
    // A refusal returns null without touching the old buffer. Otherwise the buffer comes from
    // std::realloc, so it must be null or from the malloc family, and is released with std::free.
    return refuse ? nullptr : std::realloc(buffer, size);
  }
};
std::vector<std::pair<void*, uint64_t>> tHost::calls;
bool tHost::refuse = false;

class WriteHandledConstraints : public ::testing::Test {
 protected:
  void SetUp() override {
    tHost::calls.clear();
    tHost::refuse = false;
  }
  void TearDown() override {
    // Covers a test that ends early while a failure is still armed; the setting is global and
    // would reach the next test.
    qzhuxu_failAllocation(0);
    // Whatever `text` points to at the end is owned here, so a test may leave in it just null or a
    // malloc buffer.
    std::free(text);
  }
  char* text = nullptr;
  tOwnStatus status;
};

// Both errors carry the same constant and code, and the line tells them apart: here the host gave
// no buffer, in the next one the answer itself couldn't be built.
const std::string kNoBuffer = details("qzorbaerr_memoryFull", kVesk, 184);
const std::string kOutOfMemory = details("qzorbaerr_memoryFull", kVesk, 191);

TEST_F(WriteHandledConstraints, AnswerGoesThroughTheReallocator) {
  text = static_cast<char*>(std::malloc(8));
  // Kept for comparing addresses; the reallocator may free this block, so it must not be read
  // afterwards.
  void* old = text;
  writeHandledConstraints(tHost::reallocate, &text, status.record);
  ASSERT_EQ(tHost::calls.size(), 1u);
  EXPECT_EQ(tHost::calls[0].first, old);
  // The request is for 256 bytes although the answer takes 20 with its terminator, so a host can't
  // infer the length of the text from the size asked for.
  EXPECT_EQ(tHost::calls[0].second, 256u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, R"(["qzkelUseIDevice"])");
  EXPECT_STATUS(status.record, 0, "");
}

TEST_F(WriteHandledConstraints, WarningStaysOnSuccess) {
  // A positive code is a warning: the work is still done, and success must not reset the code to
  // 0.
  status.record.code = 3;
  writeHandledConstraints(tHost::reallocate, &text, status.record);
  EXPECT_STREQ(text, R"(["qzkelUseIDevice"])");
  EXPECT_EQ(status.record.code, 3);
}

TEST_F(WriteHandledConstraints, ErrorStatusDoesNothing) {
  // A negative code is an earlier error. The call then returns without asking for a buffer, and
  // the host's pointer and the code stay as they were.
  status.record.code = -50020;
  text = static_cast<char*>(std::malloc(8));
  char* old = text;
  writeHandledConstraints(tHost::reallocate, &text, status.record);
  EXPECT_TRUE(tHost::calls.empty());
  EXPECT_EQ(text, old);
  EXPECT_EQ(status.record.code, -50020);
}

TEST_F(WriteHandledConstraints, ReallocatorWithoutBuffer) {
  // An error replaces a warning: the status that starts at 3 ends at -52000, just as the one that
  // starts at 0.
  struct Case {
    int32_t before;
    int32_t after;
  } cases[] = {{0, -52000}, {3, -52000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    // A new status for each case, since the first case leaves an error in it and the second call
    // would then do nothing.
    tOwnStatus s;
    s.record.code = c.before;
    // Also needed for the made-up pointer below: a refusal returns before std::realloc could be
    // given it.
    tHost::refuse = true;
    char* stale = reinterpret_cast<char*>(&s);  // never dereferenced
    writeHandledConstraints(tHost::reallocate, &stale, s.record);
    EXPECT_EQ(stale, nullptr);  // the reallocator's answer is stored whatever it is
    EXPECT_STATUS(s.record, c.after, kNoBuffer);
  }
}

TEST_F(WriteHandledConstraints, MissingReallocatorGivesNoBuffer) {
  text = static_cast<char*>(std::malloc(8));
  char* old = text;
  // Without a reallocator the host's pointer is left alone, unlike a refusal, which overwrites it
  // with null.
  writeHandledConstraints(nullptr, &text, status.record);
  EXPECT_EQ(text, old);
  EXPECT_STATUS(status.record, -52000, kNoBuffer);
  // A second status is needed because the first now holds an error, which would end the next call
  // at once.
  tOwnStatus other;
  // With no place to store the buffer, the reallocator isn't called at all; a block it returned
  // would have no owner.
  writeHandledConstraints(tHost::reallocate, nullptr, other.record);
  EXPECT_TRUE(tHost::calls.empty());
  EXPECT_STATUS(other.record, -52000, kNoBuffer);
}

TEST_F(WriteHandledConstraints, OutOfMemoryWhileWriting) {
  text = static_cast<char*>(std::malloc(8));
  char* old = text;
  // The answer is built in a buffer of the library before the host is asked for one, so this
  // failure leaves the host's buffer and pointer untouched.
  qzhuxu_failAllocation(1);  // the document buffer
  writeHandledConstraints(tHost::reallocate, &text, status.record);
  qzhuxu_failAllocation(0);
  EXPECT_TRUE(tHost::calls.empty());
  EXPECT_EQ(text, old);
  EXPECT_STATUS(status.record, -52000, kOutOfMemory);
}

// A record with a reallocator of its own gets the details copied.
uint8_t hostStatusReallocate(qzStatus* record, uint32_t capacity) {
  return defaultReallocate(record, capacity);
}

TEST_F(WriteHandledConstraints, DetailsReachAHostRecord) {
  // Starts at code 0 without details, so the expected text has to be brought in through the
  // record's own function.
  qzStatus host{0, 0, hostStatusReallocate, nullptr};
  tHost::refuse = true;
  writeHandledConstraints(tHost::reallocate, &text, host);
  EXPECT_STATUS(host, -52000, kNoBuffer);
  // A plain record has no destructor to free its details, so they are released by hand.
  release(host);
}

// Out of memory at every allocation of reading: the destination list records
// it and never throws; the seed list records it or std::bad_alloc passes on.
TEST(Documents, OutOfMemoryWhileReading) {
  const std::string name(40, 'n');  // longer than any in-place string
  const std::string destinations = "[\"" + name + "\",\"" + name + "\",\"" + name + "\"]";
  const std::string seed = R"({"terminal":")" + name + R"(","cost":1,"srcDeviceToken":")" + name +
                           R"(","constraints":{"qzkelUseIDevice":2}})";
  const std::string seeds = "[" + seed + "," + seed + "," + seed + "]";
  // Guards the loop itself: if no allocation ever failed, the first pass would succeed and the
  // test would prove nothing.
  bool sawFailure = false;
  // Runs the reading again with the nth allocation failing, for n from 1 upwards, and stops at the
  // first pass that completes. If reading takes 5 allocations, passes 1 to 5 fail and pass 6
  // checks the full result.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    const uint64_t before = qzhuxu_allocationCount();
    qzhuxu_failAllocation(n);
    tQzList<tQzString> list;
    EXPECT_EQ(outcomeOf([&] { readDestinations(destinations.c_str(), list); }).code, 0);
    // The failure happened if at least n allocations were attempted since `before`. This is worked
    // out right after the reading, before other code can add to the count.
    const bool failed = qzhuxu_allocationCount() - before >= static_cast<uint64_t>(n);
    qzhuxu_failAllocation(0);
    // The list must report a failure exactly when there was one; code 0 alone doesn't mean that
    // the names are complete.
    EXPECT_EQ(list.allocFailed(), failed);
    if (!failed) {
      ASSERT_EQ(list.size(), 3u);
      for (const tQzString& s : list) EXPECT_EQ(s.c_str(), name);
      break;
    }
    sawFailure = true;
  }
  EXPECT_TRUE(sawFailure);
  // The same scheme for seeds, where an allocation can fail in two places: while a seed is being
  // built, which may throw, or while the list stores it, which sets the mark.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    const uint64_t before = qzhuxu_allocationCount();
    qzhuxu_failAllocation(n);
    tQzList<tSeed> list;
    bool threw = false;
    try {
      // Called directly, as outcomeOf doesn't catch std::bad_alloc.
      readSeeds(seeds.c_str(), list);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool failed = qzhuxu_allocationCount() - before >= static_cast<uint64_t>(n);
    qzhuxu_failAllocation(0);
    // Either sign of failure is accepted, but one must be there if an allocation failed and
    // neither if none did. Callers of readSeeds therefore have to handle both.
    EXPECT_EQ(threw || list.allocFailed(), failed);
    if (!failed) {
      EXPECT_EQ(viewOf(list), std::vector<tSeedView>(3, tSeedView{name, name, 1, 2}));
      break;
    }
  }
}

}  // namespace
