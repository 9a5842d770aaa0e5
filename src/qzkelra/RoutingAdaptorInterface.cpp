// The library's plain C exports. Each runs its work in the exported-call
// frame, so that only a status record and a failure result cross the
// boundary, and refuses to run after a failed load.
#include <cstring>
#include <new>

#include "qzkelra/CapturedExports.h"
#include "qzkelra/ExportFrame.h"
#include "qzkelra/qzkelra.h"
#include "qzkelra/tDemotionTracker.h"
#include "qzkelra/tLibrary.h"
#include "qzkelra/tSession.h"
#include "qzkelra/terminalDictionary.h"
#include "vesk/VeskUtils.h"

using namespace RoutingAdaptor;

namespace {

// The lines come from nFixedLine and not from __LINE__, so edits to this file do not shift the
// locations given to the frames.
const tFrameLocation kCreateSession{__FILE__, nFixedLine::kCreateSessionFrame};
const tFrameLocation kCalculateRoute{__FILE__, nFixedLine::kCalculateRouteFrame};
const tFrameLocation kReserveRoute{__FILE__, nFixedLine::kReserveRouteFrame};
const tFrameLocation kProgramRoute{__FILE__, nFixedLine::kProgramRouteFrame};
const tFrameLocation kUnprogramRoute{__FILE__, nFixedLine::kUnprogramRouteFrame};
const tFrameLocation kUnreserveRoute{__FILE__, nFixedLine::kUnreserveRouteFrame};
const tFrameLocation kDestroyRoute{__FILE__, nFixedLine::kDestroyRouteFrame};
const tFrameLocation kGetRouteTerminalPath{__FILE__, nFixedLine::kGetRouteTerminalPathFrame};

// After a failed load every export with a status reports the start-up's
// code (details "{}"); true when the export may go on.
bool loaded(qzStatus* status) {
  // Only a negative code counts as a failed load. The answer is false even without a status to
  // write to, so the export still has to return its failure value.
  int32_t failure = libraryLoadFailure();
  if (failure >= 0) return true;
  // The text is set only when takeCode accepts the code, so it does not replace the text of a code
  // that was kept.
  if (status != nullptr && takeCode(*status, failure)) setText(*status, "{}");
  return false;
}

// For exports without a status: they return silently after a failed load.
bool loaded() { return libraryLoadFailure() >= 0; }

// Only null is detected. Any other handle is used as it is, so it has to come from a create call
// and not have been destroyed yet.
tSession& sessionOf(qzkelraSession* handle) {
  if (handle == nullptr) raise(qzerr::kNotFound, __FILE__, __LINE__, kComponent);
  return *reinterpret_cast<tSession*>(handle);
}

// Runs one route operation under the session lock.
template <class Operation>
void onRoute(qzkelraSession* handle, uint32_t ticket, Operation operation) {
  tSession& session = sessionOf(handle);
  // Taken before the lookup and held until the operation returns, so the route reference is not
  // used outside the lock.
  quarks::tCriticalSectionGuard guard(session.lock());
  operation(session.findRoute(ticket));
}

// Hands the document's text to the host through the session's reallocator.
void handBack(tSession& session, tJsonDocumentBuffer& document, char** text) {
  // The failures are tested before the host is called, so they leave *text as it was.
  if (document.allocFailed()) throw std::bad_alloc();
  if (text == nullptr || session.reallocator() == nullptr) {
    raise(qzerr::kNotFound, __FILE__, __LINE__, kComponent);
  }
  // The pointer already in *text goes to the host's function, so the caller has to set it
  // beforehand to null or to a buffer that function can resize.
  void* buffer = session.reallocator()(*text, document.size());
  // *text is assigned only after this test, so a failed reallocation leaves the host its old
  // pointer.
  if (buffer == nullptr) throw std::bad_alloc();
  *text = static_cast<char*>(buffer);
  // Copies up to and including the terminator, which may be less than the size asked for;
  // document.size() has to cover at least that much.
  std::memcpy(*text, document.data(), std::strlen(document.data()) + 1);
}

// The same for an answer built by plain appends: the reallocator is asked
// for the bytes that the document buffer would have held it in.
void handBack(tSession& session, const tAnswerText& answer, char** text) {
  if (answer.allocFailed()) throw std::bad_alloc();
  if (text == nullptr || session.reallocator() == nullptr) {
    raise(qzerr::kNotFound, __FILE__, __LINE__, kComponent);
  }
  // documentBytes() has to be at least answer.size() + 1, the number of bytes copied below.
  void* buffer = session.reallocator()(*text, answer.documentBytes());
  if (buffer == nullptr) throw std::bad_alloc();
  *text = static_cast<char*>(buffer);
  std::memcpy(*text, answer.c_str(), answer.size() + 1);
}

}  // namespace

