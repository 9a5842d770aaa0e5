#include "vesk/VeskUtils.h"

#include <cstring>
#include <new>

#include "status/Exception.h"

namespace {

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return p;
}

// True when the raw key `view` is exactly `name`.
bool is(const tJsonView& view, const char* name) {
  const size_t n = std::strlen(name);
  return view.size == n && std::memcmp(view.position, name, n) == 0;
}

// Walks the elements of an array text: `read` takes the position of each
// element and returns the position after it. A text that is not an array has
// no elements; after an element anything but a comma ends the walk, and a
// right bracket after a comma ends it normally.
template <class Read>
void walkArray(const char* text, Read read) {
  if (text == nullptr) return;
  const char* p = skipBlanks(text);
  if (*p != '[') return;
  p = skipBlanks(p + 1);
  while (*p != ']') {
    p = skipBlanks(read(p));
    if (*p != ',') return;
    p = skipBlanks(p + 1);
  }
}

const tHandledConstraint* findConstraint(const tJsonView& name) {
  for (const tHandledConstraint* row = kHandledConstraints; row->name != nullptr; ++row) {
    if (is(name, row->name)) return row;
  }
  return nullptr;
}

}  // namespace

namespace {

// A member of an object text as jsonFindMember finds it: `at` is its value's
// position (null when absent) and `value` that value read.
struct tFoundField {
  const char* at = nullptr;
  tJsonValue value;
};

// Does the key, decoded, equal `name`? The comparison of jsonFindMember.
bool keyIs(const tJsonValue& key, std::string_view name) {
  const size_t raw = static_cast<size_t>(key.size);
  const size_t n = name.size();
  // An escape makes the decoded key shorter than its text, and the names
  // hold neither backslashes nor NULs: a key as long as the name matches
  // exactly when it reads as written, and a shorter one never does.
  if (raw <= n) return raw == n && std::memcmp(key.position, name.data(), n) == 0;
  if (std::memchr(key.position, '\\', raw) == nullptr) return false;
  tJsonDecoder d = jsonDecoderFor(key);
  for (const char c : name) {
    if (jsonNextChar(d) != static_cast<unsigned char>(c)) return false;
  }
  return jsonNextChar(d) == 0;
}

// The first occurrence of each of `names` in one walk over the object's
// members, by the rules of jsonFindMember: the walk ends at the first
// unreadable member, and names not met by then are absent. With `visit`, the
// value of each found member is read with jsonParseObjectMembers, telling
// `visit` its members (contexts[i] for names[i]).
template <size_t N>
void findFields(const char* object, const std::string_view (&names)[N], tFoundField (&found)[N],
                tJsonMemberVisitor visit = nullptr, void* const* contexts = nullptr) {
  if (object == nullptr) return;
  const char* p = skipBlanks(object);
  if (*p != '{') return;
  p = skipBlanks(p + 1);
  size_t left = N;
  for (;;) {
    tJsonValue key;
    p = jsonParseString(p, &key);
    if (!p) return;
    p = skipBlanks(p);
    if (*p != ':') return;
    p = skipBlanks(p + 1);
    size_t field = N;
    for (size_t i = 0; i < N; ++i) {
      if (found[i].at == nullptr && keyIs(key, names[i])) {
        found[i].at = p;
        field = i;
        --left;
        break;
      }
    }
    if (field == N) {
      p = jsonParseValue(p, nullptr);
    } else if (visit != nullptr) {
      p = jsonParseObjectMembers(p, &found[field].value, visit, contexts[field]);
    } else {
      p = jsonParseValue(p, &found[field].value);
    }
    if (left == 0 || !p) return;
    p = skipBlanks(p);
    if (*p != ',') return;
    p = skipBlanks(p + 1);
    if (*p == '}') return;
  }
}

// The members of one object, collected while its document is read so that
// applying them needs no second walk; an object of more members is walked
// again instead.
struct tCollectedMembers {
  static constexpr size_t kMost = 8;
  tJsonView names[kMost];
  tJsonValue values[kMost];
  size_t count = 0;
  bool overflow = false;
};

void collectMember(void* context, const tJsonValue& key, const tJsonValue& value) {
  tCollectedMembers& members = *static_cast<tCollectedMembers*>(context);
  if (members.count == tCollectedMembers::kMost) {
    members.overflow = true;
    return;
  }
  members.names[members.count] = tJsonView{key.position, key.size};
  members.values[members.count] = value;
  ++members.count;
}

// readField's checks on a member found (or not) already.
bool checkField(const tFoundField& field, const char* name, uint32_t kind, tJsonValue& value,
                bool optional) {
  if (field.at == nullptr) {
    if (optional) return false;
    raise(qzerr::kInvalidParameter, __FILE__, nFixedLine::kMissingField, kComponent,
          {{"qzvesk_debug", "json didn't contain a required field"},
           {"qzvesk_debug_missing_field_name", name}});
  }
  value = field.value;
  if (value.kind == kind) return true;
  raise(qzerr::kInvalidParameter, __FILE__, nFixedLine::kFieldOfWrongKind, kComponent,
        {{"qzvesk_debug", "field value is of incorrect type"}, {"qzvesk_debug_field_name", name}});
}

// Applies the members of the seed's constraints object; `collected`, when
// given and whole, holds them as read already.
void applyConstraints(const tJsonValue& constraints, tSeed& seed,
                      const tCollectedMembers* collected = nullptr);

}  // namespace

