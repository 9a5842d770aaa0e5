// A stand-in for the adaptor library that answers wrongly where the real one
// never does, so that kelra's handling of such answers can be driven: every
// export is there, but calculateRoute and getRouteTerminalPath answer with
// texts that are not JSON, getHandledConstraints succeeds without a text,
// and failures come with details that are not JSON. kelra loads it with
// --library.
#include <cstdlib>
#include <cstring>

#include "qzkelra/qzkelra.h"

namespace {

int gSession;  // the one session's handle points here

// Hands `text` back through the host's reallocator; false when refused.
bool answer(qzTextReallocate reallocate, char** out, const char* text) {
  const size_t n = std::strlen(text) + 1;
  void* buffer = reallocate(*out, n);
  if (buffer == nullptr) return false;
  std::memcpy(buffer, text, n);
  *out = static_cast<char*>(buffer);
  return true;
}

qzTextReallocate gReallocate = nullptr;

// A failure whose details are not a JSON text.
void fail(qzStatus* status, int32_t code) {
  status->code = code;
  if (status->reallocate != nullptr && status->reallocate(status, 64) != 0) {
    std::strcpy(status->text, "details {cut");
  }
}

}  // namespace

extern "C" {

qzkelraSession* qzvesk_ra_qzkelra_createSession(const char*, qzTextReallocate reallocate,
                                                qzStatus*) {
  gReallocate = reallocate;
  return reinterpret_cast<qzkelraSession*>(&gSession);
}
qzkelraSession* qzvesk_ra_qzkelra_createSessionWithDemotionFunc(const char* name,
                                                                qzTextReallocate reallocate,
                                                                qzDemotionFunction, void*,
                                                                qzStatus* status) {
  return qzvesk_ra_qzkelra_createSession(name, reallocate, status);
}
void qzvesk_ra_qzkelra_destroySession(qzkelraSession*) {}
void qzvesk_ra_qzkelra_getHandledConstraints(qzkelraSession*, char**, qzStatus*) {}
intptr_t qzvesk_ra_qzkelra_calculateRoute(qzkelraSession*, const char*, const char*, const char*,
                                          char** text, qzStatus* status) {
  if (!answer(gReallocate, text, "[{\"ticket\":1,")) fail(status, QZKELRA_ERROR_OUT_OF_MEMORY);
  return 0;
}
void qzvesk_ra_qzkelra_reserveRoute(qzkelraSession*, uint32_t, void*, qzStatus* status) {
  fail(status, QZKELRA_ERROR_UNKNOWN_TICKET);
}
void qzvesk_ra_qzkelra_programRoute(qzkelraSession*, uint32_t, qzStatus* status) {
  fail(status, QZKELRA_ERROR_UNKNOWN_TICKET);
}
void qzvesk_ra_qzkelra_unprogramRoute(qzkelraSession*, uint32_t) {}
void qzvesk_ra_qzkelra_unreserveRoute(qzkelraSession*, uint32_t) {}
void qzvesk_ra_qzkelra_destroyRoute(qzkelraSession*, uint32_t) {}
void qzvesk_ra_qzkelra_getRouteTerminalPath(qzkelraSession*, uint32_t, char** text,
                                            qzStatus* status) {
  if (!answer(gReallocate, text, "PXIChassis1TriggerBus1/PXI_Trig5"))
    fail(status, QZKELRA_ERROR_OUT_OF_MEMORY);
}
void qzvesk_ra_qzkelra_beginExceptionalRouteDestruction(void) {}
uint32_t qzvesk_ra_qzkelra_getAPIVersion(void) { return QZKELRA_API_VERSION; }
qzkelraTerminalIterator* qzvesk_ra_qzkelra_getAllTerminals(qzkelraSession*, qzStatus* status) {
  fail(status, QZKELRA_ERROR_UNKNOWN_TERMINAL);
  return nullptr;
}
bool qzvesk_ra_qzkelra_TerminalIterator_isEnd(qzkelraTerminalIterator*) { return true; }
void qzvesk_ra_qzkelra_TerminalIterator_next(qzkelraTerminalIterator*, qzStatus*) {}
void qzvesk_ra_qzkelra_TerminalIterator_resetTerminal(qzkelraTerminalIterator*, void*,
                                                      qzStatus* status) {
  fail(status, QZKELRA_ERROR_NOT_IMPLEMENTED);
}
const char* qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(qzkelraTerminalIterator*,
                                                                  const char*, qzStatus*) {
  return "";
}
bool qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute(qzkelraTerminalIterator*, const char*,
                                                         qzStatus*) {
  return false;
}
uint32_t qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute(qzkelraTerminalIterator*, const char*,
                                                            qzStatus*) {
  return 0;
}
void qzvesk_ra_qzkelra_TerminalIterator_destroy(qzkelraTerminalIterator*) {}

}  // extern "C"

namespace nQZKEL_1_8 {
tSSVersion getCurrentVersion(tPlainStatus&) { return tSSVersion(); }
tSSVersion getOldestCompatibleVersion(tPlainStatus&) { return tSSVersion(); }
void compareVersion(const tSSVersion&, const tSSVersion&, tPlainStatus&, const char*) {}
}  // namespace nQZKEL_1_8
