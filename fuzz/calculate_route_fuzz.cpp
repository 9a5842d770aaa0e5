// calculateRoute end to end through the exports on the default simulated
// system. Input: seeds, destinations and modifiers separated by NUL bytes.
// After each input every route of the call is destroyed and the system must
// be clean again; an answer must be a JSON array.
#include <cstdlib>
#include <cstring>
#include <string>

#include "AbiHost.h"
#include "FuzzInput.h"
#include "FuzzSnapshot.h"
#include "qzkelra/qzkelra.h"
#include "qzkelu/qzkelu_sim.h"
#include "vesk/Json.h"

namespace {

using abihost::hostReallocate;
using fuzzsnapshot::snapshot;

void* textReallocate(void* buffer, uint64_t size) {
  return std::realloc(buffer, static_cast<size_t>(size));
}

qzkelraSession* session() {
  static qzkelraSession* s = [] {
    qzStatus status{0, 0, hostReallocate, nullptr};
    qzkelraSession* made = qzvesk_ra_qzkelra_createSession("PXIChassis1", textReallocate, &status);
    if (made == nullptr) std::abort();
    hostReallocate(&status, 0);
    return made;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> texts = fuzzinput::split(data, size, 3);
  qzkelraSession* s = session();
  qzStatus status{0, 0, hostReallocate, nullptr};
  char* text = nullptr;
  if (qzvesk_ra_qzkelra_calculateRoute(s, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                                       &text, &status) != 0) {
    std::abort();
  }
  if (status.code >= 0) {
    if (text == nullptr) std::abort();
    tJsonValue v{};
    const char* end = jsonParseArray(text, &v);
    if (end == nullptr || *end != '\0') std::abort();
    // Every route of the answer is destroyed by its ticket.
    for (const char* p = std::strstr(text, "\"ticket\":"); p != nullptr;
         p = std::strstr(p + 1, "\"ticket\":")) {
      qzvesk_ra_qzkelra_destroyRoute(s, static_cast<uint32_t>(std::strtoul(p + 9, nullptr, 10)));
    }
  } else if (status.text != nullptr && status.text[0] != '{') {
    std::abort();  // details are an object
  }
  std::free(text);
  hostReallocate(&status, 0);
  if (!fuzzsnapshot::noRoutes(snapshot())) std::abort();
  return 0;
}