bool readField(const char* object, const char* name, uint32_t kind, tJsonValue& value,
               bool optional) {
  const std::string_view names[] = {name};
  tFoundField found[1];
  findFields(object, names, found);
  return checkField(found[0], name, kind, value, optional);
}

namespace {

const std::string_view kSeedMembers[] = {"terminal", "cost", "srcDeviceToken", "constraints"};
constexpr size_t kSeedMemberCount = sizeof kSeedMembers / sizeof kSeedMembers[0];

// One seed element while it is read: the first occurrence of each seed
// member, and the members of the first constraints object.
struct tSeedReading {
  tFoundField found[kSeedMemberCount];
  tCollectedMembers constraints;
};

// Keeps the first occurrence of each seed member while the element is read.
void collectSeedMember(void* context, const tJsonValue& key, const tJsonValue& value) {
  tFoundField* found = static_cast<tSeedReading*>(context)->found;
  for (size_t i = 0; i < kSeedMemberCount; ++i) {
    if (found[i].at == nullptr && keyIs(key, kSeedMembers[i])) {
      found[i].at = key.position;  // any non-null mark: the member is there
      found[i].value = value;
      return;
    }
  }
}

// The first constraints object's members are collected as it is read.
tJsonMemberVisitor collectConstraintsOf(void* context, const tJsonValue& key,
                                        void** nestedContext) {
  tSeedReading& reading = *static_cast<tSeedReading*>(context);
  if (reading.found[3].at != nullptr || !keyIs(key, kSeedMembers[3])) return nullptr;
  *nestedContext = &reading.constraints;
  return collectMember;
}

tSeed seedOf(const tFoundField (&found)[kSeedMemberCount],
             const tCollectedMembers* constraints = nullptr);

template <class List>
void readSeedList(const char* text, List& seeds) {
  walkArray(text, [&seeds](const char* at) {
    // The element is read once: its members are collected as it is checked,
    // which for a readable object finds what the seed's own lookups would.
    tJsonValue element;
    tSeedReading reading;
    const char* end = jsonParseObjectMembersNested(at, &element, collectSeedMember,
                                                   collectConstraintsOf, &reading);
    if (end == nullptr || element.kind != kJsonObject) {
      raise(qzerr::kInvalidParameter, __FILE__, nFixedLine::kSeedNotAnObject, kComponent,
            {{"qzvesk_debug", "seed must be an object"}});
    }
    seeds.append(seedOf(reading.found, &reading.constraints));
    return end;
  });
}

}  // namespace

