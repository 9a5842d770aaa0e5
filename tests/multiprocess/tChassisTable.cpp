/*
 * Builds a fixed model of four chassis and answers lookups from it without asking any live system.
 * The constructor does all the filling: it lists the buses, adds each chassis's terminals through
 * `add`, then sorts them and indexes them by name. After that nothing changes, so the pointers
 * that `terminalsOf` and `find` hand out stay good as long as the table itself does. `resources`
 * works from bus names and lines alone, using the segment numbers to tell which buses lie between
 * two ends.
 */
#include "tChassisTable.h"

#include <algorithm>

namespace nModel {

namespace {

std::string numbered(const std::string& text, uint32_t n) { return text + std::to_string(n); }

}  // namespace

tChassisTable::tChassisTable() {
  // Listing a bus gives it no terminals: zLUN1 is listed but nothing below is added on it, while
  // the clock buses carry terminals and are not listed.
  listedBuses_ = {"PXIChassis1TriggerBus1",
                  "PXIChassis1TriggerBus2",
                  "PXIChassis1TriggerBus3",
                  "PXIChassis1StarTrigger1",
                  "PXIeChassis1DStarTriggerA_1",
                  "PXIeChassis1DStarTriggerB_1",
                  "PXIeChassis1DStarTriggerC_1",
                  "PXIChassis2SimulatedTriggerBus",
                  "PXIChassis2SimulatedStarTriggerBus",
                  "B1",
                  "DRUX1",
                  "zLUN1"};
  chassisNames_ = {"PXIChassis1", "PXIChassis2", "{B1}", "DRUX1"};
  for (uint32_t s = 1; s <= 3; ++s) segments_[numbered("PXIChassis1TriggerBus", s)] = s;

  // PXIChassis1: three trigger bus segments of 8 lines each.
  const std::string c1 = "PXIChassis1";
  for (uint32_t s = 1; s <= 3; ++s) {
    const std::string bus = numbered("PXIChassis1TriggerBus", s);
    for (uint32_t n = 0; n < 8; ++n) {
      // The line number repeats on each segment: PXI_Trig5 has identity 5 on all three buses, and
      // only the bus and the index tell them apart.
      add(c1, {numbered(bus + "/PXI_Trig", n), "PXI_Trig", bus, "tpxi", n, s});
    }
  }
  // Its star bus (pool 1 to 16): one line bus per pooled line, the clock
  // input on a bus the session makes, the controller's 17 lines.
  const std::string star = "PXIChassis1StarTrigger1";
  for (uint32_t n = 1; n <= 16; ++n) {
    add(c1, {numbered(star + "Line", n) + "/PXI_Star", "PXI_Star", star, "tpxs", n, 1});
  }
  // Must be set before the `add` below reads it, since operator[] would otherwise insert and use
  // an empty bus name.
  clockBuses_[c1] = "PXIChassis1Clk10In1_Vesk";
  add(c1, {"PXIChassis1Clk10In/PXI_Clk10_In", "PXI_Clk10_In", clockBuses_[c1], "pc10", 0, 1});
  for (uint32_t n = 0; n <= 16; ++n) {
    add(c1, {numbered(star + "Controller/PXI_Star", n), "PXI_Star_Controller", star, "tpxs", n, 1});
  }
  // DStar A, B and C of index 1 (pools 1 to 16): set terminals and one
  // controller bus shared by the three letters.
  const char* letters = "ABC";
  for (uint32_t k = 0; k < 3; ++k) {
    const std::string letter(1, letters[k]);
    const std::string bus = "PXIeChassis1DStarTrigger" + letter + "_1";
    // k = 0, 1, 2 gives the codes pdsa, pdsb and pdsc.
    const std::string code = std::string("pds") + static_cast<char>('a' + k);
    for (uint32_t n = 1; n <= 16; ++n) {
      add(c1, {numbered("PXIeChassis1DStarTrigger1Set", n) + "/PXIe_DStar" + letter, "PXIe_DStar",
               bus, code, n, 1});
    }
    for (uint32_t j = 0; j <= 16; ++j) {
      add(c1, {numbered("PXIeChassis1DStarTrigger1Controller/PXIe_DStar" + letter, j),
               "PXIe_DStar_Controller", bus, code, j, 1});
    }
  }

  // PXIChassis2: a simulated trigger bus and a simulated star bus with an
  // empty pool (clock input and controller only).
  const std::string c2 = "PXIChassis2";
  const std::string trig2 = "PXIChassis2SimulatedTriggerBus";
  for (uint32_t n = 0; n < 8; ++n) {
    add(c2, {numbered(trig2 + "/PXI_Trig", n), "PXI_Trig", trig2, "tpxi", n, 1});
  }
  clockBuses_[c2] = "PXIChassis2Clk10In1_Vesk";
  add(c2,
      {"PXIChassis2SimulatedClk10In/PXI_Clk10_In", "PXI_Clk10_In", clockBuses_[c2], "pc10", 0, 1});
  const std::string star2 = "PXIChassis2SimulatedStarTriggerBus";
  for (uint32_t n = 0; n <= 16; ++n) {
    add(c2,
        {numbered(star2 + "Controller/PXI_Star", n), "PXI_Star_Controller", star2, "tpxs", n, 1});
  }

  // The braces belong to the chassis and terminal names only; the bus is plain B1.
  for (uint32_t n = 0; n < 8; ++n)
    add("{B1}", {numbered("{B1}/KRIX", n), "KRIX", "B1", "tkrx", n, 1});
  for (uint32_t n = 0; n < 2; ++n) {
    add("DRUX1", {numbered("DRUX1/DRUX", n), "DRUX_Digital", "DRUX1", "tdrx", n, 1});
  }

  for (auto& entry : terminals_) {
    std::vector<tTerminal>& list = entry.second;
    // Byte order, not numeric order: Line1/ comes first, then Line10/ to Line16/, then Line2/. The
    // index must be built after the sort because it stores positions.
    std::sort(list.begin(), list.end(),
              [](const tTerminal& a, const tTerminal& b) { return a.name < b.name; });
    std::map<std::string, size_t>& index = byName_[entry.first];
    for (size_t i = 0; i < list.size(); ++i) index[list[i].name] = i;
  }
}

void tChassisTable::add(const std::string& chassis, tTerminal t) {
  // Reads the bus name before the move on the next line empties `t`.
  busesOf_[chassis].insert(t.icBus);
  terminals_[chassis].push_back(std::move(t));
}

const std::vector<tTerminal>* tChassisTable::terminalsOf(const std::string& chassis) const {
  const auto it = terminals_.find(chassis);
  return it != terminals_.end() ? &it->second : nullptr;
}

const tTerminal* tChassisTable::find(const std::string& chassis, const std::string& name) const {
  const auto c = byName_.find(chassis);
  if (c == byName_.end()) return nullptr;
  const auto t = c->second.find(name);
  // `at` cannot throw here, as `byName_` got its chassis keys from `terminals_`.
  return t != c->second.end() ? &terminals_.at(chassis)[t->second] : nullptr;
}

std::string tChassisTable::clockBusOf(const std::string& chassis) const {
  const auto it = clockBuses_.find(chassis);
  return it != clockBuses_.end() ? it->second : std::string();
}

bool tChassisTable::hasTerminalOn(const std::string& chassis, const std::string& bus) const {
  const auto it = busesOf_.find(chassis);
  return it != busesOf_.end() && it->second.count(bus) > 0;
}

std::vector<std::pair<std::string, uint32_t>> tChassisTable::resources(
    const std::string& sourceBus, const std::string& destinationBus, uint32_t sourceLine,
    uint32_t destinationLine) const {
  // The source comes first, and the destination is added only if it differs, so a pair is never
  // held twice.
  std::vector<std::pair<std::string, uint32_t>> out = {{sourceBus, sourceLine}};
  if (destinationBus != sourceBus || destinationLine != sourceLine) {
    out.emplace_back(destinationBus, destinationLine);
  }
  const auto s = segments_.find(sourceBus);
  const auto d = segments_.find(destinationBus);
  if (s != segments_.end() && d != segments_.end() && sourceBus != destinationBus) {
    const uint32_t low = std::min(s->second, d->second);
    const uint32_t high = std::max(s->second, d->second);
    for (const auto& segment : segments_) {
      if (segment.second > low && segment.second < high) {
        out.emplace_back(segment.first, sourceLine);
      }
    }
  }
  return out;
}

}  // namespace nModel
