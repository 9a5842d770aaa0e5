// The route lifecycle on two sessions of one chassis against a model of
// routes and reservations. Input: operations (calculate with a seed, a
// destination and a wired-OR group; reserve, program, unprogram, unreserve,
// destroy, getRouteTerminalPath on a ticket of the model or an unknown one).
// Each answer must be the one the model expects (a wrong state gives
// -50000, an unknown ticket -50020, a reserve may meet a conflict), tickets
// are new and increasing per session, and after every call the manager
// holds exactly the model's routes, state by state.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "AbiHost.h"
#include "FuzzInput.h"
#include "FuzzSnapshot.h"
#include "qzkelra/qzkelra.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

using abihost::hostReallocate;
using fuzzsnapshot::snapshot;

// Answer texts come from the C heap through this function, so calculate and the path query release
// them with std::free.
void* textReallocate(void* buffer, uint64_t size) {
  return std::realloc(buffer, static_cast<size_t>(size));
}

// The values double as indexes into byState when the model is compared with the manager.
enum tState { kCalculated, kReserved, kProgrammed };

// The model of one session: the tickets it still holds with their states, and the highest ticket
// handed out so far. A destroyed route leaves the map, but lastTicket stays, so a reused number is
// still noticed.
struct tSession {
  qzkelraSession* handle = nullptr;
  std::map<uint32_t, tState> routes;
  uint32_t lastTicket = 0;
};

// Both sessions are made on the first call and kept for the whole run; later calls find the
// handles set and skip creation. They share one chassis, so a route of one can conflict with a
// route of the other.
tSession* sessions() {
  static tSession s[2];
  for (tSession& one : s) {
    if (one.handle != nullptr) continue;
    qzStatus status{0, 0, hostReallocate, nullptr};
    one.handle = qzvesk_ra_qzkelra_createSession("PXIChassis1", textReallocate, &status);
    if (one.handle == nullptr) std::abort();
    hostReallocate(&status, 0);
  }
  return s;
}

// Terminals on shared lines, so that routes meet.
const char* const kTerminals[] = {
    "PXIChassis1TriggerBus1/PXI_Trig5", "PXIChassis1TriggerBus2/PXI_Trig5",
    "PXIChassis1TriggerBus3/PXI_Trig5", "PXIChassis1TriggerBus1/PXI_Trig6",
    "PXIChassis1TriggerBus3/PXI_Trig6", "PXIChassis1StarTrigger1Line5/PXI_Star",
};
const char* const kModifiers[] = {
    "{}",
    R"({"required":{"wiredOrType":"MRUCompatibleWiredOr","wiredOrGroupName":"A"}})",
    R"({"required":{"wiredOrType":"MRUCompatibleWiredOr","wiredOrGroupName":"B"}})",
    R"({"optional":{"calculateIgnoresReservations":true}})",
};

// The manager's routes by state, from a snapshot.
void countStates(const std::string& text, int (&byState)[3]) {
  const char key[] = "\"state\":\"";
  for (const char* at = fuzzsnapshot::find(text, key); at != nullptr;
       at = fuzzsnapshot::find(text, key, at + 1)) {
    const char* state = at + sizeof key - 1;
    if (std::strncmp(state, "created\"", 8) == 0) {
      ++byState[kCalculated];
    } else if (std::strncmp(state, "reserved\"", 9) == 0) {
      ++byState[kReserved];
    } else if (std::strncmp(state, "programmed\"", 11) == 0) {
      ++byState[kProgrammed];
    } else {
      std::abort();  // a state the model does not know
    }
  }
}

// The snapshot it checked.
const std::string& expectManagerHoldsTheModel(tSession* s) {
  int byState[3] = {0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    for (const auto& route : s[i].routes) ++byState[route.second];
  }
  const std::string& now = snapshot();
  int held[3] = {0, 0, 0};
  countStates(now, held);
  if (held[kCalculated] != byState[kCalculated] || held[kReserved] != byState[kReserved] ||
      held[kProgrammed] != byState[kProgrammed]) {
    std::abort();
  }
  return now;
}