void readSeeds(const char* text, tQzList<tSeed>& seeds) { readSeedList(text, seeds); }

void readSeeds(const char* text, tSeedList& seeds) { readSeedList(text, seeds); }

tSeed readSeed(const char* object) {
  // The four members in one walk, then checked in their order.
  tFoundField found[kSeedMemberCount];
  findFields(object, kSeedMembers, found);
  return seedOf(found);
}

namespace {

tSeed seedOf(const tFoundField (&found)[kSeedMemberCount], const tCollectedMembers* constraints) {
  const std::string_view(&kNames)[kSeedMemberCount] = kSeedMembers;
  tJsonValue terminal;
  tJsonValue cost;
  checkField(found[0], kNames[0].data(), kJsonString, terminal, false);
  checkField(found[1], kNames[1].data(), kJsonNumber, cost, false);
  tSeed seed;
  seed.terminal.assign(terminal.position, static_cast<size_t>(terminal.size));
  // A number text that converts to no unsigned value (a lone minus sign)
  // leaves the cost at 0.
  jsonReadU32(cost, &seed.cost);
  tJsonValue token;
  if (checkField(found[2], kNames[2].data(), kJsonString, token, true)) {
    seed.srcDeviceToken.assign(token.position, static_cast<size_t>(token.size));
  }
  tJsonValue constraintsObject;
  checkField(found[3], kNames[3].data(), kJsonObject, constraintsObject, false);
  applyConstraints(constraintsObject, seed, constraints);
  return seed;
}

}  // namespace

void applySeedConstraints(const char* object, tSeed& seed) {
  tJsonValue constraints;
  readField(object, "constraints", kJsonObject, constraints, false);
  applyConstraints(constraints, seed);
}

namespace {

void applyConstraint(const tJsonView& name, const tJsonValue& value, tSeed& seed) {
  if (const tHandledConstraint* row = findConstraint(name)) {
    if (value.kind != row->kind) {
      raise(qzerr::kInvalidParameter, __FILE__, nFixedLine::kUnexpectedConstraintKind, kComponent,
            {{"qzvesk_debug", "Unexpected constraint type"}});
    }
    // Only number-valued constraints have a setter.
    if (row->kind != kJsonNumber) raise(qzerr::kNotImplemented, __FILE__, __LINE__, kComponent);
    setNumericConstraint(seed, row->key, value);
  }
}

void applyConstraints(const tJsonValue& constraints, tSeed& seed,
                      const tCollectedMembers* collected) {
  if (collected != nullptr && !collected->overflow) {
    for (size_t m = 0; m < collected->count; ++m) {
      applyConstraint(collected->names[m], collected->values[m], seed);
    }
    return;
  }
  tJsonView name;
  const char* at = jsonFirstMember(constraints.position, &name);
  while (at != nullptr) {
    tJsonValue value;
    const char* end = jsonParseValue(at, &value);
    applyConstraint(name, value, seed);
    if (end == nullptr) return;
    at = jsonNextMember(end, &name);
  }
}

}  // namespace

namespace {

template <class List>
void readDestinationList(const char* text, List& destinations) {
  walkArray(text, [&destinations](const char* at) {
    tJsonValue element;
    const char* end = jsonParseValue(at, &element);
    if (end == nullptr || element.kind != kJsonString) {
      raise(qzerr::kInvalidParameter, __FILE__, nFixedLine::kDestinationNotAString, kComponent,
            {{"qzvesk_debug", "Terminals must be strings"}});
    }
    destinations.emplace(element.position, static_cast<size_t>(element.size));
    return end;
  });
}

}  // namespace

void readDestinations(const char* text, tQzList<tQzString>& destinations) {
  readDestinationList(text, destinations);
}

void readDestinations(const char* text, tNameList& destinations) {
  readDestinationList(text, destinations);
}

