// Request utilities shared by the readers of route requests: field access,
// the readers of the calculateRoute documents, and the writers of the
// answers built from them.
//
// Texts are read in place (Json.h) and copied into the records as written,
// escape sequences kept. Nothing here keeps state; every function works on
// its arguments only.
#pragma once

#include <cstdint>
#include <string_view>

#include "qzhuxu/tQzAllocator.h"
#include "qzkelra/qzkelra.h"
#include "qzkelra/types.h"
#include "status/tStatus.h"
#include "vesk/Json.h"
#include "vesk/tAnswerText.h"

// Finds member `name` of the object text and checks its value's kind.
// Returns true with `value` describing the member; false when the member is
// absent and `optional` (value untouched). Raises
// QZKELRA_ERROR_INVALID_PARAMETER for a missing required member
// (nFixedLine::kMissingField) and for a value of another kind or an
// unreadable one (nFixedLine::kFieldOfWrongKind).
bool readField(const char* object, const char* name, uint32_t kind, tJsonValue& value,
               bool optional);

// Reads a seeds array into `seeds`, in document order. A text that is not an
// array gives no seeds. The walk ends at the first byte after an element that
// is not a comma. An element that is not a readable object raises
// QZKELRA_ERROR_INVALID_PARAMETER; a seed's own errors are those of
// readSeed. A failed append sets seeds.allocFailed().
void readSeeds(const char* text, tQzList<tSeed>& seeds);
void readSeeds(const char* text, tSeedList& seeds);

// Reads one seed object: "terminal", "cost", "srcDeviceToken", then its
// "constraints" (applySeedConstraints); the first failing step raises.
tSeed readSeed(const char* object);

// Applies the members of the seed object's required "constraints" object
// that the handled-constraints table names; other members are passed over.
// A handled constraint of another kind raises QZKELRA_ERROR_INVALID_PARAMETER.
void applySeedConstraints(const char* object, tSeed& seed);

// Reads a destinations array (terminal names) into `destinations`, walking
// it as readSeeds does. An element that is not a readable string raises
// QZKELRA_ERROR_INVALID_PARAMETER. A failed append or copy sets
// destinations.allocFailed().
void readDestinations(const char* text, tQzList<tQzString>& destinations);
// The same as views into `text` (as written, escapes kept), which must
// outlive them: nothing is copied.
void readDestinations(const char* text, tNameList& destinations);

// Reads a route modifiers text: its members "required" and "optional", each
// optional and of kind object, found as readField finds them (in one walk)
// and applied in that order with readRouteModifiers. A text that is no
// object has neither.
void readModifiersDocument(const char* text, tRouteModifiers& modifiers);

// Applies the members of one modifier object ("required" or "optional" of the
// route modifiers) in document order. In a required object a value that is
// neither string nor boolean raises QZKELRA_ERROR_INVALID_PARAMETER and an
// unrecognised modifier QZKELRA_ERROR_BAD_VALUE; an optional object ignores
// both.
void readRouteModifiers(const char* object, bool required, tRouteModifiers& modifiers);

// Appends one answer object (ticket, destination, cost, indexOfStartingSeed,
// empty constraints) to the array the writer stands in, and leaves the writer
// on that array's closing bracket. A failed add nulls the writer.
void writeRouteResult(tJsonWriter& writer, const tRouteResult& result);

// Writes the calculateRoute answer, the JSON array of the results' answer
// objects (the text that writeRouteResult builds), into `out` by plain
// appends. A failed allocation leaves out.allocFailed() set.
void writeRouteAnswer(const tRouteResult* results, size_t count, tAnswerText& out);
void writeRouteAnswer(const tQzList<tRouteResult>& results, tAnswerText& out);

// The body of getHandledConstraints: hands the JSON array of the handled
// constraint names to the caller through `reallocate`, storing its result in
// `*text` whatever it is. Does nothing when `status` holds an error; reports
// every failure into `status` (QZKELRA_ERROR_PLATFORM_MEMORY_FULL when memory
// runs out) and never throws.
void writeHandledConstraints(qzTextReallocate reallocate, char** text, tStatus& status);
