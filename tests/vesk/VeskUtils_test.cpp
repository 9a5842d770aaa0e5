/*
 * Checks readField against a table of JSON texts, each searched for one member of a wanted kind. A
 * row expects the member to be found, to be absent, or to raise an error whose code and exact JSON
 * details are compared. The two helpers build those details for a missing member and for a member
 * of the wrong kind.
 */
#include "vesk/VeskUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "status/Exception.h"

namespace {

std::string missing(const char* name) {
  return std::string(R"({"error_constant":"qzorbaerr_invalidParameter","file":"src/vesk/)"
                     R"(VeskUtils.cpp","line":257,"component":"qzkelra","qzvesk_debug":"json )"
                     R"(didn't contain a required field","qzvesk_debug_missing_field_name":")") +
         name + "\"}";
}

std::string wrongType(const char* name) {
  return std::string(R"({"error_constant":"qzorbaerr_invalidParameter","file":"src/vesk/)"
                     R"(VeskUtils.cpp","line":266,"component":"qzkelra","qzvesk_debug":"field )"
                     R"(value is of incorrect type","qzvesk_debug_field_name":")") +
         name + "\"}";
}

TEST(ReadField, Cases) {
  struct Case {
    const char* object;
    const char* name;
    uint32_t kind;
    bool optional;
    int outcome;  // 1 found, 0 absent, -1 raised
    std::string details;
  } cases[] = {
      {R"({"terminal":"PXI_Trig0","cost":5})", "cost", kJsonNumber, false, 1, ""},
      {R"({"terminal":"PXI_Trig0"})", "cost", kJsonNumber, false, -1, missing("cost")},
      {R"({"cost":"5"})", "cost", kJsonNumber, false, -1, wrongType("cost")},
      {R"({"terminal":"t"})", "srcDeviceToken", kJsonString, true, 0, ""},
      {R"({"srcDeviceToken":null})", "srcDeviceToken", kJsonString, true, -1,
       wrongType("srcDeviceToken")},
      {"{}", "required", kJsonObject, true, 0, ""},
      {"", "required", kJsonObject, true, 0, ""},
      {"[1,2]", "required", kJsonObject, true, 0, ""},
      {R"({"required":[1]})", "required", kJsonObject, true, -1, wrongType("required")},
      {R"({"constraints": {"x":1,}})", "constraints", kJsonObject, false, -1,
       wrongType("constraints")},  // malformed value: a wrong kind, not a missing member
      {R"({"cost":1,"cost":"two"})", "cost", kJsonNumber, false, 1, ""},  // first one wins
      {R"({"co\u0073t" :  7})", "cost", kJsonNumber, false, 1, ""},       // keys decoded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " / " + c.name);
    tJsonValue value{};
    // A marker set before the call, so the check below can tell whether an absent member left the
    // record alone.
    value.kind = 99;
    try {
      bool found = readField(c.object, c.name, c.kind, value, c.optional);
      // A row that expects an error also fails here if readField returns, since neither 1 nor 0
      // equals -1.
      EXPECT_EQ(found ? 1 : 0, c.outcome);
      EXPECT_EQ(value.kind, found ? c.kind : 99u);  // absent leaves the record untouched
    } catch (qzerr::ExceptionBase& e) {
      EXPECT_EQ(c.outcome, -1);
      EXPECT_EQ(e.status.code, -52005);
      EXPECT_EQ(std::string(e.json()), c.details);
    }
  }
}

}  // namespace