namespace {

// Applies one member of a modifier object, as readRouteModifiers does.
void applyRouteModifier(const tJsonView& name, const tJsonValue& value, bool required,
                        tRouteModifiers& modifiers) {
  if (value.kind == kJsonString) {
    setTextModifier(name, tJsonView{value.position, value.size}, required, modifiers);
  } else if (value.kind == kJsonBoolean) {
    if (is(name, "calculateIgnoresReservations")) {
      modifiers.calculateIgnoresReservations = value.flag;
    } else {
      setFlagModifier(name, value.flag != 0, required, modifiers);
    }
  } else if (required) {
    raise(qzerr::kInvalidParameter, __FILE__, nFixedLine::kRequiredModifierKind, kComponent,
          {{"qzvesk_debug", "Required route modifier has unrecognized type"}});
  }
}

}  // namespace

void readModifiersDocument(const char* text, tRouteModifiers& modifiers) {
  static const std::string_view kNames[] = {"required", "optional"};
  tFoundField found[2];
  tCollectedMembers members[2];
  void* const contexts[] = {&members[0], &members[1]};
  findFields(text, kNames, found, collectMember, contexts);
  for (size_t i = 0; i < 2; ++i) {
    tJsonValue value{};
    if (!checkField(found[i], kNames[i].data(), kJsonObject, value, true)) continue;
    // The object was read whole: its members are those that a walk finds.
    if (members[i].overflow) {
      readRouteModifiers(value.position, i == 0, modifiers);
      continue;
    }
    for (size_t m = 0; m < members[i].count; ++m) {
      applyRouteModifier(members[i].names[m], members[i].values[m], i == 0, modifiers);
    }
  }
}

void readRouteModifiers(const char* object, bool required, tRouteModifiers& modifiers) {
  tJsonView name;
  const char* at = object != nullptr ? jsonFirstMember(object, &name) : nullptr;
  while (at != nullptr) {
    tJsonValue value;
    const char* end = jsonParseValue(at, &value);
    applyRouteModifier(name, value, required, modifiers);
    if (end == nullptr) return;
    at = jsonNextMember(end, &name);
  }
}

namespace {

char* appendBytes(char* at, const char* text, size_t n) {
  std::memcpy(at, text, n);
  return at + n;
}

const char kTicket[] = "{\"ticket\":";
const char kDestination[] = ",\"destination\":\"";
const char kCost[] = "\",\"cost\":";
const char kIndex[] = ",\"indexOfStartingSeed\":";
const char kConstraints[] = ",\"constraints\":{}}";
// Fixed texts and three numbers of at most 10 digits.
constexpr size_t kFixedResultBytes = sizeof kTicket + sizeof kDestination + sizeof kCost +
                                     sizeof kIndex + sizeof kConstraints - 5 + 30;

// The most bytes that the answer object of `result` can take: an escape
// writes at most six bytes for one.
size_t routeResultBound(const tRouteResult& result) {
  return kFixedResultBytes + 6 * result.destination.size();
}

// Writes the name of `n` bytes as jsonWriteEscaped does. A name with no byte
// to escape (no control byte, quote, backslash or 0x7F, and so no NUL) is
// copied whole; the test runs over every byte without an early exit, so
// that it can be done many bytes at a time.
char* writeName(char* at, const char* name, size_t n) {
  unsigned special = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    special |= static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c == '"') |
               static_cast<unsigned>(c == '\\') | static_cast<unsigned>(c == 0x7F);
  }
  if (special != 0) return jsonWriteEscaped(at, name);
  std::memcpy(at, name, n);
  return at + n;
}

// Writes the answer object of one result at `at`, which has room for it;
// returns the end of what was written.
char* composeRouteResultAt(char* at, const tRouteResult& result) {
  at = appendBytes(at, kTicket, sizeof kTicket - 1);
  at += jsonFormatU32(at, result.ticket);
  at = appendBytes(at, kDestination, sizeof kDestination - 1);
  at = writeName(at, result.destination.data(), result.destination.size());
  at = appendBytes(at, kCost, sizeof kCost - 1);
  at += jsonFormatU32(at, result.cost);
  at = appendBytes(at, kIndex, sizeof kIndex - 1);
  at += jsonFormatU32(at, result.indexOfStartingSeed);
  return appendBytes(at, kConstraints, sizeof kConstraints - 1);
}

