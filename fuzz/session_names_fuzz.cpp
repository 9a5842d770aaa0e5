// Session creation on any name through the exports: a chassis number in
// every form, braced KRIX names, DRUX names and anything else, with or
// without a demotion function. A session exists exactly when the code is not
// negative, an error's details are an object, a session's terminals all
// carry names, and once it is destroyed nothing is attached at the manager
// and no clock bus is left made.
#include <cstdlib>
#include <cstring>
#include <string>

#include "AbiHost.h"
#include "FuzzInput.h"
#include "FuzzSnapshot.h"
#include "qzkelra/qzkelra.h"

namespace {

using abihost::hostReallocate;

void* textReallocate(void* buffer, uint64_t size) {
  return std::realloc(buffer, static_cast<size_t>(size));
}

void onDemotion(void*, uint32_t, qzStatus*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool withDemotion = (data[0] & 1) != 0;
  const std::string name = fuzzinput::text(data + 1, size - 1);
  qzStatus status{0, 0, hostReallocate, nullptr};
  qzkelraSession* s = withDemotion
                          ? qzvesk_ra_qzkelra_createSessionWithDemotionFunc(
                                name.c_str(), textReallocate, onDemotion, nullptr, &status)
                          : qzvesk_ra_qzkelra_createSession(name.c_str(), textReallocate, &status);
  if ((s == nullptr) != (status.code < 0)) std::abort();
  if (status.code < 0 && (status.text == nullptr || status.text[0] != '{')) std::abort();
  hostReallocate(&status, 0);
  if (s != nullptr) {
    qzStatus walk{0, 0, hostReallocate, nullptr};
    qzkelraTerminalIterator* it = qzvesk_ra_qzkelra_getAllTerminals(s, &walk);
    unsigned count = 0;
    for (; !qzvesk_ra_qzkelra_TerminalIterator_isEnd(it); ++count) {
      const char* terminal =
          qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(it, "name", &walk);
      if (terminal == nullptr || std::strchr(terminal, '/') == nullptr) std::abort();
      qzvesk_ra_qzkelra_TerminalIterator_next(it, &walk);
    }
    if (count == 0) std::abort();  // a session without terminals is refused
    qzvesk_ra_qzkelra_TerminalIterator_destroy(it);
    hostReallocate(&walk, 0);
    qzvesk_ra_qzkelra_destroySession(s);
  }
  const std::string& after = fuzzsnapshot::snapshot();
  if (fuzzsnapshot::somethingAttached(after) ||
      fuzzsnapshot::find(after, "\"createdByClient\":true") != nullptr) {
    std::abort();
  }
  return 0;
}
