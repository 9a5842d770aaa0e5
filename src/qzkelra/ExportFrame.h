// The frame every export runs its work in: it refuses to start when the
// caller's record already holds an error and turns every exception that
// leaves the work into the caller's status record, so that nothing but a
// status and a failure result crosses the boundary.
//
// The frame keeps no state and takes no lock.
#pragma once

#include <exception>
#include <new>

#include "status/Exception.h"
#include "status/tStatus.h"

// Source file and line an export writes into the details of a standard
// exception.
struct tFrameLocation {
  const char* file;
  int32_t line;
};

// Records a standard exception (other than bad_alloc) in the caller's record.
void recordStdException(tStatus& status, const tFrameLocation& location, const char* what);

// Runs `body` (returning R) for the caller's record; returns `failure` when
// the record holds an error on entry or the body fails. A null record runs
// nothing.
template <class R, class Body>
R runInFrame(tStatus* status, const tFrameLocation& location, R failure, Body&& body) {
  if (status == nullptr || status->code < 0) return failure;
  try {
    return body();
  } catch (qzerr::ExceptionBase& e) {
    merge(*status, e.status);
  } catch (const std::bad_alloc&) {
    takeCode(*status, QZKELRA_ERROR_OUT_OF_MEMORY);
  } catch (const std::exception& e) {
    recordStdException(*status, location, e.what());
  } catch (...) {
    // Nothing may unwind through a C caller.
    recordStdException(*status, location, "unknown exception");
  }
  return failure;
}

// The same for bodies without a result.
template <class Body>
void runInFrame(tStatus* status, const tFrameLocation& location, Body&& body) {
  runInFrame(status, location, 0, [&] {
    body();
    return 0;
  });
}

// For exports without a status argument: runs the body in the frame on a
// record of the library's own, then releases it; failures are not reported.
template <class Body>
void runInOwnRecord(const tFrameLocation& location, Body&& body) {
  tOwnStatus own;
  runInFrame(&own.record, location, std::forward<Body>(body));
}
