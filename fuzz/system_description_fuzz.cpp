// The simulated system's description reader, then discovery on the system
// described. Input: the description's bytes, NUL bytes included. Bytes with
// a NUL are refused; otherwise the control API's load agrees with the
// reader, and when it loads, a session of each of the first buses' chassis
// (or bus) is created, walked and destroyed through the exports: each
// either succeeds or reports a negative code with object details, and the
// system is left with nothing attached and no route.
#include <cstdlib>
#include <cstring>
#include <string>

#include "AbiHost.h"
#include "FuzzSnapshot.h"
#include "qzkelra/qzkelra.h"
#include "qzkelu/SystemDescription.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

using abihost::hostReallocate;
using nQzkeluSim::tBusDescription;
using nQzkeluSim::tSystemDescription;

void* textReallocate(void* buffer, uint64_t size) {
  return std::realloc(buffer, static_cast<size_t>(size));
}

// The session name that reaches a bus: its chassis for the PXI kinds, the
// braced name of a KRIX bus, the name of any other.
std::string sessionFor(const tBusDescription& bus) {
  const std::string type = nQzkeluSim::codeText(bus.typeCode);
  if (bus.hasChassis) return "PXIChassis" + std::to_string(bus.chassis);
  if (type == "tkrx") return "{" + bus.name + "}";
  return bus.name;
}

void discover(const tSystemDescription& description) {
  for (size_t i = 0; i < description.buses.size() && i < 4; ++i) {
    const std::string name = sessionFor(description.buses[i]);
    qzStatus status{0, 0, hostReallocate, nullptr};
    qzkelraSession* s = qzvesk_ra_qzkelra_createSession(name.c_str(), textReallocate, &status);
    if ((s == nullptr) != (status.code < 0)) std::abort();
    if (status.code < 0 && (status.text == nullptr || status.text[0] != '{')) std::abort();
    if (s != nullptr) {
      qzStatus walk{0, 0, hostReallocate, nullptr};
      qzkelraTerminalIterator* it = qzvesk_ra_qzkelra_getAllTerminals(s, &walk);
      for (unsigned n = 0; !qzvesk_ra_qzkelra_TerminalIterator_isEnd(it) && n < 4096; ++n) {
        const char* terminal =
            qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(it, "name", &walk);
        if (terminal == nullptr || std::strchr(terminal, '/') == nullptr) std::abort();
        qzvesk_ra_qzkelra_TerminalIterator_next(it, &walk);
      }
      qzvesk_ra_qzkelra_TerminalIterator_destroy(it);
      hostReallocate(&walk, 0);
      qzvesk_ra_qzkelra_destroySession(s);
    }
    hostReallocate(&status, 0);
  }
  const std::string& after = fuzzsnapshot::snapshot();
  if (!fuzzsnapshot::noRoutes(after) || fuzzsnapshot::somethingAttached(after)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tSystemDescription description;
  std::string error;
  const bool read =
      nQzkeluSim::readSystemDescription(text.c_str(), text.size(), description, error);
  const bool hasNul = text.find('\0') != std::string::npos;
  if (!read && error.empty()) std::abort();  // a refusal says why
  if (!read && error.find(" at ") == std::string::npos) std::abort();
  if (read && hasNul) std::abort();
  if (hasNul) return 0;
  char message[512];
  const int32_t loaded = qzkelu_sim_load(text.c_str(), message, sizeof message);
  if ((loaded == 0) != read) std::abort();
  if (loaded == 0) {
    discover(description);
    qzkelu_sim_reset();
  }
  return 0;
}