extern "C" {

QZKELRA_API qzkelraSession* qzvesk_ra_qzkelra_createSession(const char* name,
                                                            qzTextReallocate reallocate,
                                                            qzStatus* status) {
  // While capturing, the call goes to its captured counterpart before the load check or anything
  // else. The other exports open with the same test.
  if (capturing()) return capturedCreateSession(name, reallocate, status);
  // The load check and the frame are left to this call; the two null arguments mean that no
  // demotion function is registered.
  return qzvesk_ra_qzkelra_createSessionWithDemotionFunc(name, reallocate, nullptr, nullptr,
                                                         status);
}

QZKELRA_API qzkelraSession* qzvesk_ra_qzkelra_createSessionWithDemotionFunc(
    const char* name, qzTextReallocate reallocate, qzDemotionFunction demotion, void* context,
    qzStatus* status) {
  if (capturing())
    return capturedCreateSessionWithDemotionFunc(name, reallocate, demotion, context, status);
  if (!loaded(status)) return nullptr;
  return runInFrame(status, kCreateSession, static_cast<qzkelraSession*>(nullptr), [&] {
    // A null name counts as empty. qzNew reports exhausted memory by returning null, which is
    // turned into an exception for the frame to record.
    tSession* session = qzNew<tSession>(name != nullptr ? name : "", reallocate);
    if (session == nullptr) throw std::bad_alloc();
    if (demotion != nullptr) {
      try {
        tDemotionTracker::instance()->registerSession(session, demotion, context);
      } catch (...) {
        // The handle has not reached the host yet, so nobody else could free the session if the
        // registration throws.
        qzDelete(session);
        throw;
      }
    }
    return reinterpret_cast<qzkelraSession*>(session);
  });
}

QZKELRA_API void qzvesk_ra_qzkelra_destroySession(qzkelraSession* session) {
  if (capturing()) return capturedDestroySession(session);
  if (!loaded()) return;
  // Unregistered first, so that no demotion function runs for it afterwards.
  if (tDemotionTracker* tracker = tDemotionTracker::instance()) {
    // Also called for a session created without a demotion function, so the tracker has to accept
    // one it does not know.
    tracker->unregisterSession(reinterpret_cast<tSession*>(session));
  }
  qzDelete(reinterpret_cast<tSession*>(session));
}

QZKELRA_API void qzvesk_ra_qzkelra_getHandledConstraints(qzkelraSession* session, char** text,
                                                         qzStatus* status) {
  if (capturing()) return capturedGetHandledConstraints(session, text, status);
  // Null is tested first because loaded() accepts a null status. An error already in the status
  // ends the call and leaves *text alone.
  if (status == nullptr || !loaded(status) || status->code < 0) return;
  // Nowhere to hand the answer to is reported as for the other texts.
  if (session == nullptr || text == nullptr) {
    // Recorded directly and not raised: no frame surrounds this export to keep an exception from
    // crossing the C boundary.
    recordRaise(*status, qzerr::kNotFound, __FILE__, __LINE__, kComponent);
    return;
  }
  writeHandledConstraints(reinterpret_cast<tSession*>(session)->reallocator(), text, *status);
}

QZKELRA_API intptr_t qzvesk_ra_qzkelra_calculateRoute(qzkelraSession* handle, const char* seedsText,
                                                      const char* destinationsText,
                                                      const char* modifiersText, char** text,
                                                      qzStatus* status) {
  if (capturing())
    return capturedCalculateRoute(handle, seedsText, destinationsText, modifiersText, text, status);
  if (!loaded(status)) return 0;
  // Declared outside the frame, so that the tickets made before a failure are still known to the
  // clean-up below.
  tResultList results;
  runInFrame(status, kCalculateRoute, [&] {
    tSession& session = sessionOf(handle);
    tRouteModifiers modifiers;
    // Read before the seeds and destinations, so an error in the modifiers is the one reported
    // when several texts are bad.
    readModifiersDocument(modifiersText != nullptr ? modifiersText : "", modifiers);
    tSeedList seeds;
    readSeeds(seedsText != nullptr ? seedsText : "", seeds);
    // The list does not throw when memory runs out but keeps a flag. Without this test a shortened
    // list would be calculated as if it were complete.
    if (seeds.allocFailed()) throw std::bad_alloc();
    tNameList destinations;
    readDestinations(destinationsText != nullptr ? destinationsText : "", destinations);
    if (destinations.allocFailed()) {
      // Unlike the seeds, a shortage here is raised as a status code with a fixed line and not as
      // std::bad_alloc.
      raiseIfNegative(__FILE__, nFixedLine::kDestinationsOutOfMemory, kComponent,
                      QZKELRA_ERROR_OUT_OF_MEMORY);
    }

    session.calculate(seeds, destinations, modifiers, results);

    tAnswerText answer;
    writeRouteAnswer(results.data(), results.size(), answer);
    // This can still fail once the routes exist. The host would then never learn their tickets,
    // which is why the loop after the frame destroys them.
    handBack(session, answer, text);
  });
  // A failed calculation leaves no route behind.
  if (status != nullptr && status->code < 0 && handle != nullptr) {
    tSession& session = *reinterpret_cast<tSession*>(handle);
    for (const tRouteResult& result : results) {
      // Runs without the caller's status, so the error of the calculation stays the one reported.
      // The routes are destroyed in separate runs.
      runInOwnRecord(kCalculateRoute, [&] { session.destroyRoute(result.ticket); });
    }
  }
  // Zero is returned on success and on failure alike; the outcome is in the status and the text.
  return 0;
}

QZKELRA_API void qzvesk_ra_qzkelra_reserveRoute(qzkelraSession* handle, uint32_t ticket,
                                                void* unused, qzStatus* status) {
  // The spare pointer is only passed on to the captured call; the normal path ignores it.
  if (capturing()) return capturedReserveRoute(handle, ticket, unused, status);
  if (!loaded(status)) return;
  // Lookup and reservation happen in one onRoute call and so under one hold of the session lock.
  runInFrame(status, kReserveRoute,
             [&] { onRoute(handle, ticket, [](tRoute& r) { r.reserve(); }); });
}

QZKELRA_API void qzvesk_ra_qzkelra_programRoute(qzkelraSession* handle, uint32_t ticket,
                                                qzStatus* status) {
  if (capturing()) return capturedProgramRoute(handle, ticket, status);
  if (!loaded(status)) return;
  runInFrame(status, kProgramRoute,
             [&] { onRoute(handle, ticket, [](tRoute& r) { r.program(); }); });
}

QZKELRA_API void qzvesk_ra_qzkelra_unprogramRoute(qzkelraSession* handle, uint32_t ticket) {
  if (capturing()) return capturedUnprogramRoute(handle, ticket);
  if (!loaded()) return;
  // There is no status parameter, so the operation runs in a record of its own and the host is not
  // told of a failure.
  runInOwnRecord(kUnprogramRoute,
                 [&] { onRoute(handle, ticket, [](tRoute& r) { r.unprogram(); }); });
}

QZKELRA_API void qzvesk_ra_qzkelra_unreserveRoute(qzkelraSession* handle, uint32_t ticket) {
  if (capturing()) return capturedUnreserveRoute(handle, ticket);
  if (!loaded()) return;
  // As for unprogramming, a failure stays in the local record.
  runInOwnRecord(kUnreserveRoute,
                 [&] { onRoute(handle, ticket, [](tRoute& r) { r.unreserve(); }); });
}

QZKELRA_API void qzvesk_ra_qzkelra_destroyRoute(qzkelraSession* handle, uint32_t ticket) {
  if (capturing()) return capturedDestroyRoute(handle, ticket);
  if (!loaded()) return;
  // Goes to the session by ticket and not through onRoute, so no lock is taken and no route looked
  // up at this level.
  runInOwnRecord(kDestroyRoute, [&] { sessionOf(handle).destroyRoute(ticket); });
}

QZKELRA_API void qzvesk_ra_qzkelra_getRouteTerminalPath(qzkelraSession* handle, uint32_t ticket,
                                                        char** text, qzStatus* status) {
  if (capturing()) return capturedGetRouteTerminalPath(handle, ticket, text, status);
  if (!loaded(status)) return;
  runInFrame(status, kGetRouteTerminalPath, [&] {
    tSession& session = sessionOf(handle);
    tQzList<tQzString> names;
    {
      // Held only while the names are gathered. The JSON writing and the host's reallocator run
      // after the block, so host code is not called under this lock.
      quarks::tCriticalSectionGuard guard(session.lock());
      tRoute& route = session.findRoute(ticket);
      names.emplace(route.source().name);
      // A route from a terminal to itself is listed once: A to B gives two names, A to A gives
      // one.
      if (route.destination().name != route.source().name) names.emplace(route.destination().name);
    }
    // Checked before writing, since a list cut short by lack of memory would otherwise pass for
    // the whole path.
    if (names.allocFailed()) {
      raiseIfNegative(__FILE__, nFixedLine::kTerminalPathOutOfMemory, kComponent,
                      QZKELRA_ERROR_OUT_OF_MEMORY);
    }
    tJsonDocumentBuffer document;
    tJsonWriter writer = jsonBeginArrayDocument(document);
    // The key is null because the elements of an array have no names.
    for (const tQzString& name : names) jsonWriteString(writer, nullptr, name.c_str());
    handBack(session, document, text);
  });
}

QZKELRA_API void qzvesk_ra_qzkelra_beginExceptionalRouteDestruction(void) {
  // Outside capturing this export does nothing.
  if (capturing()) return capturedBeginExceptionalRouteDestruction();
}

QZKELRA_API uint32_t qzvesk_ra_qzkelra_getAPIVersion(void) {
  if (capturing()) return capturedGetAPIVersion();
  // A constant that needs no load check, so the version can be asked for even after a failed load.
  return QZKELRA_API_VERSION;
}

QZKELRA_API qzkelraTerminalIterator* qzvesk_ra_qzkelra_getAllTerminals(qzkelraSession* handle,
                                                                       qzStatus* status) {
  if (capturing()) return capturedGetAllTerminals(handle, status);
  if (!loaded(status)) return nullptr;
  return runInFrame(status, kGetAllTerminalsLocation,
                    static_cast<qzkelraTerminalIterator*>(nullptr), [&] {
                      tSession& session = sessionOf(handle);
                      // Allocated for the host, which gives it back through the iterator's destroy
                      // export.
                      tTerminalIterator* iterator = qzNew<tTerminalIterator>(session.dictionary());
                      if (iterator == nullptr) throw std::bad_alloc();
                      return reinterpret_cast<qzkelraTerminalIterator*>(iterator);
                    });
}

QZKELRA_API bool qzvesk_ra_qzkelra_TerminalIterator_isEnd(qzkelraTerminalIterator* iterator) {
  if (capturing()) return capturedIsEnd(iterator);
  // Null counts as the end, so a loop over the result of a failed getAllTerminals does not run at
  // all.
  return iterator == nullptr || reinterpret_cast<tTerminalIterator*>(iterator)->isEnd();
}

QZKELRA_API void qzvesk_ra_qzkelra_TerminalIterator_next(qzkelraTerminalIterator* iterator,
                                                         qzStatus* status) {
  if (capturing()) return capturedNext(iterator, status);
  // With an error in the status the iterator stays where it is, so a loop that tests only isEnd
  // would not finish; the status has to be checked as well. A null status is allowed.
  if (!loaded(status) || iterator == nullptr || (status != nullptr && status->code < 0)) return;
  reinterpret_cast<tTerminalIterator*>(iterator)->next();
}

QZKELRA_API void qzvesk_ra_qzkelra_TerminalIterator_resetTerminal(qzkelraTerminalIterator* iterator,
                                                                  void* unused, qzStatus* status) {
  if (capturing()) return capturedResetTerminal(iterator, unused, status);
  if (status == nullptr || !loaded(status)) return;
  // The iterator is not touched; the outcome goes only into the status.
  resetTerminal(*status);
}

QZKELRA_API const char* qzvesk_ra_qzkelra_TerminalIterator_getStringAttribute(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status) {
  if (capturing()) return capturedGetStringAttribute(iterator, attribute, status);
  // The status is required here, because the helper takes it by reference. A null iterator is not
  // tested at this level but passed on.
  if (status == nullptr || !loaded(status)) return nullptr;
  return getStringAttribute(reinterpret_cast<tTerminalIterator*>(iterator), attribute, *status);
}

QZKELRA_API bool qzvesk_ra_qzkelra_TerminalIterator_getBoolAttribute(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status) {
  if (capturing()) return capturedGetBoolAttribute(iterator, attribute, status);
  // False is also the failure result, so only the status tells it apart from a false attribute.
  if (status == nullptr || !loaded(status)) return false;
  return getBoolAttribute(reinterpret_cast<tTerminalIterator*>(iterator), attribute, *status);
}

QZKELRA_API uint32_t qzvesk_ra_qzkelra_TerminalIterator_getU32Attribute(
    qzkelraTerminalIterator* iterator, const char* attribute, qzStatus* status) {
  if (capturing()) return capturedGetU32Attribute(iterator, attribute, status);
  // Zero is likewise both a possible value and the failure result.
  if (status == nullptr || !loaded(status)) return 0;
  return getU32Attribute(reinterpret_cast<tTerminalIterator*>(iterator), attribute, *status);
}

QZKELRA_API void qzvesk_ra_qzkelra_TerminalIterator_destroy(qzkelraTerminalIterator* iterator) {
  if (capturing()) return capturedIteratorDestroy(iterator);
  // No load check comes first, so an iterator is freed whatever the load state.
  qzDelete(reinterpret_cast<tTerminalIterator*>(iterator));
}

}  // extern "C"
