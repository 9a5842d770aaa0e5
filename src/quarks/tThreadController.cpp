#include "quarks/thread.h"

namespace nQZORBA000 {

tThreadController::~tThreadController() {
  if (record_.started) {
    quarks::nativeThreadClose(record_.handle);
    record_.id = 0;
    record_.started = 0;
  }
}

unsigned tThreadController::entry(void* controller) {
  iThread* body = static_cast<tThreadController*>(controller)->record_.body;
  return static_cast<unsigned>(body->run());
}

void tThreadController::start(iThread* body, tFixedStatus& status) {
  if (status.code < 0) return;
  if (record_.running) {
    recordError(status, -52016, "qzkelra", __FILE__, __LINE__);
    return;
  }
  // A handle of an earlier thread is closed before the next one is made.
  if (record_.handle.valid) quarks::nativeThreadClose(record_.handle);
  record_.body = body;
  record_.entry = entry;
  bool started = false;
  startControlledThread(record_.handle, record_.id, record_.entry, this, started, status);
  bool ok = status.code >= 0;
  record_.started = ok ? 1 : 0;
  record_.running = ok ? 1 : 0;
  // A thread that started but failed afterwards is waited for, so that its
  // body is never used after the failure is reported.
  if (!ok && started) {
    quarks::nativeThreadJoin(record_.handle);
    quarks::nativeThreadClose(record_.handle);
  }
}

void tThreadController::join() {
  if (!record_.started) return;
  quarks::nativeThreadJoin(record_.handle);
  record_.running = 0;
}

}  // namespace nQZORBA000
