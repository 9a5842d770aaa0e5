// The library's own threads: a thread body (iThread) run by a controller
// that starts it at normal priority, waits for it and closes its handle.
//
// A controller is driven by one thread at a time (its owner); the body runs
// on the started thread.
#pragma once

#include <cstdint>

#include "quarks/native.h"
#include "status/tFixedStatus.h"

namespace nQZORBA000 {

class iThread {
 public:
  virtual ~iThread() = default;
  // The thread's work; its result ends the thread.
  virtual int32_t run() = 0;
};

class tThreadController {
 public:
  tThreadController() = default;
  // Closes the handle of a started thread; does not wait for it.
  virtual ~tThreadController();
  tThreadController(const tThreadController&) = delete;
  tThreadController& operator=(const tThreadController&) = delete;

  // Starts `body` on a new thread. Records QZKELRA_ERROR_THREAD_ALREADY_RUNNING
  // when a thread runs already, QZKELRA_ERROR_THREAD_CREATE_FAILED when the
  // thread cannot be created or its priority not set,
  // QZKELRA_ERROR_THREAD_NOT_STARTED when the priority of a thread that was
  // not started is set. Does nothing when `status` holds an error.
  // When the thread was created but its priority failed, `body` runs already:
  // the owner makes it end and waits for it with join() before `body` goes.
  void start(iThread* body, tFixedStatus& status);
  // Waits, without a time limit, for the controller's thread to end (a
  // started one, or one whose start failed after it was created); does
  // nothing without a thread or when it was waited for already.
  void join();

  bool running() const { return record_.running != 0; }
  bool started() const { return record_.started != 0; }
  uint32_t threadId() const { return record_.id; }

 private:
  static unsigned entry(void* controller);

  struct tThreadRecord {
    uint32_t id = 0;
    iThread* body = nullptr;  // not owned
    unsigned (*entry)(void*) = nullptr;
    quarks::tNativeThread handle;
    uint8_t running = 0;
    uint8_t started = 0;
  } record_;
};

// Creates the controlled thread and normalises its priority;
// records QZKELRA_ERROR_THREAD_CREATE_FAILED / _NOT_STARTED. Used by
// tThreadController::start.
void startControlledThread(quarks::tNativeThread& handle, uint32_t& id, unsigned (*entry)(void*),
                           void* argument, bool& started, tFixedStatus& status);

// Test hooks: the next `count` thread creations, respectively priority
// settings, fail as if the system refused.
void TEST_failThreadCreations(uint32_t count);
void TEST_failThreadPriorities(uint32_t count);

}  // namespace nQZORBA000
