// Request pieces of a route calculation: seeds, route modifiers, results, and
// the table of seed constraints this adaptor handles.
//
// The records own their texts (platform memory). They are plain values, made
// per calculateRoute call and copied into every route; nothing here is shared
// between threads or locked. Texts are kept exactly as written in the request
// (escape sequences not decoded).
#pragma once

#include <cstdint>
#include <string_view>

#include "qzhuxu/tQzAllocator.h"
#include "qzhuxu/tQzSmallList.h"
#include "qzkelra/tSharedText.h"
#include "vesk/Json.h"

// A seed's device number when it names none.
constexpr uint32_t kNoDevice = 0xFFFFFFFFu;

// One seed: a terminal where routes may start, with its starting cost.
struct tSeed {
  tQzString terminal;           // source terminal name, looked up in the dictionary
  tQzString srcDeviceToken;     // source device token; empty when the seed has none
  uint32_t cost = 0;            // starting cost; a route adds its line cost to it
  uint32_t device = kNoDevice;  // "qzkelUseIDevice", handed to the manager
};

// The seeds and destination names of one request: those of a small call
// take no allocation. Names are views into the request text.
using tSeedList = tQzSmallList<tSeed, 4>;
using tNameList = tQzSmallList<std::string_view, 8>;

// The modifiers of one calculateRoute call; every route made copies them.
struct tRouteModifiers {
  tQzString wiredOrGroupName;
  uint8_t mruCompatibleWiredOr = 0;
  uint8_t calculateIgnoresReservations = 0;
  tQzString useTriggerBusType;  // a bus type name; empty accepts any
};

// One entry of calculateRoute's answer.
struct tRouteResult {
  uint32_t ticket = 0;
  tSharedText destination;  // the destination terminal name, shared with the dictionary
  uint32_t cost = 0;
  uint32_t indexOfStartingSeed = 0;
};

// The results of one call: those of a small call take no allocation.
using tResultList = tQzSmallList<tRouteResult, 4>;

// One row of the handled-constraints table.
struct tHandledConstraint {
  const char* name;  // as written in a seed's "constraints"; null ends the table
  const char* key;   // the seed field that the constraint sets
  uint32_t kind;     // the JSON value kind the constraint takes
};

// The constraints this adaptor understands, ended by a row with a null name.
// It drives both the reading of seed constraints and getHandledConstraints.
extern const tHandledConstraint kHandledConstraints[];

// Sets the number-valued constraint `key` on the seed. Raises
// QZKELRA_ERROR_WRONG_STATE for a number with a fraction or exponent or one
// that cannot be converted, and QZKELRA_ERROR_BAD_VALUE for a key that names
// no seed field.
void setNumericConstraint(tSeed& seed, const char* key, const tJsonValue& number);

// Applies one string-valued modifier (name and value as written). An
// unrecognised one raises QZKELRA_ERROR_BAD_VALUE in a required object and
// is ignored in an optional one.
void setTextModifier(const tJsonView& name, const tJsonView& value, bool required,
                     tRouteModifiers& modifiers);

// Applies one boolean-valued modifier other than
// "calculateIgnoresReservations"; no such name is recognised, so it raises
// QZKELRA_ERROR_BAD_VALUE in a required object and does nothing in an
// optional one.
void setFlagModifier(const tJsonView& name, bool value, bool required, tRouteModifiers& modifiers);
