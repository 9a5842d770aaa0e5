/*
 * Turns the buses listed by the interconnect manager into named terminals and keeps them for
 * lookup by name. buildTerminalDictionary attaches the listed buses in turn and passes those of
 * the session's chassis to processInterconnectBus, which first splits a bus into (type name, bus
 * name) pairs and then expands the pairs into terminals. The dictionary holds the terminals in an
 * ordered map, with a hash index of pointers into that map for lookup. Clock terminals also
 * register a bus with the bus manager, and the dictionary keeps that use until its destructor
 * gives it back.
 */
#include "qzkelra/InterconnectBusData.h"

#include <cstring>
#include <utility>

#include "quarks/debug.h"
#include "qzkelra/tBusManager.h"
#include "qzkelra/tLibrary.h"
#include "qzkelra/utils.h"
#include "qzkelsae/tKel.h"
#include "status/Exception.h"

namespace RoutingAdaptor {

namespace {

// Lines of the fixed-size buses.
constexpr uint32_t kTriggerLines = 8;
constexpr uint32_t kControllerLines = 17;
constexpr uint32_t kPoolLines = 256;

// The caller passes its own __LINE__, so the error names the place that failed and not this
// helper.
[[noreturn]] void raiseUnreadable(int32_t line) {
  raise(qzerr::kBadValue, __FILE__, line, kComponent);
}

// Being noreturn lets makeLineBusName end its switch in this call without a return value.
[[noreturn]] void raiseBadBusName(int32_t line) {
  raise(qzerr::kStdException, __FILE__, line, kComponent);
}

// A table lookup's status, raised when negative.
void raiseStatus(int32_t status, int32_t line) {
  // Zero and positive codes pass, so a warning from a lookup does not stop the bus.
  if (status < 0) raise(status, "status", __FILE__, line, kComponent);
}

// One (bus type name, bus name) pair of a bus; its type name is one of the
// table constants.
struct tLinePair {
  // Kept as a bare pointer and handed to tSharedText::literal, so only a string with static
  // lifetime belongs here.
  const char* typeName;
  tSharedText busName;  // shared by the pair's terminals
};

// The bus's name as the terminals of one bus share it: every terminal asks
// the bus for it (into one reused buffer) and keeps the text made for the
// previous terminal while the answer stays the same.
struct tBusNameText {
  // The reference is to the member, and a later read with another name changes it; addTerminal
  // copies it into its terminal before the next read.
  const tSharedText& read(const tInterconnectBus& bus) {
    bus.getName(answer);
    const std::string_view name(answer.c_str(), answer.size());
    if (!(shared == name.data() && shared.size() == name.size()) && shared.view() != name) {
      shared = tSharedText(name);
    }
    return shared;
  }

