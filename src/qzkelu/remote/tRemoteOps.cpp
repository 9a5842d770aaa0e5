/*
 * Builds the protocol's markdown table by walking the operation list and showing each
 * declaration's fields to a visitor that notes type and name instead of encoding.
 */
#include "qzkelu/remote/tRemoteOps.h"

namespace nQzkeluRemote {

namespace {

// "type name, type name, ..." of the fields `visit` lists; "-" for none.
template <class tVisit>
std::string fieldList(tVisit&& visit) {
  std::string out;
  visit([&](const auto& field, const char* name) {
    if (!out.empty()) out += ", ";
    out += wireType(field);
    out += ' ';
    out += name;
  });
  return out.empty() ? "-" : out;
}

}  // namespace

std::string protocolTable() {
  std::string table =
      "| op | name | arguments | results | note |\n"
      "|---|---|---|---|---|\n";
  tAllOps::forEach([&](auto def) {
    using tOpDef = decltype(def);
    // The values are never printed; the visitors need an object only to deduce the field types
    // from.
    const typename tOpDef::tArgs args{};
    const typename tOpDef::tResults results{};
    std::string note = tOpDef::kNote;
    // The hello declaration leaves its note empty, so the version in the table comes from the
    // constant that requests carry.
    if (tOpDef::kOp == kOpHello) note = "version " + std::to_string(kProtocolVersion);
    table += "| " + std::to_string(tOpDef::kOp) + " | " + tOpDef::kName + " | " +
             fieldList([&](auto&& v) { tOpDef::args(args, v); }) + " | " +
             fieldList([&](auto&& v) { tOpDef::results(results, v); }) + " | " + note + " |\n";
  });
  return table;
}

}  // namespace nQzkeluRemote
