// The seeded random schedule of the model test: the next step, chosen from
// what the model says exists, so that the same seed gives the same steps as
// long as the system answers as the model expects. The generator is the
// test's own (splitmix64, plain modulo choices), so that a seed means the
// same schedule with every compiler and standard library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tChassisModel.h"
#include "tChassisTable.h"

namespace nModel {

class tRandom {
 public:
  explicit tRandom(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // 0 .. n-1 (n > 0).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  bool percent(uint32_t p) { return below(100) < p; }

 private:
  uint64_t state_;
};

enum class tStepKind {
  kCreate,
  kCalculate,
  kReserve,
  kProgram,
  kUnprogram,
  kUnreserve,
  kDestroyRoute,
  kPath,
  kDestroySession,  // its routes first, one destroyRoute each
  kDemote,
  kKill,  // kill -9 of an idle worker, then a new one in its place
};

struct tStep {
  tStepKind kind = tStepKind::kCreate;
  int worker = 0;
  int session = 0;
  uint32_t ticket = 0;
  std::string chassis;  // create
  bool demotion = false;
  tRequest request;  // calculate
  std::string bus;   // demote
  // The command is sent, then the worker is killed without waiting for its
  // answer (a kill in the middle of a call), then a new one starts.
  bool killAfterSend = false;

  std::string text() const;
};

// The source device tokens the schedule gives seeds (the empty one too).
const std::vector<std::string>& deviceTokens();

class tSchedule {
 public:
  tSchedule(uint64_t seed, const tChassisTable& table);
  // The next step; session numbers for new sessions come from `nextSession`.
  tStep next(const tChassisModel& model, int& nextSession);

 private:
  struct tLane {  // terminals that routes can join: one bus type code and line
    std::string code;
    uint32_t identity;
    bool hot;  // one of the few lines the schedule crowds routes onto
    std::vector<const tTerminal*> terminals;
  };

  tRequest makeRequest(const tChassisModel& model, int w, int session);
  const tTerminal* pickFrom(const std::vector<const tTerminal*>& terminals);
  bool pickRoute(const tChassisModel& model, int w, int wantedState, tStep& step);

  tRandom random_;
  const tChassisTable& table_;
  std::map<std::string, std::vector<tLane>> lanes_;  // by chassis
};

}  // namespace nModel
