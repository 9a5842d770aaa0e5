#include "quarks/thread.h"
#include "qzkelra/qzkelra.h"

namespace nQZORBA000 {

tThreadController::~tThreadController() {
  // Also the handle of a thread whose start failed after it was created.
  if (record_.started || record_.handle.valid) {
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
    recordError(status, QZKELRA_ERROR_THREAD_ALREADY_RUNNING, "qzkelra", __FILE__, __LINE__);
    return;
  }
  // A handle of an earlier thread is closed before the next one is made.
  if (record_.handle.valid) quarks::nativeThreadClose(record_.handle);
  record_.body = body;
  record_.entry = entry;
  bool created = false;
  startControlledThread(record_.handle, record_.id, record_.entry, this, created, status);
  bool ok = status.code >= 0;
  record_.started = ok ? 1 : 0;
  record_.running = ok ? 1 : 0;
  // A thread that was created but failed afterwards runs its body already.
  // Its handle stays with the controller: only the owner can tell the body
  // to end, and it then waits for it with join().
}

void tThreadController::join() {
  // nativeThreadJoin does nothing without a thread or when joined already.
  quarks::nativeThreadJoin(record_.handle);
  record_.running = 0;
}

}  // namespace nQZORBA000