  tKelText answer;
  tSharedText shared;
};

// Fills in what every terminal derives from its other fields, and inserts it.
void insertTerminal(tTerminalDictionary& dictionary, tTerminal& terminal) {
  // Computed before the move, because afterwards the caller's terminal no longer holds dependable
  // values.
  terminal.lineId = lineIdentity(terminal);
  dictionary.insert(std::move(terminal));
}

// The index read from the bus's own name: 1 for a simulated name, 0 when it
// does not parse.
uint32_t indexOfBus(const tInterconnectBus& bus) {
  tKelText name;
  bus.getName(name);
  const uint32_t code = bus.getType();
  int32_t chassis = 0;
  int32_t index = 0;
  // An unreadable name only gives index 0 here, whereas appendPxiPairs raises when the listed name
  // cannot be read.
  if (parseInterconnectBusName(name.c_str(), code, chassis, index) == kFormNone) return 0;
  return static_cast<uint32_t>(index);
}

// Adding one terminal on a line of the attached bus.
void addTerminal(tTerminalDictionary& dictionary, const tInterconnectBus& bus,
                 tBusNameText& busName, const tLinePair& pair, uint32_t index, uint32_t parentLine,
                 uint32_t busLine) {
  const tSharedText& interconnectName = busName.read(bus);
  const uint32_t code = bus.getType();
  tTerminal terminal;
  // Among the terminals of one pair only busLine differs in this call. insert raises if two names
  // come out equal.
  terminal.name = makeSharedTerminalName(pair.busName, pair.typeName, code, busLine);
  terminal.busType = tSharedText::literal(pair.typeName);
  terminal.interconnectBusName = interconnectName;
  terminal.busName = pair.busName;
  terminal.busTypeCode = code;
  terminal.busIndex = index;
  terminal.parentLine = parentLine;
  terminal.busLine = busLine;
  insertTerminal(dictionary, terminal);
}

// The chassis' clock terminal, on the clock bus registered for the star bus.
void addClockTerminal(tTerminalDictionary& dictionary, const tInterconnectBus& starBus,
                      const tLinePair& pair) {
  tKelText starName;
  starBus.getName(starName);
  const uint32_t code = starBus.getType();
  int32_t chassis = 0;
  int32_t index = 0;
  parseInterconnectBusName(starName.c_str(), code, chassis, index);
  const tQzString clockName = makeClockInterconnectBusName(chassis, index);
  // Registered before the terminal is inserted, so a clock terminal enters the dictionary only
  // once its bus was obtained.
  dictionary.registerClockBus(clockName.c_str());
  tTerminal terminal;
  terminal.name = makeSharedTerminalName(pair.busName, pair.typeName, kCodePc10, 0);
  terminal.busType = tSharedText::literal(pair.typeName);
  terminal.interconnectBusName = clockName;
  terminal.busName = pair.busName;
  terminal.busTypeCode = kCodePc10;
  terminal.busIndex = 1;
  terminal.parentLine = 0;
  terminal.busLine = 0;
  insertTerminal(dictionary, terminal);
}

// The branch is chosen by the pair's type name and not by the bus's type code, because one star
// bus yields pairs of several types: its lines, its clock and its controller.
void addPairTerminals(tTerminalDictionary& dictionary, const tInterconnectBus& bus,
                      tBusNameText& busName, const tLinePair& pair) {
  const char* type = pair.typeName;
  if (std::strcmp(type, kTypePxiTrig) == 0 || std::strcmp(type, kTypePxiStarController) == 0) {
    const uint32_t lines = std::strcmp(type, kTypePxiTrig) == 0 ? kTriggerLines : kControllerLines;
    const uint32_t index = indexOfBus(bus);
    for (uint32_t line = 0; line < lines; ++line)
      addTerminal(dictionary, bus, busName, pair, index, 0, line);
  } else if (std::strcmp(type, kTypePxieDStar) == 0) {
    const uint32_t letter = getDStarLetterIndex(bus.getType());
    int32_t index = 0;
    int32_t set = 0;
    // The name read here was formatted by makeLineBusName, so that format and this parser have to
    // change together. The set becomes the parent line and the letter index the bus line.
    if (!parseSetBusName(pair.busName.c_str(), index, set)) raiseUnreadable(__LINE__);
    addTerminal(dictionary, bus, busName, pair, static_cast<uint32_t>(index),
                static_cast<uint32_t>(set), letter);
  } else if (std::strcmp(type, kTypePxiStar) == 0) {
    int32_t index = 0;
    int32_t line = 0;
    // Reads back the "Line" suffix that makeLineBusName appended; the line number becomes the
    // parent line, and the bus line is 0.
    if (!parseStarLineBusName(pair.busName.c_str(), index, line)) raiseUnreadable(__LINE__);
    addTerminal(dictionary, bus, busName, pair, static_cast<uint32_t>(index),
                static_cast<uint32_t>(line), 0);
  } else if (std::strcmp(type, kTypePxiClk10In) == 0) {
    addClockTerminal(dictionary, bus, pair);
  } else if (std::strcmp(type, kTypePxieDStarController) == 0) {
    const uint32_t index = indexOfBus(bus);
    const uint32_t letter = getDStarLetterIndex(bus.getType());
    for (uint32_t j = 0; j < kControllerLines; ++j) {
      addTerminal(dictionary, bus, busName, pair, index, 0, letter + 3 * j);
    }
  } else if (std::strcmp(type, kTypeKrix) == 0) {
    tLineSet pool;
    bus.getLinePool(pool);
    for (uint32_t line = 0; line < kPoolLines; ++line) {
      if (pool.has(line)) addTerminal(dictionary, bus, busName, pair, 1, 0, line);
    }
  } else if (std::strcmp(type, kTypeDruxDigital) == 0) {
    addTerminal(dictionary, bus, busName, pair, 1, 0, 0);
    addTerminal(dictionary, bus, busName, pair, 1, 0, 1);
  } else {
    // A type name without a branch above ends the bus with an error, so a new type in the tables
    // needs a branch here too.
    raiseUnreadable(__LINE__);
  }
}

// The pairs of a PXI or PXI Express bus, in order.
void appendPxiPairs(tQzVector<tLinePair>& pairs, const tInterconnectBus& bus,
                    const char* listedName, uint32_t code) {
  int32_t chassis = 0;
  int32_t index = 0;
  const tNameForm form = parseInterconnectBusName(listedName, code, chassis, index);
  if (form == kFormNone) raiseUnreadable(__LINE__);
  tLineSet pool;
  bus.getLinePool(pool);

  int32_t status = 0;
  const char* typeName = getBusTypeName(code, status);
  raiseStatus(status, __LINE__);
  if (std::strcmp(typeName, kTypePxiTrig) == 0) {
    // A trigger bus stays one pair under its listed name; addPairTerminals makes its eight lines.
    // It gets no clock or controller pair.
    pairs.push_back({typeName, tSharedText(listedName)});
    return;
  }
  // Counted first so that one reservation covers the pairs. With 5 lines it is 7 places: a star
  // bus fills them, a DStar bus has no clock pair and fills 6.
  size_t lines = 0;
  for (uint32_t line = 0; line < kPoolLines; ++line) lines += pool.has(line) ? 1 : 0;
  pairs.reserve(lines + 2);  // the line pairs, the clock and the controller
  for (uint32_t line = 0; line < kPoolLines; ++line) {
    if (!pool.has(line)) continue;
    // makeLineBusName raises for a type other than star and DStar, so such a bus fails at its
    // first pooled line.
    pairs.push_back({typeName, makeLineBusName(listedName, typeName, static_cast<int32_t>(line))});
  }
  if (std::strcmp(typeName, kTypePxiStar) == 0) {
    pairs.push_back({kTypePxiClk10In, makeClockBusName(form, chassis)});
  }
  // The controller's name is built before its type is looked up.
  tSharedText controllerName = makeControllerBusName(listedName, typeName);
  const char* controllerType = getControllerBusType(typeName, status);
  raiseStatus(status, __LINE__);
  pairs.push_back({controllerType, std::move(controllerName)});
}

// The three trace lines of a bus that could not be processed.
void traceFailedBus(const char* listedName, const qzerr::ExceptionBase& e) {
  debugPrint(kDebugLevel, tSourceLocation{__FILE__, __LINE__, "\n"}, "Failed to process bus.");
  if (debugThreshold() > kDebugLevel) return;
  qzsdbg_VarLine line(tSourceLocation{__FILE__, __LINE__, "\n"});
  line.print("%s%s%s", "*busNameIter: ", listedName, "");
  // Leaving here also avoids asking the exception for its JSON details when they would not be
  // printed.
  if (debugThreshold() > kDebugLevel) return;
  const int32_t code = e.status.code;
  // Zero is a pass, a positive code a warning and a negative one a failure: code -5 prints as
  // "FAIL(-5,...)".
  const char* verdict = code == 0 ? "PASS" : code > 0 ? "WARN" : "FAIL";
  const char* details = e.json();
  line.location = tSourceLocation{__FILE__, __LINE__, "\n"};
  line.print("%s%s(%i,%s)%s", "e.status: ", verdict, static_cast<int>(code),
             details != nullptr ? details : "null", "");
}

// Exact and case-sensitive. The lengths are compared first, which keeps memcmp inside both texts
// and stops "PXI1" from matching "PXI10".
bool sameName(const tQzString& chassisName, const char* sessionName) {
  const size_t length = std::strlen(sessionName);
  return chassisName.size() == length && std::memcmp(chassisName.data(), sessionName, length) == 0;
}

}  // namespace

// ---- name builders whose errors name this file ------------------------------

tSharedText makeLineBusName(const char* busName, const char* typeName, int32_t line) {
  if (std::strcmp(typeName, kTypePxiStar) == 0) {
    return formatBoundedText(kBusNameLength, "%sLine%d", busName, line);
  }
  if (std::strcmp(typeName, kTypePxieDStar) != 0) raiseBadBusName(__LINE__);
  // Any letter reads as a DStar name.
  int32_t chassis = 0;
  int32_t index = 0;
  switch (parseInterconnectBusName(busName, kCodePdsa, chassis, index)) {
    case kFormReal:
      return formatBoundedText(kBusNameLength, "PXIeChassis%dDStarTrigger%dSet%d", chassis, index,
                               line);
    case kFormSimulated:
      return formatBoundedText(kBusNameLength, "PXIChassis%dSimulatedDStarTriggerBusSet%d", chassis,
                               line);
    default:
      raiseBadBusName(__LINE__);
  }
}

tSharedText makeControllerBusName(const char* busName, const char* typeName) {
  if (std::strcmp(typeName, kTypePxiStar) == 0) {
    return formatBoundedText(kBusNameLength, "%sController", busName);
  }
  if (std::strcmp(typeName, kTypePxieDStar) != 0) raiseBadBusName(__LINE__);
  tScanned read;
  // "%*[ABC]" skips the letter without counting it, so a full match reads two numbers.
  // "PXIeChassis2DStarTriggerA_1" becomes "PXIeChassis2DStarTrigger1Controller", and buses that
  // differ only in the letter share one controller name.
  if (scanName(busName, "PXIeChassis%dDStarTrigger%*[ABC]_%d", read) != 2) {
    raise(qzerr::kWrongState, __FILE__, __LINE__, kComponent);
  }
  return formatBoundedText(kBusNameLength, "PXIeChassis%dDStarTrigger%dController", read.numbers[0],
                           read.numbers[1]);
}

// ---- the dictionary's construction --------------------------------------------

tTerminalDictionary::tTerminalDictionary() : busManager_(libraryBusManager()) {}

// The manager is borrowed. It may be null as long as no clock bus is registered; otherwise it has
// to outlive the dictionary, whose destructor calls it.
tTerminalDictionary::tTerminalDictionary(tBusManager* busManager) : busManager_(busManager) {}

tTerminalDictionary::~tTerminalDictionary() {
  // One entry stands for one findOrCreate, so a bus registered twice is also released twice.
  for (iInterconnectBus* bus : clockBuses_) {
    try {
      busManager_->release(bus);
    } catch (...) {
      // Nothing may leave a destructor; the bus manager keeps its count.
    }
  }
}

void tTerminalDictionary::insert(tTerminal terminal) {
  // Finds the first name not less than the new one. If the new name is not less than that one
  // either, the two are equal and the insertion is refused; otherwise the position serves as the
  // hint below.
  auto at = terminals_.lower_bound(terminal.name);
  if (at != terminals_.end() && !tTerminalNameLess()(terminal.name, at->first)) {
    raiseBadBusName(__LINE__);
  }
  // Room in the index first, so that a failure leaves both as they were.
  if (4 * (terminals_.size() + 1) > 3 * slots_.size()) {
    // The size stays a power of two, as the masks in place and find require, and the index at most
    // three quarters full. With 16 slots the 12th terminal still fits (48 is not above 48); the
    // 13th gives 52 and doubles the table to 32.
    tQzVector<const tTerminal*> grown(slots_.size() < 8 ? 16 : 2 * slots_.size(), nullptr);
    slots_.swap(grown);
    // A slot depends on the table size, so the pointers are placed anew and not copied over.
    for (const auto& entry : terminals_) place(&entry.second);
  }
  // Copied before the terminal is moved, since the map key and the stored terminal both need the
  // name.
  tSharedText key = terminal.name;
  auto added = terminals_.emplace_hint(at, std::move(key), std::move(terminal));
  // The index points at the map's own entry, so it relies on entries keeping their address while
  // others are added.
  place(&added->second);
}

// Linear probing to the next free slot. It needs a free slot to end and does not look for
// duplicates; insert sees to both beforehand.
void tTerminalDictionary::place(const tTerminal* terminal) {
  const size_t mask = slots_.size() - 1;
  size_t i = hashOf(terminal->name.view()) & mask;
  while (slots_[i] != nullptr) i = (i + 1) & mask;
  slots_[i] = terminal;
}

const tTerminal* tTerminalDictionary::find(std::string_view name) const {
  // Before the first insertion there is no table, and size() - 1 would wrap round to a useless
  // mask.
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  // An empty slot proves the name absent, because place would have used it. Emptying a slot later
  // would break the search for names placed beyond it.
  for (size_t i = hashOf(name) & mask;; i = (i + 1) & mask) {
    const tTerminal* t = slots_[i];
    if (t == nullptr) return nullptr;
    if (t->name.view() == name) return t;
  }
}

iInterconnectBus* tTerminalDictionary::registerClockBus(const char* name) {
  if (busManager_ == nullptr) raise(qzerr::kNotFound, __FILE__, __LINE__, kComponent);
  // Room first, so that keeping a use once it is had cannot fail.
  clockBuses_.reserve(clockBuses_.size() + 1);
  tLineSet lines;
  lines.add(0);
  // Names already registered are not looked for: a repeated call takes another use and records it
  // for the destructor.
  iInterconnectBus* bus = busManager_->findOrCreate(name, lines);
  clockBuses_.push_back(bus);
  return bus;
}

// ---- discovery ---------------------------------------------------------------

void processInterconnectBus(tTerminalDictionary& dictionary, const tInterconnectBus& bus,
                            const char* listedName, const char* chassisName) {
  const uint32_t code = bus.getType();
  // The pairs are complete before the first terminal is added, so a bus whose pair names cannot be
  // built adds nothing.
  tQzVector<tLinePair> pairs;
  switch (code) {
    case kCodeTpxi:
    case kCodeTpxs:
    case kCodePdsa:
    case kCodePdsb:
    case kCodePdsc:
      appendPxiPairs(pairs, bus, listedName, code);
      break;
    case kCodeTkrx:
      // Here the pair carries the chassis name, not the listed bus name.
      pairs.push_back({kTypeKrix, tSharedText(chassisName)});
      break;
    case kCodeTdrx:
      pairs.push_back({kTypeDruxDigital, tSharedText(chassisName)});
      break;
    default:
      raiseUnreadable(__LINE__);
  }
  // One object serves the whole bus, so its name text is shared across pairs as well.
  tBusNameText busName;
  for (const tLinePair& pair : pairs) addPairTerminals(dictionary, bus, busName, pair);
}

void buildTerminalDictionary(tTerminalDictionary& dictionary, const char* sessionName) {
  if (sessionName == nullptr) sessionName = "";
  tKelTextList names;
  tKel::getInterconnectBuses(names);
  for (size_t i = 0; i < names.size(); ++i) {
    const char* listedName = names[i].c_str();
    try {
      // Attached inside the try block, so a failed attach costs only this bus, and the bus object
      // is destroyed before the handler writes its trace.
      const tInterconnectBus bus(listedName);
      // The chassis name is derived with the type code, so a bus has to be attached before it can
      // be ruled out as another chassis'.
      const tQzString chassisName = getChassisName(listedName, bus.getType());
      if (sameName(chassisName, sessionName)) {
        processInterconnectBus(dictionary, bus, listedName, chassisName.c_str());
      }
    } catch (const qzerr::ExceptionBase& e) {
      traceFailedBus(listedName, e);
    }
  }
  if (dictionary.terminals().empty()) {
    raise(qzerr::kUnknownTerminal, __FILE__, __LINE__, kComponent);
  }
}

const tTerminal& getTerminal(const tTerminalDictionary& dictionary, const char* name) {
  // Tested before the conversion, because a string_view must not be built from a null pointer.
  if (name == nullptr) raise(qzerr::kUnknownTerminal, __FILE__, __LINE__, kComponent);
  return getTerminal(dictionary, std::string_view(name));
}

const tTerminal& getTerminal(const tTerminalDictionary& dictionary, std::string_view name) {
  // The reference returned points into the dictionary and must not be used after it is gone.
  if (const tTerminal* terminal = dictionary.find(name)) return *terminal;
  raise(qzerr::kUnknownTerminal, __FILE__, __LINE__, kComponent);
}

}  // namespace RoutingAdaptor
