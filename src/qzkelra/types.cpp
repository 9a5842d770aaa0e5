/*
 * Turns the parsed constraints and modifiers of a route request into fields of tSeed and
 * tRouteModifiers. Names are matched exactly, including case. Refusals are raised as exceptions,
 * but an unknown modifier raises only when its object is required.
 */
#include "qzkelra/types.h"

#include <cstring>

#include "status/Exception.h"

const tHandledConstraint kHandledConstraints[] = {
    {"qzkelUseIDevice", "qzkelU32IDevice", kJsonNumber},
    {nullptr, nullptr, 0},
};

namespace {

// True when the raw text `view` is exactly `name`.
bool is(const tJsonView& view, const char* name) {
  // The lengths are compared first, so "wiredOr" does not match "wiredOrType" and memcmp never
  // reads past the view.
  const size_t n = std::strlen(name);
  return view.size == n && std::memcmp(view.position, name, n) == 0;
}

tQzString textOf(const tJsonView& view) {
  return tQzString(view.position, static_cast<size_t>(view.size));
}

}  // namespace

void setNumericConstraint(tSeed& seed, const char* key, const tJsonValue& number) {
  // Checked before the key, so a fractional number under an unknown key raises the wrong-state
  // error, not the bad-value one.
  if (number.isFloat) raise(qzerr::kWrongState, __FILE__, nFixedLine::kDeviceNotWhole, kComponent);
  if (std::strcmp(key, "qzkelU32IDevice") == 0) {
    uint32_t device;
    if (!jsonReadU32(number, &device)) {
      raise(qzerr::kWrongState, __FILE__, nFixedLine::kDeviceNotConvertible, kComponent);
    }
    // Reached only after a successful conversion, so a refused number leaves the seed's device as
    // it was.
    seed.device = device;
    return;
  }
  raise(qzerr::kBadValue, __FILE__, nFixedLine::kUnknownNumberConstraint, kComponent);
}

void setTextModifier(const tJsonView& name, const tJsonView& value, bool required,
                     tRouteModifiers& modifiers) {
  // A "wiredOrType" with another value matches no later name either, so it ends in the last branch
  // and is treated like an unknown modifier.
  if (is(name, "wiredOrType") && is(value, "MRUCompatibleWiredOr")) {
    modifiers.mruCompatibleWiredOr = 1;
  } else if (is(name, "wiredOrGroupName")) {
    modifiers.wiredOrGroupName = textOf(value);
  } else if (is(name, "useTriggerBusType")) {
    modifiers.useTriggerBusType = textOf(value);
  } else if (required) {
    const tQzString requested = textOf(name);
    const tQzString text = textOf(value);
    raise(qzerr::kBadValue, __FILE__, nFixedLine::kUnknownTextModifier, kComponent,
          {{"qzkelra_debug",
            {{"requestedModifier", requested.c_str()}, {"requestedValue", text.c_str()}}}});
  }
}

void setFlagModifier(const tJsonView& name, bool value, bool required, tRouteModifiers&) {
  if (!required) return;
  const tQzString requested = textOf(name);
  raise(qzerr::kBadValue, __FILE__, nFixedLine::kUnknownFlagModifier, kComponent,
        {{"qzkelra_debug", {{"requestedModifier", requested.c_str()}, {"requestedValue", value}}}});
}
