// The exports as they run while capturing: each writes its record around
// the export itself (tCapture.h). An export tests capturing() first and
// hands its call here; the export then runs again with the calling thread
// marked as inside a captured call, so that it runs as without a capture and
// a call of one export by another is not written twice.
#pragma once

#include "qzkelra/qzkelra.h"
#include "qzkelra/tCapture.h"

namespace RoutingAdaptor {

// True on a thread that runs a captured call.
extern thread_local bool tInCapturedCall;

// The one test of every export: true while capturing, outside a captured
// call.
inline bool capturing() { return gCapturing && !tInCapturedCall; }

// Each as its export (qzkelra.h).
qzkelraSession* capturedCreateSession(const char* name, qzTextReallocate reallocate,
                                      qzStatus* status);
qzkelraSession* capturedCreateSessionWithDemotionFunc(const char* name, qzTextReallocate reallocate,
                                                      qzDemotionFunction demotion, void* context,
                                                      qzStatus* status);
void capturedDestroySession(qzkelraSession* session);
void capturedGetHandledConstraints(qzkelraSession* session, char** text, qzStatus* status);
intptr_t capturedCalculateRoute(qzkelraSession* session, const char* seeds,
                                const char* destinations, const char* modifiers, char** text,
                                qzStatus* status);
void capturedReserveRoute(qzkelraSession* session, uint32_t ticket, void* unused, qzStatus* status);
void capturedProgramRoute(qzkelraSession* session, uint32_t ticket, qzStatus* status);
void capturedUnprogramRoute(qzkelraSession* session, uint32_t ticket);
void capturedUnreserveRoute(qzkelraSession* session, uint32_t ticket);
void capturedDestroyRoute(qzkelraSession* session, uint32_t ticket);
void capturedGetRouteTerminalPath(qzkelraSession* session, uint32_t ticket, char** text,
                                  qzStatus* status);
void capturedBeginExceptionalRouteDestruction();
uint32_t capturedGetAPIVersion();
qzkelraTerminalIterator* capturedGetAllTerminals(qzkelraSession* session, qzStatus* status);
bool capturedIsEnd(qzkelraTerminalIterator* iterator);
void capturedNext(qzkelraTerminalIterator* iterator, qzStatus* status);
void capturedResetTerminal(qzkelraTerminalIterator* iterator, void* unused, qzStatus* status);
const char* capturedGetStringAttribute(qzkelraTerminalIterator* iterator, const char* attribute,
                                       qzStatus* status);
bool capturedGetBoolAttribute(qzkelraTerminalIterator* iterator, const char* attribute,
                              qzStatus* status);
uint32_t capturedGetU32Attribute(qzkelraTerminalIterator* iterator, const char* attribute,
                                 qzStatus* status);
void capturedIteratorDestroy(qzkelraTerminalIterator* iterator);

}  // namespace RoutingAdaptor
