// A session's terminals by name, and the clock buses its discovery
// registered with the bus manager.
//
// Built once by buildTerminalDictionary (InterconnectBusData.h) while the
// session is constructed, on that thread; read-only afterwards, so readers on
// any thread need no lock. Owns its records (by value) and one use of every
// clock bus it registered; destroying it gives those uses back to the bus
// manager, then frees the records.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "qzhuxu/tQzAllocator.h"
#include "qzkelra/tTerminal.h"
#include "qzkelu/qzkelu.h"

namespace RoutingAdaptor {

class tBusManager;

// Names ordered byte by byte as unsigned values; a name comes before every
// longer name that begins with it. Transparent, so lookups by const char*
// need no copy.
struct tTerminalNameLess {
  using is_transparent = void;

  static bool less(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);  // memcmp is unsigned
    return c < 0 || (c == 0 && a.size() < b.size());
  }
  bool operator()(const tSharedText& a, const tSharedText& b) const { return less(a, b); }
  bool operator()(const tSharedText& a, const char* b) const { return less(a, b); }
  bool operator()(const char* a, const tSharedText& b) const { return less(a, b); }
};

// Keyed by the terminal's own name text (shared, not copied).
using tTerminalMap = std::map<tSharedText, tTerminal, tTerminalNameLess,
                              tQzAllocator<std::pair<const tSharedText, tTerminal>>>;

class tTerminalDictionary {
 public:
  // An empty dictionary whose clock buses go through the library's bus
  // manager (libraryBusManager), or through `busManager`; null: no clock bus
  // can be registered. The bus manager outlives the dictionary.
  tTerminalDictionary();
  explicit tTerminalDictionary(tBusManager* busManager);
  // Releases every registered clock bus (failures are not reported), then
  // frees the records.
  ~tTerminalDictionary();
  tTerminalDictionary(const tTerminalDictionary&) = delete;
  tTerminalDictionary& operator=(const tTerminalDictionary&) = delete;

  const tTerminalMap& terminals() const { return terminals_; }
  // The terminal named exactly `name`, or null: a hash lookup, since the
  // names of one chassis share long prefixes that the ordered map would
  // compare again at every level.
  const tTerminal* find(std::string_view name) const;

  // The clock bus registered last, or null. Every earlier registration is
  // kept as well and given back on destruction, so the bus manager's counts
  // stay exact when a chassis has several star buses.
  iInterconnectBus* clockBus() const { return clockBuses_.empty() ? nullptr : clockBuses_.back(); }
  const tQzVector<iInterconnectBus*>& clockBuses() const { return clockBuses_; }

  // Used by discovery only, before the dictionary is handed to readers.
  // Inserts `terminal` under its name; a name present already keeps the
  // earlier record and raises QZKELRA_ERROR_STD_EXCEPTION.
  void insert(tTerminal terminal);
  // Registers the clock bus `name` (line 0 only) with the bus manager and
  // keeps the use; raises the bus manager's failures, QZKELRA_ERROR_NOT_FOUND
  // without one.
  iInterconnectBus* registerClockBus(const char* name);

 private:
  static size_t hashOf(std::string_view name) { return std::hash<std::string_view>()(name); }
  // Puts `terminal` (a record of terminals_) into slots_, which has room.
  void place(const tTerminal* terminal);

  tTerminalMap terminals_;
  // The records of terminals_ by name hash, open addressing with linear
  // probing; a power of two in size, at most three quarters full (map nodes
  // never move).
  tQzVector<const tTerminal*> slots_;
  tQzVector<iInterconnectBus*> clockBuses_;  // one use each, in order of registration
  tBusManager* busManager_;                  // not owned
};

}  // namespace RoutingAdaptor
