// Wrong answers of the simulated manager: beside the failing statuses of
// qzkelu_sim_injectFault, a manager that answers with success but wrongly.
// Each kind is one table entry consulted where the manager forms that
// answer; the entries are counted like faults (skip, times).
//
// The kinds and their names are shared with the manager service, which
// answers wrongly per client in the same way.
//
// Thread safety: every function may be called from any thread; one mutex
// guards the table, taken only while some kind is armed. It comes last in
// the system's lock order (tSimSystem.h): a call takes it holding only its
// call slot, and takes nothing while it holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qzkelu/tOperation.h"

namespace nQzkeluSim {

enum tAnswerKind : size_t {
  kAnswerOddName,       // getName gives a name the bus does not have
  kAnswerOddLinePool,   // getLinePool gives all 256 lines
  kAnswerVanishingBus,  // attach finds a listed bus gone (unknown bus)
  kAnswerStaleHandle,   // createRoute hands out a handle it does not hold
  kAnswerKindCount
};

inline constexpr const char* kAnswerNames[] = {"oddName", "oddLinePool", "vanishingBus",
                                               "staleHandle"};
static_assert(sizeof kAnswerNames / sizeof kAnswerNames[0] == kAnswerKindCount,
              "one name per kind");

// The counted operation whose answer each kind makes wrong.
inline constexpr tOperation kAnswerOperations[] = {
    kCountGetName, kCountGetLinePool, kCountAttachToInterconnectBus, kCountCreateRoute};
static_assert(sizeof kAnswerOperations / sizeof kAnswerOperations[0] == kAnswerKindCount,
              "one operation per kind");

// Arms `kind` for its calls number skip + 1 to skip + times from now (times
// 0: every call from then on). Negative for an unknown name.
int32_t injectAnswer(const char* kind, uint32_t skip, uint32_t times);
void clearAnswers();
// Counts one call of the answer `kind`; true when this one is to be wrong.
bool answersWrongly(tAnswerKind kind);

}  // namespace nQzkeluSim
