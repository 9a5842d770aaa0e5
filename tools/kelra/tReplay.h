// The replay of a capture (tCaptureFile.h): every recorded call run again
// through the loaded adaptor on the simulated system, each on a thread of
// its own recorded thread and all in the recorded order, and each result
// compared with the recorded one (return value, code, details, answer).
//
// Threads: run() starts one worker per recorded thread and hands the turn
// from call to call under turnLock_, so that exactly one call runs at a
// time; the tables of handles are used by the call that holds the turn only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tAdaptor.h"
#include "tCaptureFile.h"

namespace kelra {

struct tReplayOptions {
  // Recorded manager failures are given again by the simulator at their
  // call (fault injection), where it would not give them by itself.
  bool asRecorded = false;
};

// One field of a call that came out differently.
struct tDifference {
  std::string field;  // "result", "code", "details", "answer"
  std::string recorded, replayed;
};

struct tReplayedCall {
  const tCapturedCall* call = nullptr;
  bool run = false;  // false for a record that is not replayed (a demotion)
  bool injected = false;
  std::vector<tDifference> differences;
  std::string note;  // why it could not be run as recorded
};

class tReplay {
 public:
  tReplay(const tExports& x, const tCaptureFile& capture, tReplayOptions options)
      : x_(x), capture_(capture), options_(options) {}
  ~tReplay();
  tReplay(const tReplay&) = delete;
  tReplay& operator=(const tReplay&) = delete;

  // Runs every call; then destroys what the capture left open.
  void run();
  const std::vector<tReplayedCall>& results() const { return results_; }

 private:
  void execute(tReplayedCall& out);
  void worker(uint32_t thread, const std::vector<size_t>& order);
  void teardown();

  const tExports& x_;
  const tCaptureFile& capture_;
  const tReplayOptions options_;
  std::vector<tReplayedCall> results_;

  std::mutex turnLock_;
  std::condition_variable turnChanged_;
  size_t turn_ = 0;  // guarded by turnLock_: the index in the order that may run

  // Used by the call that holds the turn.
  std::map<int64_t, qzkelraSession*> sessions_;
  std::map<int64_t, qzkelraTerminalIterator*> iterators_;
  std::vector<std::unique_ptr<tDemotionLog>> demotionLogs_;
};

// The chassis the capture's sessions found, as a system description
// ({"buses":[...]}), each bus once; "" when no session recorded one.
std::string recordedSystem(const tCaptureFile& capture);

// A call as people read it: "reserveRoute(session 1, ticket 2)".
std::string describeCall(const tCapturedCall& call);

// A recorded failure that the manager gave rather than the library: its
// code, or 0.
int32_t managerFailure(const tCapturedCall& call);
// The simulator's operation that gives a call's manager failure, or "".
std::string faultedOperation(const tCapturedCall& call);

}  // namespace kelra