// Builds sound documents from the input, such as a seed list of one terminal with cost 7 and a
// one-element destination list, and enters each ticket of the answer into the model as calculated.
int32_t calculate(tSession& s, fuzzinput::tBytes& in) {
  const std::string seeds = std::string(R"([{"terminal":")") + in.pick(kTerminals) +
                            R"(","cost":)" + std::to_string(in.byte()) + R"(,"constraints":{}}])";
  const std::string destinations = std::string(R"([")") + in.pick(kTerminals) + R"("])";
  qzStatus status{0, 0, hostReallocate, nullptr};
  char* text = nullptr;
  qzvesk_ra_qzkelra_calculateRoute(s.handle, seeds.c_str(), destinations.c_str(),
                                   in.pick(kModifiers), &text, &status);
  if (status.code >= 0) {
    if (text == nullptr) std::abort();
    for (const char* p = std::strstr(text, "\"ticket\":"); p != nullptr;
         p = std::strstr(p + 1, "\"ticket\":")) {
      // The key with its quotes and colon is 9 characters long, so p + 9 stands on the digits.
      const uint32_t ticket = static_cast<uint32_t>(std::strtoul(p + 9, nullptr, 10));
      // Tickets must also rise within one answer, and since lastTicket starts at 0, a ticket of 0
      // fails too.
      if (ticket <= s.lastTicket) std::abort();  // never reused
      s.lastTicket = ticket;
      s.routes[ticket] = kCalculated;
    }
  }
  std::free(text);
  const int32_t code = status.code;
  hostReallocate(&status, 0);
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::tBytes in(data, size);
  tSession* s = sessions();
  for (int steps = 0; !in.empty() && steps < 24; ++steps) {
    const uint8_t op = in.byte();
    tSession& one = s[op & 1];
    // A ticket of the model, or one it does not hold.
    uint32_t ticket = one.lastTicket + 1 + in.byte() % 3;
    if (!one.routes.empty() && in.byte() < 224) {
      auto at = one.routes.begin();
      std::advance(at, in.byte() % one.routes.size());
      ticket = at->first;
    }
    const auto found = one.routes.find(ticket);
    const bool known = found != one.routes.end();
    const tState state = known ? found->second : kCalculated;
    qzStatus status{0, 0, hostReallocate, nullptr};
    switch ((op >> 1) % 7) {
      case 0:
        if (calculate(one, in) < 0) std::abort();  // the documents are all sound
        break;
      case 1:
        qzvesk_ra_qzkelra_reserveRoute(one.handle, ticket, nullptr, &status);
        if (!known) {
          if (status.code != -50020) std::abort();
        } else if (state != kCalculated) {
          if (status.code != -50000) std::abort();
        } else if (status.code == 0) {
          found->second = kReserved;
        } else if (status.code != -54010 && status.code != QZKELU_STATUS_CONFLICT) {
          std::abort();
        }
        break;
      case 2:
        qzvesk_ra_qzkelra_programRoute(one.handle, ticket, &status);
        if (!known) {
          if (status.code != -50020) std::abort();
        } else if (state != kReserved) {
          if (status.code != -50000) std::abort();
        } else if (status.code != 0) {
          std::abort();
        } else {
          found->second = kProgrammed;
        }
        break;
      case 3:
        qzvesk_ra_qzkelra_unprogramRoute(one.handle, ticket);
        if (known && state == kProgrammed) found->second = kReserved;
        break;
      case 4:
        qzvesk_ra_qzkelra_unreserveRoute(one.handle, ticket);
        if (known && state == kReserved) found->second = kCalculated;
        break;
      case 5:
        qzvesk_ra_qzkelra_destroyRoute(one.handle, ticket);
        if (known) one.routes.erase(found);
        break;
      default: {
        char* text = nullptr;
        qzvesk_ra_qzkelra_getRouteTerminalPath(one.handle, ticket, &text, &status);
        if (status.code != (known ? 0 : -50020)) std::abort();
        if (known && (text == nullptr || text[0] != '[')) std::abort();
        std::free(text);
        break;
      }
    }
    if (status.code < 0 && (status.text == nullptr || status.text[0] != '{')) std::abort();
    hostReallocate(&status, 0);
    expectManagerHoldsTheModel(s);
  }
  for (int i = 0; i < 2; ++i) {
    for (const auto& route : s[i].routes) qzvesk_ra_qzkelra_destroyRoute(s[i].handle, route.first);
    s[i].routes.clear();
  }
  if (!fuzzsnapshot::noRoutes(expectManagerHoldsTheModel(s))) std::abort();
  return 0;
}