// The answer object of one result, composed into `out` (`capacity` bytes);
// 0 when it does not fit.
size_t composeRouteResult(char* out, size_t capacity, const tRouteResult& result) {
  const size_t fixed = kFixedResultBytes;
  const size_t escaped = jsonEscapedLength(result.destination.c_str());
  if (escaped > capacity || fixed > capacity - escaped) return 0;
  return static_cast<size_t>(composeRouteResultAt(out, result) - out);
}

}  // namespace

void writeRouteResult(tJsonWriter& writer, const tRouteResult& result) {
  // The whole object in one add when it fits the free room: then every
  // member would have fitted as well, and the text is the same. Otherwise
  // member by member, so that growing (and a failed growth) leaves what it
  // always did.
  char composed[512];
  const size_t n = composeRouteResult(composed, sizeof composed, result);
  if (n != 0 && writer.position != nullptr) {
    if (char* end = jsonAddRaw(writer.position, nullptr, composed, n)) {
      writer.position = end;
      return;
    }
  }
  jsonBeginObject(writer);
  jsonWriteU32(writer, "ticket", result.ticket);
  jsonWriteString(writer, "destination", result.destination.c_str());
  jsonWriteU32(writer, "cost", result.cost);
  jsonWriteU32(writer, "indexOfStartingSeed", result.indexOfStartingSeed);
  // The constraints object stays empty, so the writer goes on right after it.
  if (writer.position != nullptr) {
    writer.position =
        jsonAddObjectGrowing(writer.position, "constraints", writer.grow, writer.context);
  }
  jsonEndObject(writer);  // out of the result, onto the array's closing bracket
}

void writeRouteAnswer(const tQzList<tRouteResult>& results, tAnswerText& out) {
  writeRouteAnswer(results.empty() ? nullptr : &results[0], results.size(), out);
}

void writeRouteAnswer(const tRouteResult* results, size_t count, tAnswerText& out) {
  out.append("[", 1);
  bool first = true;
  for (size_t r = 0; r < count; ++r) {
    const tRouteResult& result = results[r];
    // The comma, the object at its longest and the closing bracket.
    const size_t most = 1 + routeResultBound(result) + 1;
    if (!out.reserve(most)) return;
    char* at = out.end();
    if (!first) *at++ = ',';
    first = false;
    at = composeRouteResultAt(at, result);
    out.commit(static_cast<size_t>(at - out.end()));
  }
  out.append("]", 1);
}

void writeHandledConstraints(qzTextReallocate reallocate, char** text, tStatus& status) {
  if (status.code < 0) return;
  try {
    tJsonDocumentBuffer document;
    tJsonWriter writer = jsonBeginArrayDocument(document);
    for (const tHandledConstraint* row = kHandledConstraints; row->name != nullptr; ++row) {
      jsonWriteString(writer, nullptr, row->name);
    }
    if (writer.position == nullptr || document.allocFailed()) throw std::bad_alloc();
    // Without a reallocator or a place for its answer there is no buffer to
    // be had either.
    void* answer = nullptr;
    if (reallocate != nullptr && text != nullptr) {
      answer = reallocate(*text, document.size());
      *text = static_cast<char*>(answer);
    }
    if (answer == nullptr) {
      recordRaise(status, qzerr::kPlatformMemoryFull, __FILE__,
                  nFixedLine::kHandledConstraintsNoBuffer, kComponent);
      return;
    }
    std::memcpy(answer, document.data(), std::strlen(document.data()) + 1);
  } catch (const std::bad_alloc&) {
    recordRaise(status, qzerr::kPlatformMemoryFull, __FILE__,
                nFixedLine::kHandledConstraintsOutOfMemory, kComponent);
  } catch (qzerr::ExceptionBase& e) {
    merge(status, e.status);
  }
}
