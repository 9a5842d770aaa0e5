// What the model test knows of the simulated system it runs on (the
// embedded default system): the buses the manager lists, and for each
// chassis a session can be made of, every terminal the session must have,
// with where its routes run at the manager. Built once from the naming and
// discovery rules of the adaptor, not by asking the adaptor.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nModel {

struct tTerminal {
  std::string name;       // as the adaptor lists it ("PXIChassis1TriggerBus2/PXI_Trig5")
  std::string busType;    // "PXI_Trig", "PXI_Star", "PXI_Star_Controller", ...
  std::string icBus;      // the manager's bus its routes use
  std::string code;       // the bus type code of icBus ("tpxi", "tpxs", "pdsa", ...)
  uint32_t identity = 0;  // the line at the manager; routes join terminals of one
  uint32_t index = 1;     // segment number (trigger bus segments), else 1
};

class tChassisTable {
 public:
  tChassisTable();

  // The chassis names sessions are made of, and one that names no chassis.
  const std::vector<std::string>& chassisNames() const { return chassisNames_; }
  static const char* unknownChassis() { return "PXIChassis9"; }

  // The terminals of a chassis in byte order of their names; null for a
  // name that is no chassis.
  const std::vector<tTerminal>* terminalsOf(const std::string& chassis) const;
  const tTerminal* find(const std::string& chassis, const std::string& name) const;
  // The bus a session of the chassis makes at the manager for its clock
  // terminal ("PXIChassis1Clk10In1_Vesk"), or "" when it makes none.
  std::string clockBusOf(const std::string& chassis) const;
  // Whether a terminal of the chassis is on the manager's bus `bus`.
  bool hasTerminalOn(const std::string& chassis, const std::string& bus) const;

  // The buses of the system's description, in listing order.
  const std::vector<std::string>& listedBuses() const { return listedBuses_; }
  // The (bus, line) pairs a route from `source` to `destination` holds at
  // the manager while reserved: both ends and, between two segments of one
  // segmented trigger bus, every segment in between.
  std::vector<std::pair<std::string, uint32_t>> resources(const std::string& sourceBus,
                                                          const std::string& destinationBus,
                                                          uint32_t sourceLine,
                                                          uint32_t destinationLine) const;

 private:
  void add(const std::string& chassis, tTerminal t);

  std::vector<std::string> chassisNames_;
  std::map<std::string, std::vector<tTerminal>> terminals_;
  std::map<std::string, std::map<std::string, size_t>> byName_;
  std::map<std::string, std::set<std::string>> busesOf_;
  std::map<std::string, std::string> clockBuses_;
  std::vector<std::string> listedBuses_;
  // Segmented buses: name -> segment number, all of one chassis and type.
  std::map<std::string, uint32_t> segments_;
};

}  // namespace nModel
